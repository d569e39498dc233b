// The foreground seam: which window has the person's attention, which process
// shows it, how privileged that process runs compared with this one, and the
// other top-level windows on the desktop with their places and programs.
//
// Privilege is a level the back-end gives each process; a higher number runs
// with more rights, and only the order of two levels matters. A Windows
// back-end gives the integrity level of the process token (0x2000 medium,
// 0x3000 high); the Linux one gives kUserLevel to a process of an ordinary
// user and kAdministratorLevel to one whose effective user is root.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace korva::platform {

inline constexpr std::uint32_t kUserLevel = 0x2000;
inline constexpr std::uint32_t kAdministratorLevel = 0x3000;

struct ForegroundWindow {
  std::uint64_t id = 0;      // the system's handle of the window
  std::string title;
  std::optional<std::int64_t> pid;  // none: the window names no process
  bool operator==(const ForegroundWindow&) const = default;
};

// A window's outer rectangle in screen pixels as the system reports it.
struct WindowBounds {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const WindowBounds&) const = default;
};

// One top-level window as the system describes it now.
struct WindowInfo {
  std::uint64_t id = 0;  // the same handle as ForegroundWindow::id
  std::string title;     // empty when it has none
  // Its rectangle, or the system's text saying why it could not be read.
  std::expected<WindowBounds, std::string> rect = WindowBounds{};
  // The full path of its process's executable; none when the process cannot be looked at.
  std::optional<std::string> exe_path;
  bool minimised = false;
  bool operator==(const WindowInfo&) const = default;
};

struct ProcessIdentity {
  std::string name;  // the process's name as the system shows it (its executable's file name, maybe cut short)
  std::uint32_t privilege_level = kUserLevel;
  bool operator==(const ProcessIdentity&) const = default;
};

struct ProcessQueryError {
  enum class Kind : std::uint8_t {
    AccessDenied,  // the process exists, but this one may not look at it
    NoSuchProcess, // it has ended (or never was)
    Other,
  };
  Kind kind = Kind::Other;
  std::string message;  // the system's text
  const std::string& display() const { return message; }
};

class Foreground {
 public:
  virtual ~Foreground() = default;
  // The window in the foreground; none when there is none.
  virtual std::optional<ForegroundWindow> foreground_window() = 0;
  virtual std::expected<ProcessIdentity, ProcessQueryError> process_identity(std::int64_t pid) = 0;
  // This process's own privilege level.
  virtual std::expected<std::uint32_t, ProcessQueryError> own_privilege_level() = 0;
  // Whether the system withholds simulated input from the windows of a
  // process more privileged than this one. Where it does not, such a window
  // takes the keys like any other and is not to be refused.
  virtual bool privilege_refuses_input() { return true; }

  // The visible top-level windows that have a title, top-most first.
  virtual std::vector<WindowInfo> visible_windows() = 0;
  // What the system says of window `id` now (visible or not); none when it is gone.
  virtual std::optional<WindowInfo> window_info(std::uint64_t id) = 0;
  // Brings window `id` to the front with the keyboard focus, as a switch of
  // windows by the person would; the system's text when it cannot.
  virtual std::expected<void, std::string> activate_window(std::uint64_t id) = 0;
};

}  // namespace korva::platform
