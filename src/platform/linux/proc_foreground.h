// The foreground seam on Linux as far as the process side goes: what
// /proc/<pid>/status says of a process. A process is privileged when its
// effective user is root. The foreground window itself comes from the display
// server's back-end; until one exists there is no foreground window and no
// window is listed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/foreground.h"

namespace korva::platform::linux_impl {

struct ProcStatus {
  std::string name;             // the "Name:" line
  std::uint32_t effective_uid;  // the second number of the "Uid:" line
  bool operator==(const ProcStatus&) const = default;
};

// The two lines of a status file that matter; the error names what is missing.
std::expected<ProcStatus, std::string> parse_proc_status(std::string_view text);

// kAdministratorLevel for root, kUserLevel for everyone else.
std::uint32_t privilege_level_of_uid(std::uint32_t effective_uid);

// How a failure to read a process's status file is taken: refused access
// (EACCES, EPERM) as AccessDenied, a process that is gone (ENOENT, ESRCH) as
// NoSuchProcess, anything else as Other.
ProcessQueryError::Kind query_error_kind(int error_number);

std::expected<ProcessIdentity, ProcessQueryError> read_process_identity(
    std::int64_t pid, const std::filesystem::path& proc_root = "/proc");

class ProcForeground final : public Foreground {
 public:
  std::optional<ForegroundWindow> foreground_window() override { return std::nullopt; }
  std::expected<ProcessIdentity, ProcessQueryError> process_identity(std::int64_t pid) override {
    return read_process_identity(pid);
  }
  std::expected<std::uint32_t, ProcessQueryError> own_privilege_level() override;
  // It knows no windows to refuse.
  bool privilege_refuses_input() override { return false; }
  // The window list, like the foreground window, needs the display server's back-end.
  std::vector<WindowInfo> visible_windows() override { return {}; }
  std::optional<WindowInfo> window_info(std::uint64_t) override { return std::nullopt; }
  std::expected<void, std::string> activate_window(std::uint64_t) override {
    return std::unexpected(std::string("no window system to activate windows with"));
  }
};

}  // namespace korva::platform::linux_impl
