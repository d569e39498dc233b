// A scriptable display: tests set the monitors, the primary one, the cursor
// and the text size, or make the monitor queries fail.
#pragma once

#include <mutex>

#include "platform/display.h"

namespace korva::platform::sim {

class SimDisplay final : public Display {
 public:
  // The monitors in order and the index of the primary one (none: no primary).
  void set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary);
  void set_cursor(std::optional<ScreenPoint> cursor);
  void set_text_scale_percent(std::optional<std::uint32_t> percent);
  // Makes both monitor queries fail with `text` (none: they answer again).
  void fail_monitor_queries(std::optional<std::string> text);

  std::vector<Monitor> configured_monitors() const;
  std::optional<std::size_t> primary_index() const;

  std::expected<std::vector<Monitor>, std::string> monitors() override;
  std::expected<std::optional<Monitor>, std::string> primary_monitor() override;
  std::optional<ScreenPoint> cursor_position() override;
  std::optional<std::uint32_t> text_scale_percent() override;

 private:
  mutable std::mutex mu_;
  std::vector<Monitor> monitors_;
  std::optional<std::size_t> primary_;
  std::optional<ScreenPoint> cursor_;
  std::optional<std::uint32_t> text_scale_;
  std::optional<std::string> failure_;
};

}  // namespace korva::platform::sim
