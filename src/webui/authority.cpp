/*
 * Resolves the permission sets against the service catalogues into an allowed-command table and
 * two scope lists, then answers the checks made at call time. build_authority runs one Resolver
 * over every set, collecting command keys per set and scope patterns per service. check looks a
 * key up in the table and tests the window label. check_fs_path and check_url match canonical
 * paths and normalised URLs against the fs and opener patterns, using the glob helpers here.
 */
#include "webui/authority.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "webui/permission_sets.h"

namespace korva::webui {

namespace {

bool service_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }
bool command_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// Splits on '/' and drops empty segments, so "/a//b/" gives ["a", "b"]. A leading slash therefore
// makes no difference to a match.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    if (end > i) out.push_back(path.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

// "*" matches any run of characters within `text` (one component or a URL).
bool wildcard(std::string_view pattern, std::string_view text) {
  // Backtracking match. star remembers the last '*' in the pattern and mark the text position it
  // began absorbing from. On a mismatch, the star takes one more character and matching resumes
  // after it. Example: "a*c" against "abc" matches with the star taking "b".
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// A "**" tries skipping 0, 1, … up to all remaining components, so a pattern of "**" alone matches
// any path, including an empty one. Any other component must match exactly one path component.
bool glob(std::span<const std::string_view> pattern, std::span<const std::string_view> path) {
  if (pattern.empty()) return path.empty();
  if (pattern.front() == "**") {
    for (std::size_t skip = 0; skip <= path.size(); ++skip)
      if (glob(pattern.subspan(1), path.subspan(skip))) return true;
    return false;
  }
  return !path.empty() && wildcard(pattern.front(), path.front()) && glob(pattern.subspan(1), path.subspan(1));
}

class Resolver {
 public:
  explicit Resolver(std::span<const Catalogue> catalogues) : catalogues_(catalogues) {}

  // Adds the keys and scope entries of permission `id` to `keys` and `scopes`.
  std::expected<void, std::string> resolve(const std::string& id, const std::vector<std::string>& inline_scope,
                                           std::set<std::string>& keys, int depth = 0) {
    // The depth cap stops sets whose members refer back to them from recursing without end.
    if (depth > 8) return std::unexpected(fmt::format("permission `{}` nests too deeply", id));
    // Everything before the last colon is the catalogue key; the rest is the permission name.
    std::size_t colon = id.rfind(':');
    if (colon == std::string::npos) return std::unexpected(fmt::format("permission `{}` names no service", id));
    std::string cat_key = id.substr(0, colon), name = id.substr(colon + 1);
    const Catalogue* cat = find(cat_key);
    if (!cat) return std::unexpected(fmt::format("unknown service `{}` in permission `{}`", cat_key, id));
    // The inline scope is recorded under the catalogue's service before the name is resolved.
    add_scope(*cat, inline_scope);
    // The names are tried in order: an "allow-" command, then a named permission, then a set.
    // "allow-set-size" becomes command "set_size", which must appear in the catalogue's command
    // list.
    if (name.starts_with("allow-")) {
      std::string command = name.substr(6);
      std::replace(command.begin(), command.end(), '-', '_');
      if (std::find(cat->commands.begin(), cat->commands.end(), command) == cat->commands.end())
        return std::unexpected(fmt::format("unknown permission `{}`", id));
      keys.insert(PluginKey{cat->service, command}.text());
      return {};
    }
    for (const PermissionDef& p : cat->permissions) {
      if (p.name != name) continue;
      for (const std::string& command : p.commands) keys.insert(PluginKey{cat->service, command}.text());
      add_scope(*cat, p.scope);
      return {};
    }
    for (const SetDef& s : cat->sets) {
      if (s.name != name) continue;
      for (const std::string& member : s.members) {
        // An unqualified member is looked up in the same catalogue as its set.
        std::string qualified = member.find(':') == std::string::npos ? cat_key + ":" + member : member;
        if (auto r = resolve(qualified, {}, keys, depth + 1); !r) return r;
      }
      return {};
    }
    return std::unexpected(fmt::format("unknown permission `{}`", id));
  }

  // Patterns are deduplicated and kept in first-seen order. They are shared by every set resolved
  // with this Resolver, not tied to one set's windows.
  std::map<std::string, std::vector<std::string>> scopes;  // service -> patterns, first seen first

 private:
  const Catalogue* find(std::string_view key) const {
    for (const Catalogue& c : catalogues_)
      if (c.key == key) return &c;
    return nullptr;
  }
  void add_scope(const Catalogue& cat, const std::vector<std::string>& entries) {
    auto& list = scopes[cat.service];
    for (const std::string& e : entries)
      if (std::find(list.begin(), list.end(), e) == list.end()) list.push_back(e);
  }

  std::span<const Catalogue> catalogues_;
};

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

// "plugin:dialog|open" gives {dialog, open}. Upper-case letters, an empty side or a second '|' in
// the command make the key malformed.
std::expected<PluginKey, std::string> parse_plugin_key(std::string_view key) {
  constexpr std::string_view kPrefix = "plugin:";
  auto malformed = [&] { return std::unexpected(fmt::format("malformed plugin command `{}`", key)); };
  if (!key.starts_with(kPrefix)) return malformed();
  std::string_view rest = key.substr(kPrefix.size());
  std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return malformed();
  std::string_view service = rest.substr(0, bar), command = rest.substr(bar + 1);
  if (service.empty() || command.empty() || !std::all_of(service.begin(), service.end(), service_char) ||
      !std::all_of(command.begin(), command.end(), command_char))
    return malformed();
  return PluginKey{std::string(service), std::string(command)};
}

std::string AuthorityError::display() const {
  switch (kind) {
    case Kind::MalformedKey: return fmt::format("malformed plugin command `{}`", subject);
    case Kind::NotAllowed: return fmt::format("`{}` is not allowed in window `{}`", subject, label);
    case Kind::ForbiddenPath: return fmt::format("forbidden path: {}", subject);
    case Kind::UrlNotAllowed: return fmt::format("not allowed to open url {}", subject);
  }
  return subject;
}

// The key is parsed first, so a malformed key reports MalformedKey even when nothing else is
// wrong. The window is allowed when a grant from any set lists the label.
std::expected<PluginKey, AuthorityError> Authority::check(std::string_view key, std::string_view label) const {
  auto parsed = parse_plugin_key(key);
  if (!parsed) return std::unexpected(AuthorityError{AuthorityError::Kind::MalformedKey, std::string(key), std::string(label)});
  auto it = allowed_.find(key);
  if (it != allowed_.end()) {
    for (const Grant& g : it->second)
      if (g.windows.contains(label)) return *parsed;
  }
  return std::unexpected(AuthorityError{AuthorityError::Kind::NotAllowed, std::string(key), std::string(label)});
}

std::expected<void, AuthorityError> Authority::check_fs_path(const std::filesystem::path& path, const ScopeDirs& dirs,
                                                             std::string_view label) const {
  auto forbidden = [&] {
    return std::unexpected(AuthorityError{AuthorityError::Kind::ForbiddenPath, path.string(), std::string(label)});
  };
  // A relative path is refused outright. weakly_canonical normalises "." and "..", and follows
  // links in the existing part of the path.
  if (!path.is_absolute()) return forbidden();
  std::error_code ec;
  std::filesystem::path real = std::filesystem::weakly_canonical(path, ec);
  if (ec) return forbidden();
  std::vector<std::string_view> target;
  std::string real_text = real.generic_string();
  target = components(real_text);
  for (const std::string& pattern : fs_scope_) {
    // "$VAR" or "$VAR/rest": the variable's folder is matched literally, the
    // rest as a glob.
    std::size_t slash = pattern.find('/');
    std::string_view var = std::string_view(pattern).substr(0, slash);
    std::string_view rest = slash == std::string::npos ? std::string_view() : std::string_view(pattern).substr(slash + 1);
    // Only $RESOURCE and $APPDATA are recognised. Patterns with any other prefix, or whose folder
    // is empty or fails to canonicalise, are skipped.
    const std::filesystem::path* base = var == "$RESOURCE" ? &dirs.resource_dir : var == "$APPDATA" ? &dirs.app_data_dir : nullptr;
    if (!base || base->empty()) continue;
    std::filesystem::path real_base = std::filesystem::weakly_canonical(*base, ec);
    if (ec) continue;
    std::string base_text = real_base.generic_string();
    std::vector<std::string_view> base_parts = components(base_text);
    // The base must be a component-wise prefix of the target, so base "/app/data" does not admit
    // "/app/data2/x".
    if (target.size() < base_parts.size() || !std::equal(base_parts.begin(), base_parts.end(), target.begin())) continue;
    std::vector<std::string_view> rest_parts = components(rest);
    if (glob(rest_parts, std::span(target).subspan(base_parts.size()))) return {};
  }
  return forbidden();
}

std::expected<void, AuthorityError> Authority::check_url(std::string_view url, std::string_view label) const {
  auto refused = [&] {
    return std::unexpected(AuthorityError{AuthorityError::Kind::UrlNotAllowed, std::string(url), std::string(label)});
  };
  // A URL: a scheme, ":", and no white space or control characters.
  std::size_t colon = url.find(':');
  // The scheme must start with a letter, followed by letters, digits, '+', '-' or '.'.
  if (colon == std::string_view::npos || colon == 0) return refused();
  for (std::size_t i = 0; i < colon; ++i) {
    char c = url[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!(alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))) return refused();
  }
  // Space, control bytes and DEL are refused anywhere in the URL. Bytes above 0x7f pass this test.
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return refused();
  std::string normal = lower_ascii(url.substr(0, colon)) + std::string(url.substr(colon));
  for (const std::string& pattern : opener_scope_)
    if (wildcard(pattern, normal)) return {};
  return refused();
}

// The map's key order makes the result sorted.
std::vector<std::string> Authority::keys_for(std::string_view label) const {
  std::vector<std::string> out;
  for (const auto& [key, grants] : allowed_) {
    if (std::any_of(grants.begin(), grants.end(), [&](const Grant& g) { return g.windows.contains(label); }))
      out.push_back(key);
  }
  return out;
}

// Each set's grants are resolved into one key set. Every key then receives one Grant listing that
// set's windows, so a key granted by two sets carries two grants. The first failing permission
// aborts the whole build.
std::expected<Authority, std::string> build_authority() {
  Authority a;
  Resolver resolver(service_catalogues());
  for (const PermissionSetDef& set : permission_sets()) {
    std::set<std::string> keys;
    for (const GrantDef& g : set.grants) {
      if (auto r = resolver.resolve(g.id, g.scope, keys); !r)
        return std::unexpected(fmt::format("permission set `{}`: {}", set.name, r.error()));
    }
    Grant grant;
    grant.windows.insert(set.windows.begin(), set.windows.end());
    for (const std::string& key : keys) a.allowed_[key].push_back(grant);
  }
  // operator[] yields an empty list for a service no grant scoped, and an empty scope refuses
  // every path or URL.
  a.fs_scope_ = resolver.scopes["fs"];
  a.opener_scope_ = resolver.scopes["opener"];
  return a;
}

bool path_matches(std::string_view pattern, std::string_view path) {
  auto p = components(pattern);
  auto t = components(path);
  return glob(p, t);
}

bool url_matches(std::string_view pattern, std::string_view url) { return wildcard(pattern, url); }

}  // namespace korva::webui
