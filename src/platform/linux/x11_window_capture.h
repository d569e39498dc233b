// The capture seam on an X11 desktop: the window's top-level frame (the
// window manager's decoration around it, which the window list's rectangle
// includes) read with XGetImage, on a connection of its own. Only what lies
// on the screen can be read; parts of the frame outside it stay black, and
// parts covered by other windows show what the server has for them (without
// a compositor, the covering window).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/linux/x11_connection.h"
#include "platform/window_capture.h"

namespace korva::platform::linux_impl::x11 {

class X11WindowCapture final : public WindowCapture {
 public:
  // Connects to `display` (empty: DISPLAY) on first use.
  explicit X11WindowCapture(std::string display);
  std::expected<BgraImage, std::string> capture(std::uint64_t window, std::uint32_t width, std::uint32_t height) override;

 private:
  const std::string display_;
  std::mutex mu_;
  std::unique_ptr<Connection> connection_;
};

// The pixels of `image` (as XGetImage returns them, `width` × `height`) as
// top-down BGRA rows, alpha 255; none for a pixel layout this cannot convert.
std::optional<std::vector<std::uint8_t>> bgra_from_ximage(const XImage& image);

}  // namespace korva::platform::linux_impl::x11
