/*
 * Turns the served release manifest text into a Manifest, and names this build's platform key.
 * parse_manifest keeps the whole parsed JSON in raw, then requires a text version that
 * parse_semver accepts and an object named platforms; notes and pub_date stay empty when they are
 * absent or not text. current_target builds the "<os>-<arch>" key at compile time from predefined
 * macros, for looking up an entry in platforms.
 */
#include "updater/manifest.h"

#include <fmt/format.h>

namespace korva::updater {

namespace {

UpdateError bad(std::string why) {
  return UpdateError(UpdateError::Kind::Manifest, fmt::format("the release manifest is invalid: {}", why));
}

std::optional<std::string> optional_text(const nlohmann::ordered_json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::expected<Manifest, UpdateError> parse_manifest(std::string_view text) {
  Manifest m;
  // The parse is non-throwing: malformed text gives a discarded value instead of an exception.
  m.raw = nlohmann::ordered_json::parse(text, nullptr, false);
  if (m.raw.is_discarded()) return std::unexpected(bad("not JSON"));
  if (!m.raw.is_object()) return std::unexpected(bad("not a JSON object"));
  auto version = m.raw.find("version");
  if (version == m.raw.end() || !version->is_string()) return std::unexpected(bad("no text `version`"));
  auto parsed = webui::parse_semver(version->get_ref<const std::string&>());
  if (!parsed) return std::unexpected(bad(parsed.error()));
  m.version = std::move(*parsed);
  m.notes = optional_text(m.raw, "notes");
  m.pub_date = optional_text(m.raw, "pub_date");
  auto platforms = m.raw.find("platforms");
  if (platforms == m.raw.end() || !platforms->is_object()) return std::unexpected(bad("no object `platforms`"));
  // Entries that are not objects, or that lack a text url and a text signature, are skipped rather
  // than treated as errors; a manifest with no usable entry still parses, with platforms left
  // empty.
  for (const auto& [key, entry] : platforms->items()) {
    if (!entry.is_object()) continue;
    auto url = optional_text(entry, "url");
    auto signature = optional_text(entry, "signature");
    if (url && signature) m.platforms.emplace(key, PlatformPackage{*url, *signature});
  }
  return m;
}

std::string current_target() {
#if defined(__linux__)
  constexpr std::string_view os = "linux";
#elif defined(_WIN32)
  constexpr std::string_view os = "windows";
#elif defined(__APPLE__)
  constexpr std::string_view os = "darwin";
#else
  constexpr std::string_view os = "unknown";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  constexpr std::string_view arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  constexpr std::string_view arch = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  constexpr std::string_view arch = "i686";
#else
  constexpr std::string_view arch = "unknown";
#endif
  // A Windows build on 64-bit ARM, for example, gives "windows-aarch64"; an unrecognised system or
  // CPU puts "unknown" in its place.
  return fmt::format("{}-{}", os, arch);
}

}  // namespace korva::updater
