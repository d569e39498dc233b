// The key injection seam: simulated keystrokes and typed text that reach the
// application with the keyboard focus as if the person had typed them, and
// the mouse cursor as the injector sees it.
//
// Keys are named by the virtual-key code of the PC keyboard, whatever the
// back-end sends underneath (a key code of the display server, a scan code);
// the keys the text output needs have names below. Unlike the key source's
// tagged injection, which the shortcut library uses to speak to its own hooks,
// this is the output of text into other programs.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/display.h"

namespace korva::platform {

namespace vk {
inline constexpr std::uint32_t kReturn = 0x0D;
inline constexpr std::uint32_t kShift = 0x10;
inline constexpr std::uint32_t kControl = 0x11;
inline constexpr std::uint32_t kInsert = 0x2D;
inline constexpr std::uint32_t kV = 0x56;
inline constexpr std::uint32_t kMeta = 0x5B;  // the left Windows (Super) key
}  // namespace vk

// Click: a press immediately followed by a release.
enum class KeyDirection : std::uint8_t { Press, Release, Click };

class KeyInjector {
 public:
  virtual ~KeyInjector() = default;
  // One key event (two for a click); the system's text when it refuses it.
  virtual std::expected<void, std::string> key(std::uint32_t vk, KeyDirection direction) = 0;
  // Types `text` (UTF-8) into the focused window, line breaks and tabs
  // included.
  virtual std::expected<void, std::string> text(std::string_view text) = 0;
  // The mouse cursor; none when it cannot be read.
  virtual std::optional<ScreenPoint> cursor_position() = 0;
};

}  // namespace korva::platform
