// The display as the windows placed near the mouse cursor see it: the
// monitors of the virtual screen with their display scale, the primary one,
// the cursor position and the person's text size.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace korva::platform {

// A point of the virtual screen, in physical pixels.
struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

// One monitor: its top-left corner and its whole size in physical pixels of
// the virtual screen, its display scale, and its work area (the part panels
// and docks leave free), zero-sized when the system tells none.
struct Monitor {
  std::string name;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
  std::int32_t work_x = 0;
  std::int32_t work_y = 0;
  std::uint32_t work_width = 0;
  std::uint32_t work_height = 0;
  bool operator==(const Monitor&) const = default;

  bool contains(ScreenPoint p) const {
    return static_cast<std::int64_t>(x) <= p.x && p.x < static_cast<std::int64_t>(x) + width &&
           static_cast<std::int64_t>(y) <= p.y && p.y < static_cast<std::int64_t>(y) + height;
  }
};

class Display {
 public:
  virtual ~Display() = default;
  // Every monitor, in the system's order; the system's text when it cannot
  // be asked.
  virtual std::expected<std::vector<Monitor>, std::string> monitors() = 0;
  // The primary monitor; none when the system names none.
  virtual std::expected<std::optional<Monitor>, std::string> primary_monitor() = 0;
  // The mouse cursor; none when it cannot be read.
  virtual std::optional<ScreenPoint> cursor_position() = 0;
  // The person's text size in percent (100: unscaled); none when the system
  // holds no readable value.
  virtual std::optional<std::uint32_t> text_scale_percent() = 0;
};

}  // namespace korva::platform
