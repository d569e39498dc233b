// The default window icon: the image the window layer shows for a window that
// sets none of its own. Where it comes from is the platform's (an icon
// resource of the executable, an image compiled in); the core only needs its
// pixels.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace korva::platform {

// Width x height pixels, four bytes each in the order red, green, blue, alpha,
// rows from top to bottom.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

struct IconError {
  std::uint32_t code = 0;  // the system's error code, 0 when there is none
  std::string message;     // the system's message for it, or the loader's own
  const std::string& display() const { return message; }
};

class WindowIconSource {
 public:
  virtual ~WindowIconSource() = default;
  virtual std::expected<RgbaImage, IconError> load_default_icon() = 0;
};

}  // namespace korva::platform
