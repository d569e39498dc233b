/*
 * Upgrades a settings record by comparing it with the raw stored JSON: each step asks whether a
 * key is present or holds an older form, then overwrites record fields and marks the outcome.
 * Order matters here. Spoken languages are derived before the script step rewrites "zh-Hans" or
 * "zh-Hant" to "zh", and the traditional refinement reads the languages just derived. A non-object
 * stored value lacks every key, so each absent-key step runs on it except the push-to-talk one,
 * which needs an object.
 */
#include "settings/migrations.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "settings/defaults.h"
#include "settings/language_codes.h"

namespace korva::settings {

namespace {

// The stored member `key`, or null when the stored value is not an object or
// lacks it. A member holding JSON null is present.
const nlohmann::json* stored_member(const nlohmann::json& stored, const char* key) {
  if (!stored.is_object()) return nullptr;
  auto it = stored.find(key);
  return it == stored.end() ? nullptr : &*it;
}

bool missing(const nlohmann::json& stored, const char* key) { return stored_member(stored, key) == nullptr; }

bool stored_text_is(const nlohmann::json& stored, const char* key, std::string_view text) {
  const nlohmann::json* m = stored_member(stored, key);
  return m && m->is_string() && m->get_ref<const std::string&>() == text;
}

// A JSON integer from 0 upwards; a number with a fraction is not an integer.
std::optional<std::uint64_t> stored_unsigned(const nlohmann::json& stored, const char* key) {
  const nlohmann::json* m = stored_member(stored, key);
  if (m == nullptr) return std::nullopt;
  // An integer may be held as unsigned or signed, so both branches are needed; the signed one
  // accepts only values from 0, and a negative number, a float or a non-number gives nullopt.
  if (m->is_number_unsigned()) return m->get<std::uint64_t>();
  if (m->is_number_integer() && m->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(m->get<std::int64_t>());
  return std::nullopt;
}

// A device index of an older version: a JSON integer above 0 that fits i64.
bool stored_device_index(const nlohmann::json& stored) {
  const nlohmann::json* m = stored_member(stored, "transcribe_gpu_device");
  if (m == nullptr) return false;
  if (m->is_number_unsigned()) {
    std::uint64_t v = m->get<std::uint64_t>();
    // Values above the int64 maximum are refused, as is 0; e.g. 2 counts, 0 does not.
    return v > 0 && v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  }
  return m->is_number_integer() && m->get<std::int64_t>() > 0;
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

std::vector<std::string> derive_spoken_languages(const AppSettings& s, const nlohmann::json& stored,
                                                 const MigrationEnv& env) {
  // A Chinese script chosen while dictating in another language says the
  // person also speaks Chinese.
  const nlohmann::json* script = stored_member(stored, "chinese_script");
  // E.g. a stored "simplified" with selected_language "en" sets the hint; with "zh-TW" it does
  // not, since that locale already implies a script.
  bool chinese_hint = script && script->is_string() && script->get_ref<const std::string&>() != "as_transcribed" &&
                      !chinese_script_from_locale(s.selected_language);

  std::vector<std::string> sources;
  if (s.selected_language != "auto") sources.push_back(s.selected_language);
  if (chinese_hint) sources.emplace_back("zh");
  sources.push_back(s.app_language);
  sources.insert(sources.end(), env.preferred_languages.begin(), env.preferred_languages.end());

  std::vector<std::string> list;
  for (const std::string& source : sources) {
    // The cap is checked after conversion, so at most three known codes are kept and "en" may make
    // a fourth. E.g. selected "de-DE", app language "de" and preferred "fr-FR", "it", "es" give
    // de, fr, it, then en. An empty is_known_language keeps none, leaving just en.
    std::string code = canonical_language_code(source);
    if (list.size() >= 3) break;
    if (!contains(list, code) && env.is_known_language && env.is_known_language(code)) list.push_back(std::move(code));
  }
  if (!contains(list, "en")) list.emplace_back("en");
  return list;
}

ChineseScript refine_traditional(const AppSettings& s, const MigrationEnv& env) {
  // Cantonese among the spoken languages wins; otherwise the first preferred locale implying a
  // traditional script, e.g. "zh-HK" gives TraditionalHk; with none, TraditionalTw.
  if (contains(s.spoken_languages, "yue")) return ChineseScript::TraditionalHk;
  for (const std::string& tag : env.preferred_languages) {
    auto script = chinese_script_from_locale(tag);
    if (script == ChineseScript::TraditionalTw || script == ChineseScript::TraditionalHk) return *script;
  }
  return ChineseScript::TraditionalTw;
}

}  // namespace

MigrationOutcome apply_settings_migrations(AppSettings& s, const nlohmann::json& stored, const MigrationEnv& env) {
  MigrationOutcome out;

  if (missing(stored, "onboarding_completed")) {
    // A chosen model means the person went through onboarding before the flag existed.
    s.onboarding_completed = !s.selected_model.empty();
    out.changed = true;
  }

  if (missing(stored, "whats_new_last_seen_version")) {
    // Upgraders see the current release's notes.
    s.whats_new_last_seen_version.clear();
    out.changed = true;
  }

  // Only a boolean push_to_talk carries over; any other form leaves the activation as read.
  if (stored.is_object() && missing(stored, "shortcut_activation")) {
    const nlohmann::json* ptt = stored_member(stored, "push_to_talk");
    if (ptt && ptt->is_boolean()) {
      s.shortcut_activation = ptt->get<bool>() ? ShortcutActivation::PushToTalk : ShortcutActivation::Toggle;
      out.changed = true;
    }
  }

  // Runs after onboarding_completed may just have been set above, so an upgrader with a chosen
  // model gets a derived list.
  if (s.onboarding_completed && s.spoken_languages.empty()) {
    s.spoken_languages = derive_spoken_languages(s, stored, env);
    out.changed = true;
  }

  if (missing(stored, "chinese_script")) {
    if (s.selected_language == "zh-Hans") {
      s.chinese_script = ChineseScript::Simplified;
      s.selected_language = "zh";
    } else if (s.selected_language == "zh-Hant") {
      s.chinese_script = ChineseScript::TraditionalTw;
      s.selected_language = "zh";
    } else {
      s.chinese_script = ChineseScript::AsTranscribed;
    }
    out.changed = true;
  }

  // The older name "traditional" becomes a region-specific script, which needs spoken_languages
  // already filled in.
  if (stored_text_is(stored, "chinese_script", "traditional")) {
    s.chinese_script = refine_traditional(s, env);
    out.changed = true;
  }

  // An absent or non-integer version reads as 0. The device steps run only up to version 1, so the
  // block for version 2 or below always marks them changed too.
  std::uint64_t version = stored_unsigned(stored, "settings_schema_version").value_or(0);
  if (version == 0 && stored_device_index(stored)) {
    // A process-local device index cannot be carried over; let the engine choose.
    s.transcribe_accelerator = TranscribeAcceleratorSetting::Auto;
  }
  if (version <= 1) s.transcribe_gpu_device.reset();
  if (version <= 2) {
    s.settings_schema_version = kSettingsSchemaVersion;
    out.changed = true;
  }

  // A GPU choice with no device, including one just cleared above, falls back to Auto.
  if (s.transcribe_accelerator == TranscribeAcceleratorSetting::Gpu && !s.transcribe_gpu_device) {
    s.transcribe_accelerator = TranscribeAcceleratorSetting::Auto;
    out.changed = true;
  }

  // The overlay step below asks for a write without setting changed.
  out.write_back = out.changed;
  if (missing(stored, "overlay_style")) {
    // The former position "none" hid the overlay.
    s.overlay_style = stored_text_is(stored, "overlay_position", "none") ? OverlayStyle::None : OverlayStyle::Live;
    out.write_back = true;
  }
  return out;
}

bool merge_default_bindings(AppSettings& settings) {
  bool added = false;
  // Ids already present are skipped, so stored bindings keep their current keys.
  for (auto& [id, binding] : default_bindings()) {
    if (settings.bindings.contains(id)) continue;
    log::debug(kSettingsTarget, "Adding missing binding: {}", id);
    settings.bindings.emplace(id, std::move(binding));
    added = true;
  }
  return added;
}

}  // namespace korva::settings
