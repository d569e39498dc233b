/*
 * Reads a process's name and effective user from /proc/<pid>/status and turns them into an
 * identity with a privilege level. read_process_identity reads the whole file with plain POSIX
 * calls, hands the text to parse_proc_status and maps errno values to error kinds through
 * query_error_kind. Uid 0 counts as the administrator level and any other uid as the user level;
 * the process's own level comes from geteuid.
 */
#include "platform/linux/proc_foreground.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

namespace korva::platform::linux_impl {

namespace {

// Strips spaces and tabs in front, and spaces, tabs and carriage returns behind: "  bash\r"
// becomes "bash".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::expected<ProcStatus, std::string> parse_proc_status(std::string_view text) {
  std::optional<std::string> name;
  std::optional<std::uint32_t> euid;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a newline; npos then empties the rest, which ends the loop.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.starts_with("Name:")) {
      name = std::string(trim(line.substr(5)));
    } else if (line.starts_with("Uid:")) {
      // real, effective, saved, file-system
      std::string_view rest = trim(line.substr(4));
      // Skipping past the first gap and trimming lands on the second number, the effective uid:
      // for "1000\t0\t1000\t1000" the value read is 0.
      std::size_t gap = rest.find_first_of(" \t");
      if (gap == std::string_view::npos) continue;
      rest = trim(rest.substr(gap));
      std::uint32_t value = 0;
      auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
      // A second field that is not a number leaves euid unchanged; a later Uid line overwrites an
      // earlier one.
      if (ec == std::errc{} && p != rest.data()) euid = value;
    }
  }
  if (!name) return std::unexpected(std::string("no Name line"));
  if (!euid) return std::unexpected(std::string("no readable Uid line"));
  return ProcStatus{std::move(*name), *euid};
}

std::uint32_t privilege_level_of_uid(std::uint32_t effective_uid) {
  return effective_uid == 0 ? kAdministratorLevel : kUserLevel;
}

ProcessQueryError::Kind query_error_kind(int error_number) {
  switch (error_number) {
    case EACCES:
    case EPERM:
      return ProcessQueryError::Kind::AccessDenied;
    case ENOENT:
    case ESRCH:
      return ProcessQueryError::Kind::NoSuchProcess;
    default:
      return ProcessQueryError::Kind::Other;
  }
}

std::expected<ProcessIdentity, ProcessQueryError> read_process_identity(std::int64_t pid,
                                                                         const std::filesystem::path& proc_root) {
  const std::filesystem::path path = proc_root / std::to_string(pid) / "status";
  auto failure = [&](int err) {
    return std::unexpected(ProcessQueryError{
        query_error_kind(err), fmt::format("{}: {}", path.string(), std::error_code(err, std::system_category()).message())});
  };
  // Zero and negative pids are reported as a missing process without touching the file system.
  if (pid <= 0) return failure(ESRCH);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure(errno);
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is retried instead of failing.
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return failure(err);
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto status = parse_proc_status(text);
  // A file that reads but lacks a Name or usable Uid line counts as Other, not as a missing
  // process.
  if (!status)
    return std::unexpected(
        ProcessQueryError{ProcessQueryError::Kind::Other, fmt::format("{}: {}", path.string(), status.error())});
  return ProcessIdentity{std::move(status->name), privilege_level_of_uid(status->effective_uid)};
}

std::expected<std::uint32_t, ProcessQueryError> ProcForeground::own_privilege_level() {
  return privilege_level_of_uid(static_cast<std::uint32_t>(::geteuid()));
}

}  // namespace korva::platform::linux_impl
