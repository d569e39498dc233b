// The display as GDK sees it: monitors in physical pixels with their scale,
// the primary one, the pointer, and the person's text size from the GNOME
// text-scaling factor.
#pragma once

#include <memory>

#include "base/clock.h"
#include "platform/display.h"
#include "shell/event_loop.h"

namespace korva::platform::gtk {

// The text size in percent for a GNOME text-scaling factor: 1.5 -> 150; none
// for a factor that is not a positive finite number.
std::optional<std::uint32_t> text_scale_from_factor(double factor);

class GtkDisplay final : public Display {
 public:
  GtkDisplay(std::shared_ptr<shell::EventLoop> loop, std::shared_ptr<Clock> clock);
  std::expected<std::vector<Monitor>, std::string> monitors() override;
  std::expected<std::optional<Monitor>, std::string> primary_monitor() override;
  std::optional<ScreenPoint> cursor_position() override;
  // The GNOME text-scaling factor when its schema is installed, else 100.
  std::optional<std::uint32_t> text_scale_percent() override;

 private:
  std::shared_ptr<shell::EventLoop> loop_;
  std::shared_ptr<Clock> clock_;
};

}  // namespace korva::platform::gtk
