/*
 * Builds the compiled-in application configuration, package description and updater settings from
 * fixed constants and the build-defined KORVA_VERSION and KORVA_RELEASE_HOST, and parses semantic
 * versions. parse_semver first cuts off build metadata after the first "+", then a pre-release
 * after the first "-" of what is left, then reads exactly three dot-separated numbers.
 * valid_identifiers checks the two suffixes and number checks each core part. app_config embeds
 * the updater settings as JSON under plugins. app_package parses the version through must, so a
 * malformed version text throws std::logic_error instead of returning an error.
 */
#include "webui/config.h"

#include <charconv>
#include <stdexcept>

#include <fmt/format.h>

#include "base/base64.h"

#ifndef KORVA_VERSION
#error "KORVA_VERSION must be defined by the build"
#endif
#ifndef KORVA_RELEASE_HOST
#error "KORVA_RELEASE_HOST must be defined by the build"
#endif

namespace korva::webui {

namespace {

constexpr std::string_view kProductName = "korva";
constexpr std::string_view kIdentifier = "com.quellmar.korva";
constexpr std::string_view kAuthors = "QuellMar";

// Accepts only dot-separated identifiers made of ASCII letters, digits and "-". An empty string
// fails, and so does an empty identifier from a leading, trailing or doubled dot. With
// numeric_without_zero, an all-digit identifier with a leading zero fails: "rc.01" is refused,
// while "rc.0" and "0a" pass.
bool valid_identifiers(std::string_view s, bool numeric_without_zero) {
  if (s.empty()) return false;
  std::size_t start = 0;
  // After the last identifier, start becomes size + 1 and the loop ends. A trailing dot leaves
  // start equal to size, so one more pass sees an empty identifier and returns false.
  while (start <= s.size()) {
    std::size_t end = s.find('.', start);
    if (end == std::string_view::npos) end = s.size();
    std::string_view id = s.substr(start, end - start);
    if (id.empty()) return false;
    bool numeric = true;
    for (char c : id) {
      bool digit = c >= '0' && c <= '9';
      bool ok = digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
      numeric = numeric && digit;
    }
    if (numeric_without_zero && numeric && id.size() > 1 && id[0] == '0') return false;
    start = end + 1;
  }
  return true;
}

std::optional<std::uint64_t> number(std::string_view s) {
  // A leading zero is refused unless the text is "0" itself, so "07" fails. from_chars also fails
  // on values above the uint64 range, and the end-pointer check rejects trailing characters such
  // as "3a".
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Unwraps an expected value, or throws std::logic_error whose message is `what` followed by the
// error text.
template <class T>
T must(std::expected<T, std::string> v, std::string_view what) {
  if (!v) throw std::logic_error(fmt::format("{}: {}", what, v.error()));
  return std::move(*v);
}

}  // namespace

std::string SemVer::text() const {
  std::string s = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

// Example "1.2.3-rc.1+b-5": build becomes "b-5", leaving "1.2.3-rc.1"; pre becomes "rc.1"; the
// core is "1.2.3". The "-" is searched for only after the build part is removed, so hyphens inside
// build metadata never start a pre-release.
std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  if (std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return std::unexpected(fmt::format("invalid build metadata in `{}`", text));
    core = core.substr(0, plus);
  }
  if (std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    if (!valid_identifiers(v.pre, true)) return std::unexpected(fmt::format("invalid pre-release in `{}`", text));
    core = core.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = core.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return std::unexpected(fmt::format("`{}` is not major.minor.patch", text));
    auto n = number(core.substr(0, dot));
    if (!n) return std::unexpected(fmt::format("`{}` is not major.minor.patch", text));
    *parts[i] = *n;
    // After the patch number, core is emptied because no dot follows it.
    core = dot == std::string_view::npos ? std::string_view() : core.substr(dot + 1);
  }
  return v;
}

nlohmann::ordered_json UpdaterSettings::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["endpoints"] = endpoints;
  j["pubkey"] = pubkey;
  return j;
}

UpdaterSettings updater_settings() {
  UpdaterSettings s;
  // There is exactly one endpoint, derived from the build's release host.
  s.endpoints.push_back(fmt::format("https://{}/latest.json", KORVA_RELEASE_HOST));
  // The key file's text is stored base64-encoded as the pubkey value.
  s.pubkey = base64::encode(updater_public_key_file());
  return s;
}

AppConfig app_config() {
  AppConfig c;
  c.product_name = kProductName;
  c.version = KORVA_VERSION;
  c.identifier = kIdentifier;
  c.licence = "MIT";
  c.plugins = nlohmann::ordered_json::object();
  c.plugins["updater"] = updater_settings().to_json();
  return c;
}

AppPackage app_package() {
  AppPackage p;
  p.name = kProductName;
  // Only here is KORVA_VERSION validated; app_config copies the same text without parsing it.
  p.version = must(parse_semver(KORVA_VERSION), "the package version");
  p.authors = kAuthors;
  p.description = kProductName;
  p.package_name = kProductName;
  return p;
}

}  // namespace korva::webui
