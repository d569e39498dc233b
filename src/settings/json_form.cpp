/*
 * Reads and writes the AppSettings record as JSON. Reading goes through read_struct with one
 * reader per key, held in kReaders in kAppSettingsKeys order; read_record then fills the absent
 * post-processing fields and the app language with built defaults. Writing builds a single object
 * in one of two forms: the stored form, where API keys go through ApiKeyProtection and the volume
 * is widened to double, and the response form, which uses plain keys and ordered output.
 * salvage_settings_object merges a stored object over the defaults one key at a time and drops any
 * key that makes the whole record fail to read.
 */
#include "settings/json_form.h"

#include <array>
#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/number_text.h"
#include "settings/defaults.h"
#include "settings/readers.h"
#include "settings/struct_reader.h"
#include "settings/system_languages.h"

namespace korva::settings {

namespace {

using json::Node;
using json::Result;

using ReadFn = Result<void> (*)(const Node&, AppSettings&, const ReadContext&);

// Binds a member pointer to a reader so every simple key shares one ReadFn signature. A reader
// error is returned unchanged and leaves the member as it was; the context is ignored.
template <auto Member, auto Reader>
Result<void> field(const Node& v, AppSettings& s, const ReadContext&) {
  auto r = Reader(v);
  if (!r) return std::unexpected(r.error());
  s.*Member = std::move(*r);
  return {};
}

// JSON null reads as an absent list, which stays distinct from an empty list; any other value must
// be a string list.
Result<std::optional<std::vector<std::string>>> read_optional_string_list(const Node& v) {
  if (v.is_null()) return std::optional<std::vector<std::string>>();
  auto list = json::read_string_list(v);
  if (!list) return std::unexpected(list.error());
  return std::optional<std::vector<std::string>>(std::move(*list));
}

// Needs ctx.keys to read the API keys, so it cannot use the field template, which drops the
// context.
Result<void> read_api_keys_field(const Node& v, AppSettings& s, const ReadContext& ctx) {
  auto keys = read_api_keys(v, ctx.keys);
  if (!keys) return std::unexpected(keys.error());
  s.post_process_api_keys = std::move(*keys);
  return {};
}

using S = AppSettings;

// One reader per key, in declaration order (the order of kAppSettingsKeys).
const std::array<ReadFn, kAppSettingsKeyCount> kReaders{
    &field<&S::settings_schema_version, &json::read_u32>,
    &field<&S::bindings, &read_bindings>,
    &field<&S::shortcut_activation, &read_enum<ShortcutActivation>>,
    &field<&S::hold_threshold_ms, &json::read_u64>,
    &field<&S::audio_feedback, &json::read_bool>,
    &field<&S::audio_feedback_volume, &json::read_f32>,
    &field<&S::sound_theme, &read_enum<SoundTheme>>,
    &field<&S::start_hidden, &json::read_bool>,
    &field<&S::autostart_enabled, &json::read_bool>,
    &field<&S::update_checks_enabled, &json::read_bool>,
    &field<&S::show_whats_new_on_update, &json::read_bool>,
    &field<&S::whats_new_last_seen_version, &json::read_string>,
    &field<&S::selected_model, &json::read_string>,
    &field<&S::onboarding_completed, &json::read_bool>,
    &field<&S::always_on_microphone, &json::read_bool>,
    &field<&S::selected_microphone, &json::read_optional_string>,
    &field<&S::selected_channel, &read_selected_channel>,
    &field<&S::clamshell_microphone, &json::read_optional_string>,
    &field<&S::selected_output_device, &json::read_optional_string>,
    &field<&S::translate_to_english, &json::read_bool>,
    &field<&S::selected_language, &json::read_string>,
    &field<&S::spoken_languages, &json::read_string_list>,
    &field<&S::overlay_position, &read_enum<OverlayPosition>>,
    &field<&S::debug_mode, &json::read_bool>,
    &field<&S::log_level, &read_log_level>,
    &field<&S::custom_words, &json::read_string_list>,
    &field<&S::model_unload_timeout, &read_enum<ModelUnloadTimeout>>,
    &field<&S::word_correction_threshold, &json::read_f64>,
    &field<&S::history_limit, &json::read_usize>,
    &field<&S::recording_retention_period, &read_enum<RecordingRetentionPeriod>>,
    &field<&S::paste_method, &read_enum<PasteMethod>>,
    &field<&S::clipboard_handling, &read_enum<ClipboardHandling>>,
    &field<&S::auto_submit, &json::read_bool>,
    &field<&S::auto_submit_key, &read_enum<AutoSubmitKey>>,
    &field<&S::post_process_enabled, &json::read_bool>,
    &field<&S::post_process_provider_id, &json::read_string>,
    &field<&S::post_process_providers, &read_post_process_providers>,
    &read_api_keys_field,
    &field<&S::post_process_models, &read_text_map>,
    &field<&S::post_process_prompts, &read_post_process_prompts>,
    &field<&S::post_process_selected_prompt_id, &json::read_optional_string>,
    &field<&S::mute_while_recording, &json::read_bool>,
    &field<&S::append_trailing_space, &json::read_bool>,
    &field<&S::app_language, &json::read_string>,
    &field<&S::theme, &read_enum<Theme>>,
    &field<&S::experimental_enabled, &json::read_bool>,
    &field<&S::lazy_stream_close, &json::read_bool>,
    &field<&S::airpods_mode, &json::read_bool>,
    &field<&S::keyboard_implementation, &read_enum<KeyboardImplementation>>,
    &field<&S::show_tray_icon, &json::read_bool>,
    &field<&S::paste_delay_ms, &json::read_u64>,
    &field<&S::paste_delay_after_ms, &json::read_u64>,
    &field<&S::reliable_paste, &json::read_bool>,
    &field<&S::typing_tool, &read_enum<TypingTool>>,
    &field<&S::external_script_path, &json::read_optional_string>,
    &field<&S::filler_word_removal_enabled, &json::read_bool>,
    &field<&S::custom_filler_words, &read_optional_string_list>,
    &field<&S::chinese_script, &read_enum<ChineseScript>>,
    &field<&S::transcribe_accelerator, &read_enum<TranscribeAcceleratorSetting>>,
    &field<&S::transcribe_gpu_device, &deserialize_transcribe_gpu_device>,
    &field<&S::extra_recording_buffer_ms, &json::read_u64>,
    &field<&S::vad_enabled, &json::read_bool>,
    &field<&S::vad_backend, &read_enum<VadBackend>>,
    &field<&S::long_form_chunking, &json::read_bool>,
    &field<&S::language_detection, &read_enum<LanguageDetectionMode>>,
    &field<&S::language_detection_window_secs, &json::read_u32>,
    &field<&S::overlay_style, &read_enum<OverlayStyle>>,
};

// Linear search over the key names; a name that is not a settings key gives
// kAppSettingsKeys.size(), which callers compare against to detect unknown keys.
std::size_t key_index(std::string_view name) {
  for (std::size_t i = 0; i < kAppSettingsKeys.size(); ++i) {
    if (kAppSettingsKeys[i] == name) return i;
  }
  return kAppSettingsKeys.size();
}

// out starts default-constructed, so a key that is missing keeps its member initializer unless it
// is one of the built defaults below. met receives one flag per key index for the keys found in
// value.
Result<AppSettings> read_record(const Node& value, const ReadContext& ctx) {
  AppSettings out;
  std::vector<bool> met;
  auto read = read_struct<AppSettings>(
      value, "AppSettings", kAppSettingsKeys, 0, out,
      [&ctx](std::size_t index, const Node& v, AppSettings& s) { return kReaders[index](v, s, ctx); }, &met);
  // On failure the error is returned as it is and no built defaults are applied.
  if (!read) return read;
  // Keys whose absent value is built rather than fixed.
  auto absent = [&met](std::string_view key) { return !met[key_index(key)]; };
  if (absent("post_process_providers")) read->post_process_providers = default_post_process_providers();
  if (absent("post_process_api_keys")) read->post_process_api_keys = default_post_process_api_keys();
  if (absent("post_process_models")) read->post_process_models = default_post_process_models();
  if (absent("post_process_prompts")) read->post_process_prompts = default_post_process_prompts();
  // Asks ctx.system only when the key is absent, so a stored language never triggers the platform
  // query.
  if (absent("app_language")) read->app_language = default_app_language(ctx.system);
  return read;
}

// ---- Writing ----------------------------------------------------------------

enum class Form { Stored, Response };

// JSON has no form for NaN or infinity, so non-finite numbers are written as null.
template <class J>
J number_or_null(double v) {
  return std::isfinite(v) ? J(v) : J(nullptr);
}

template <class J>
J optional_text(const std::optional<std::string>& v) {
  return v ? J(*v) : J(nullptr);
}

template <class J>
J text_list(const std::vector<std::string>& v) {
  J arr = J::array();
  for (const std::string& s : v) arr.push_back(s);
  return arr;
}

template <class J>
J binding_json(const ShortcutBinding& b) {
  J o = J::object();
  o["id"] = b.id;
  o["name"] = b.name;
  o["description"] = b.description;
  o["default_binding"] = b.default_binding;
  o["current_binding"] = b.current_binding;
  return o;
}

template <class J>
J provider_json(const PostProcessProvider& p) {
  J o = J::object();
  o["id"] = p.id;
  o["label"] = p.label;
  o["base_url"] = p.base_url;
  o["allow_base_url_edit"] = p.allow_base_url_edit;
  o["models_endpoint"] = optional_text<J>(p.models_endpoint);
  o["supports_structured_output"] = p.supports_structured_output;
  o["api_format"] = stored_name(p.api_format);
  return o;
}

template <class J>
J prompt_json(const LLMPrompt& p) {
  J o = J::object();
  o["id"] = p.id;
  o["name"] = p.name;
  o["prompt"] = p.prompt;
  return o;
}

// If protection fails, a warning is logged and the provider's entry is kept with empty text
// instead of the plain key.
std::string stored_api_key(const std::string& provider, const std::string& plain, const ApiKeyProtection& keys) {
  auto stored = keys.protect(plain);
  if (stored) return std::move(*stored);
  // Never store a key in the clear: without a usable user key it is dropped.
  log::warn(kSettingsTarget, "Couldn't protect the API key of provider '{}'; it is not stored", provider);
  return {};
}

template <class J>
J write_record(const AppSettings& s, Form form, const ApiKeyProtection* keys) {
  J o = J::object();
  // With ordered_json, the order of these put calls is the output order; plain nlohmann::json
  // keeps its keys sorted, so the stored form's order does not follow the calls.
  auto put = [&o](std::string_view key, J value) { o[std::string(key)] = std::move(value); };
  auto en = [](auto value) { return J(stored_name(value)); };

  put("settings_schema_version", s.settings_schema_version);
  J bindings = J::object();
  for (const auto& [id, b] : s.bindings) bindings[id] = binding_json<J>(b);
  put("bindings", std::move(bindings));
  put("shortcut_activation", en(s.shortcut_activation));
  put("hold_threshold_ms", s.hold_threshold_ms);
  put("audio_feedback", s.audio_feedback);
  // Non-finite volumes become null in both forms. The stored form widens the float to double, so
  // 0.7f is written as 0.699999988079071; the response form uses f32_as_shown instead.
  if (!std::isfinite(s.audio_feedback_volume)) {
    put("audio_feedback_volume", nullptr);
  } else if (form == Form::Stored) {
    put("audio_feedback_volume", static_cast<double>(s.audio_feedback_volume));
  } else {
    put("audio_feedback_volume", f32_as_shown(s.audio_feedback_volume));
  }
  put("sound_theme", en(s.sound_theme));
  put("start_hidden", s.start_hidden);
  put("autostart_enabled", s.autostart_enabled);
  put("update_checks_enabled", s.update_checks_enabled);
  put("show_whats_new_on_update", s.show_whats_new_on_update);
  put("whats_new_last_seen_version", s.whats_new_last_seen_version);
  put("selected_model", s.selected_model);
  put("onboarding_completed", s.onboarding_completed);
  put("always_on_microphone", s.always_on_microphone);
  put("selected_microphone", optional_text<J>(s.selected_microphone));
  // A present channel is written as its value and an absent one as null, in the same way as the
  // optional texts.
  put("selected_channel", s.selected_channel ? J(*s.selected_channel) : J(nullptr));
  put("clamshell_microphone", optional_text<J>(s.clamshell_microphone));
  put("selected_output_device", optional_text<J>(s.selected_output_device));
  put("translate_to_english", s.translate_to_english);
  put("selected_language", s.selected_language);
  put("spoken_languages", text_list<J>(s.spoken_languages));
  put("overlay_position", en(s.overlay_position));
  put("debug_mode", s.debug_mode);
  put("log_level", en(s.log_level));
  put("custom_words", text_list<J>(s.custom_words));
  put("model_unload_timeout", en(s.model_unload_timeout));
  put("word_correction_threshold", number_or_null<J>(s.word_correction_threshold));
  put("history_limit", s.history_limit);
  put("recording_retention_period", en(s.recording_retention_period));
  put("paste_method", en(s.paste_method));
  put("clipboard_handling", en(s.clipboard_handling));
  put("auto_submit", s.auto_submit);
  put("auto_submit_key", en(s.auto_submit_key));
  put("post_process_enabled", s.post_process_enabled);
  put("post_process_provider_id", s.post_process_provider_id);
  J providers = J::array();
  for (const PostProcessProvider& p : s.post_process_providers) providers.push_back(provider_json<J>(p));
  put("post_process_providers", std::move(providers));
  J api_keys = J::object();
  for (const auto& [provider, key] : s.post_process_api_keys.entries) {
    // Only the stored form protects keys; the response form writes them as they are held.
    api_keys[provider] = form == Form::Stored ? stored_api_key(provider, key, *keys) : key;
  }
  put("post_process_api_keys", std::move(api_keys));
  J models = J::object();
  for (const auto& [provider, model] : s.post_process_models) models[provider] = model;
  put("post_process_models", std::move(models));
  J prompts = J::array();
  for (const LLMPrompt& p : s.post_process_prompts) prompts.push_back(prompt_json<J>(p));
  put("post_process_prompts", std::move(prompts));
  put("post_process_selected_prompt_id", optional_text<J>(s.post_process_selected_prompt_id));
  put("mute_while_recording", s.mute_while_recording);
  put("append_trailing_space", s.append_trailing_space);
  put("app_language", s.app_language);
  put("theme", en(s.theme));
  put("experimental_enabled", s.experimental_enabled);
  put("lazy_stream_close", s.lazy_stream_close);
  put("airpods_mode", s.airpods_mode);
  put("keyboard_implementation", en(s.keyboard_implementation));
  put("show_tray_icon", s.show_tray_icon);
  put("paste_delay_ms", s.paste_delay_ms);
  put("paste_delay_after_ms", s.paste_delay_after_ms);
  put("reliable_paste", s.reliable_paste);
  put("typing_tool", en(s.typing_tool));
  put("external_script_path", optional_text<J>(s.external_script_path));
  put("filler_word_removal_enabled", s.filler_word_removal_enabled);
  // Writes null for an absent list, so reading it back through read_optional_string_list gives an
  // absent list again rather than an empty one.
  put("custom_filler_words", s.custom_filler_words ? text_list<J>(*s.custom_filler_words) : J(nullptr));
  put("chinese_script", en(s.chinese_script));
  put("transcribe_accelerator", en(s.transcribe_accelerator));
  put("transcribe_gpu_device", optional_text<J>(s.transcribe_gpu_device));
  put("extra_recording_buffer_ms", s.extra_recording_buffer_ms);
  put("vad_enabled", s.vad_enabled);
  put("vad_backend", en(s.vad_backend));
  put("long_form_chunking", s.long_form_chunking);
  put("language_detection", en(s.language_detection));
  put("language_detection_window_secs", s.language_detection_window_secs);
  put("overlay_style", en(s.overlay_style));
  return o;
}

}  // namespace

Result<AppSettings> from_json_object(const Node& object, const ReadContext& ctx) { return read_record(object, ctx); }

Result<AppSettings> from_json_value(const Node& value, const ReadContext& ctx) { return read_record(value, ctx); }

// Converts the nlohmann tree into json::Node before the shared read.
Result<AppSettings> from_json_value(const nlohmann::json& value, const ReadContext& ctx) {
  return read_record(json::from_nlohmann(value), ctx);
}

// kept is cleared first, so a caller sees an empty list whenever the result is the defaults.
AppSettings salvage_settings_object(const nlohmann::json& stored, const AppSettings& defaults,
                                    const ReadContext& ctx, std::vector<std::string>* kept) {
  if (kept) kept->clear();
  // A non-object value, whether an array, a scalar or null, is not merged at all.
  if (!stored.is_object()) return defaults;
  // The defaults are written in the stored form with ctx.keys, so that each replaced key is
  // checked within a full record that reads back successfully.
  nlohmann::json merged = to_json_value(defaults, ctx.keys);
  std::vector<std::string> kept_keys;
  // The whole merged record is read again after every key, so a key is kept only if the record
  // still reads with it. For example, if "history_limit" fails its reader, it returns to its
  // default while the other keys stay.
  for (const auto& [key, value] : stored.items()) {
    std::optional<nlohmann::json> before;
    if (auto it = merged.find(key); it != merged.end()) before = *it;
    merged[key] = value;
    if (!from_json_value(merged, ctx)) {
      log::warn(kSettingsTarget, "Dropping invalid settings field '{}', keeping its default", key);
      // The previous value is restored, or the key is erased if the defaults did not have it, so
      // one bad key never poisons the keys after it.
      if (before) {
        merged[key] = std::move(*before);
      } else {
        merged.erase(key);
      }
    } else if (key_index(key) < kAppSettingsKeys.size()) {
      kept_keys.push_back(key);
    }
  }
  // The final read repeats the check on the fully merged object; if it fails, the defaults are
  // returned and kept stays empty.
  auto record = from_json_value(merged, ctx);
  if (record) {
    if (kept) *kept = std::move(kept_keys);
    return std::move(*record);
  }
  log::warn(kSettingsTarget, "Failed to reassemble salvaged settings ({}); falling back to defaults",
            record.error().message);
  return defaults;
}

// In object form, a key counts as stored if it is present. In array form, a key counts as stored
// if its position is below the array's length, so a 3-element array stores the first three keys.
bool stores_member(const nlohmann::json& stored, std::string_view key) {
  if (stored.is_object()) return stored.contains(key);
  return stored.is_array() && key_index(key) < stored.size();
}

// Writes the stored form, with API keys passed through keys before writing.
nlohmann::json to_json_value(const AppSettings& settings, const ApiKeyProtection& keys) {
  return write_record<nlohmann::json>(settings, Form::Stored, &keys);
}

// Writes the response form, with plain API keys and the keys in the order written.
nlohmann::ordered_json to_response_json(const AppSettings& settings) {
  return write_record<nlohmann::ordered_json>(settings, Form::Response, nullptr);
}

// Uses the same field layout as the bindings inside the full record.
nlohmann::ordered_json serialize(const ShortcutBinding& binding) {
  return binding_json<nlohmann::ordered_json>(binding);
}

// Uses the same field layout as the prompts inside the full record.
nlohmann::ordered_json serialize(const LLMPrompt& prompt) { return prompt_json<nlohmann::ordered_json>(prompt); }

}  // namespace korva::settings
