// Which window may call which of the shell's own service commands, and the
// scopes that bound the file-reading and link-opening ones. The program's own
// commands are outside it: every window may call every one of them.
//
// Permission sets name windows by label and grant permissions out of the
// services' catalogues; they resolve, once when the application context is
// built, into the allowed-command table: key "plugin:<service>|<command>" to
// the windows that may call it. A window is known only by its label, and only
// the label the window layer reports counts, never one a message names.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korva::webui {

// The four windows the program creates.
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kOverlayWindow = "recording_overlay";
inline constexpr std::string_view kPopupWindow = "korva_popup";
inline constexpr std::string_view kPickerWindow = "korva_picker";

struct PluginKey {
  std::string service;  // "dialog", "window", ...
  std::string command;  // "open", "set_size", ...
  std::string text() const { return "plugin:" + service + "|" + command; }
  friend bool operator==(const PluginKey&, const PluginKey&) = default;
};

// "plugin:" + service + "|" + command: a service of lower-case letters, digits
// and "-", a command of lower-case letters, digits and "_", nothing else.
std::expected<PluginKey, std::string> parse_plugin_key(std::string_view key);

struct AuthorityError {
  enum class Kind { MalformedKey, NotAllowed, ForbiddenPath, UrlNotAllowed };
  Kind kind;
  std::string subject;  // the key, path or URL
  std::string label;    // the calling window
  std::string display() const;
};

// The variables of the file-system scope.
struct ScopeDirs {
  std::filesystem::path resource_dir;  // $RESOURCE
  std::filesystem::path app_data_dir;  // $APPDATA
};

// One grant: the windows of the permission set that produced it.
struct Grant {
  std::set<std::string, std::less<>> windows;
};

class Authority {
 public:
  // Whether `label` may call `key`. A key that is malformed, not in the table,
  // or whose grants name other windows is refused.
  std::expected<PluginKey, AuthorityError> check(std::string_view key, std::string_view label) const;

  // The service-wide scopes. A path is checked after "." and ".." are
  // resolved and symbolic links followed, so no spelling leaves the scope.
  std::expected<void, AuthorityError> check_fs_path(const std::filesystem::path& path, const ScopeDirs& dirs,
                                                    std::string_view label) const;
  std::expected<void, AuthorityError> check_url(std::string_view url, std::string_view label) const;

  // Program commands are never checked here.
  static constexpr bool checks_program_commands() { return false; }

  // The allowed-command table.
  const std::map<std::string, std::vector<Grant>, std::less<>>& allowed() const { return allowed_; }
  // The keys `label` may call, sorted.
  std::vector<std::string> keys_for(std::string_view label) const;
  const std::vector<std::string>& fs_scope() const { return fs_scope_; }
  const std::vector<std::string>& opener_scope() const { return opener_scope_; }

  // Resolution of the program's four permission sets.
  friend std::expected<Authority, std::string> build_authority();

 private:
  std::map<std::string, std::vector<Grant>, std::less<>> allowed_;
  std::vector<std::string> fs_scope_;      // path patterns
  std::vector<std::string> opener_scope_;  // url patterns
};

std::expected<Authority, std::string> build_authority();

// Glob matching of the scopes: in a path pattern "*" matches within one
// component and "**" any number of components; in a url pattern "*" matches
// anything. Both are exposed for their tests.
bool path_matches(std::string_view pattern, std::string_view path);
bool url_matches(std::string_view pattern, std::string_view url);

}  // namespace korva::webui
