/*
 * Computes the autostart folder from XDG_CONFIG_HOME or HOME, builds the entry's Exec value, and
 * treats the launch-at-login switch as the presence of one entry file in that folder. enable
 * writes the entry through a temporary file renamed into place, disable removes it, and is_enabled
 * checks that it is a regular file. All three start from entry_path and fail with the same message
 * when no folder is known, so an object built without a folder reports an error and touches no
 * path.
 */
#include "platform/linux/xdg_autostart.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "base/env.h"
#include "base/process.h"

namespace korva::platform::linux_impl {

namespace {

constexpr const char* kEntryFile = "korva.desktop";

std::string no_folder() { return "no autostart folder: neither XDG_CONFIG_HOME nor HOME is set"; }

}  // namespace

// With XDG_CONFIG_HOME=/x the folder is /x/autostart. When it is unset, empty or relative and
// HOME=/home/a, the folder is /home/a/.config/autostart. An empty HOME counts as unset.
std::optional<std::filesystem::path> autostart_dir_from_env() {
  // A relative XDG_CONFIG_HOME is to be ignored, as the base-directory rules say.
  if (auto config = env_get("XDG_CONFIG_HOME"); config && !config->empty() && config->front() == '/')
    return std::filesystem::path(*config) / "autostart";
  if (auto home = env_get("HOME"); home && !home->empty()) return std::filesystem::path(*home) / ".config" / "autostart";
  return std::nullopt;
}

// Works in two passes, Exec quoting and then the entry's string escaping over the quoted text. For
// the path /a$b, the first pass gives "/a\$b" and the output is "/a\\$b", because the inserted
// backslash is doubled. Newline, CR and tab become escapes, so the value stays on one line of the
// entry.
std::string desktop_exec_value(const std::filesystem::path& executable) {
  // Inside the double quotes of an Exec argument, `"`, `` ` ``, `$` and `\`
  // take a backslash; the entry's string escaping then doubles every
  // backslash once more, and a literal `%` is written `%%` (field codes).
  std::string quoted = "\"";
  for (char c : executable.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '%')
      out += "%%";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return out;
}

// The folder and the executable are fixed at construction, so later changes to the environment are
// not seen by this object.
XdgAutostart::XdgAutostart() : XdgAutostart(autostart_dir_from_env(), current_executable()) {}

XdgAutostart::XdgAutostart(std::optional<std::filesystem::path> dir, std::filesystem::path executable)
    : dir_(std::move(dir)), executable_(std::move(executable)) {}

std::optional<std::filesystem::path> XdgAutostart::entry_path() const {
  if (!dir_) return std::nullopt;
  return *dir_ / kEntryFile;
}

std::expected<void, std::string> XdgAutostart::enable() {
  auto path = entry_path();
  if (!path) return std::unexpected(no_folder());
  std::error_code ec;
  std::filesystem::create_directories(*dir_, ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", dir_->string(), ec.message()));
  std::string text = fmt::format(
      "[Desktop Entry]\nType=Application\nVersion=1.0\nName=korva\nExec={}\nTerminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      desktop_exec_value(executable_));
  // Written beside and renamed over, so a reader never sees half an entry.
  std::filesystem::path temp = *path;
  // The process id in the name keeps two processes enabling at once from writing the same
  // temporary file.
  temp += fmt::format(".{}.tmp", ::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      std::filesystem::remove(temp, ec);
      return std::unexpected(fmt::format("cannot write {}", temp.string()));
    }
  }
  // rename replaces an entry that is already there, so enabling twice leaves one up-to-date file.
  std::filesystem::rename(temp, *path, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return std::unexpected(fmt::format("cannot write {}: {}", path->string(), ec.message()));
  }
  return {};
}

std::expected<void, std::string> XdgAutostart::disable() {
  auto path = entry_path();
  if (!path) return std::unexpected(no_folder());
  std::error_code ec;
  // remove reports no error for a missing file, so disabling an entry that is not there succeeds.
  std::filesystem::remove(*path, ec);
  if (ec) return std::unexpected(fmt::format("cannot remove {}: {}", path->string(), ec.message()));
  return {};
}

std::expected<bool, std::string> XdgAutostart::is_enabled() {
  auto path = entry_path();
  if (!path) return std::unexpected(no_folder());
  std::error_code ec;
  bool there = std::filesystem::is_regular_file(*path, ec);
  // A missing entry is not an error; it reads as disabled.
  if (ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected(fmt::format("cannot read {}: {}", path->string(), ec.message()));
  return there;
}

}  // namespace korva::platform::linux_impl
