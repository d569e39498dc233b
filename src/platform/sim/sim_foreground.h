// A scriptable foreground: a test says which window is in front, what each
// process is (or why it cannot be looked at), this process's own level, and
// which top-level windows the desktop holds.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/foreground.h"

namespace korva::platform::sim {

class SimForeground final : public Foreground {
 public:
  // No foreground window, no known process, this process at kUserLevel.
  SimForeground() = default;

  std::optional<ForegroundWindow> foreground_window() override;
  std::expected<ProcessIdentity, ProcessQueryError> process_identity(std::int64_t pid) override;
  std::expected<std::uint32_t, ProcessQueryError> own_privilege_level() override;
  std::vector<WindowInfo> visible_windows() override;
  std::optional<WindowInfo> window_info(std::uint64_t id) override;
  // Makes the window the foreground one when it is the desktop's or the
  // current foreground window; records every request.
  std::expected<void, std::string> activate_window(std::uint64_t id) override;

  // One top-level window of the desktop.
  struct DesktopWindow {
    WindowInfo info;
    bool visible = true;
  };
  // The desktop's top-level windows, top-most first. Only the visible ones
  // with a title are listed; any of them can be described by its id.
  void set_desktop_windows(std::vector<DesktopWindow> windows);

  // The foreground window; `exe_path` is what window_info() tells of it
  // while the desktop's window list does not hold it.
  void set_window(std::optional<ForegroundWindow> window, std::optional<std::string> exe_path = std::nullopt);
  // What a query of `pid` answers; a pid never set answers NoSuchProcess.
  void set_process(std::int64_t pid, std::expected<ProcessIdentity, ProcessQueryError> identity);
  void set_own_level(std::expected<std::uint32_t, ProcessQueryError> level);
  // The windows asked to come to the front, in order.
  std::vector<std::uint64_t> activations() const;

 private:
  mutable std::mutex mu_;
  std::optional<ForegroundWindow> window_;
  std::optional<std::string> window_exe_path_;
  std::vector<DesktopWindow> desktop_;
  std::map<std::int64_t, std::expected<ProcessIdentity, ProcessQueryError>> processes_;
  std::expected<std::uint32_t, ProcessQueryError> own_ = kUserLevel;
  std::vector<std::uint64_t> activations_;
};

}  // namespace korva::platform::sim
