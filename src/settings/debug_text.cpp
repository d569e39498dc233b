/*
 * Builds debug text for the settings records in the form `Name { field: value, ... }`, rendering
 * each field through an overload of dbg chosen by its type. Texts are quoted by debug_quote, and
 * optionals are wrapped by debug_some or written as kDebugNone. Lists go in brackets, and maps go
 * in braces with quoted keys in key order. Floats go through debug_float. API keys are never
 * written out: SecretMap shows a placeholder for each non-empty key.
 */
#include "settings/debug_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "base/debug_form.h"
#include "settings/app_settings.h"

namespace korva::settings {

namespace {

// Writes a float with the fewest digits that read back to the same value. Magnitudes from 1e-4 up
// to, but not including, 1e16 are written in plain decimal, and all others in d.ddde±x form. For
// example, 0.5 comes from 5e-01 as digits 5 with exp -1 and is written 0.5; 100.0 comes from 1e+02
// and is written 100.0; 1.25 is written 1.25.
template <class T>
std::string debug_float(T value) {
  // NaN and the infinities are spelled out before any digit handling, as NaN, inf or -inf.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The sign comes from signbit, so negative zero keeps its minus and prints as -0.0; the digits
  // below are taken from the absolute value.
  std::string sign = std::signbit(value) ? "-" : "";
  if (value == 0) return sign + "0.0";

  // Shortest round-trip digits and decimal exponent: d.ddd e exp.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::abs(value), std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  // atoi reads the signed exponent that to_chars writes, such as +02 or -01. The loop after it
  // trims trailing zeros but always keeps at least one digit.
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  const T magnitude = std::abs(value);
  // Outside the plain range the exponent is written by to_string with no plus sign or padding, so
  // 1e16 gives 1e16 and 0.00001 gives 1e-5.
  if (magnitude < static_cast<T>(1e-4) || magnitude >= static_cast<T>(1e16)) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    return out + "e" + std::to_string(exp);
  }
  std::string out = sign;
  // A negative exponent puts -exp-1 zeros after the point: 2.5e-03 gives digits 25 with exp -3,
  // and so 0.0025.
  if (exp < 0) {
    out += "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
  } else {
    auto whole = static_cast<std::size_t>(exp) + 1;
    // When the digits fit in exp+1 places they are padded with zeros and given .0; otherwise the
    // point goes after the first exp+1 digits.
    if (digits.size() <= whole) {
      out += digits + std::string(whole - digits.size(), '0') + ".0";
    } else {
      out += digits.substr(0, whole) + "." + digits.substr(whole);
    }
  }
  return out;
}

// Declared before their definitions so that a dbg call inside one container template finds the
// others through ordinary lookup, as with an optional holding a list.
template <class T>
std::string dbg(const std::optional<T>& v);
template <class T>
std::string dbg(const std::vector<T>& v);
template <class T>
std::string dbg(const std::map<std::string, T>& m);

// Unsigned numbers are written in decimal; floats go through debug_f32 and debug_f64, and records
// through their own debug_text.
std::string dbg(const std::string& v) { return debug_quote(v); }
std::string dbg(bool v) { return v ? "true" : "false"; }
std::string dbg(std::uint16_t v) { return std::to_string(v); }
std::string dbg(std::uint32_t v) { return std::to_string(v); }
std::string dbg(std::uint64_t v) { return std::to_string(v); }
std::string dbg(float v) { return debug_f32(v); }
std::string dbg(double v) { return debug_f64(v); }
std::string dbg(const ShortcutBinding& v) { return v.debug_text(); }
std::string dbg(const PostProcessProvider& v) { return v.debug_text(); }
std::string dbg(const LLMPrompt& v) { return v.debug_text(); }
std::string dbg(const SecretMap& v) { return v.debug_text(); }

// Catches every enumeration and writes its debug_name, so settings enumerations need no overload
// of their own.
template <class E>
  requires std::is_enum_v<E>
std::string dbg(E v) {
  return std::string(debug_name(v));
}

template <class T>
std::string dbg(const std::optional<T>& v) {
  // A present value is rendered by dbg and wrapped by debug_some; an absent one gives the fixed
  // kDebugNone text.
  return v ? debug_some(dbg(*v)) : std::string(kDebugNone);
}

template <class T>
std::string dbg(const std::vector<T>& v) {
  // Elements are separated by a comma and a space, and an empty list gives [].
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out += ", ";
    out += dbg(v[i]);
  }
  return out + "]";
}

template <class T>
std::string dbg(const std::map<std::string, T>& m) {
  // std::map iterates in key order, so entries come out sorted by key; an empty map gives {}.
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : m) {
    if (!first) out += ", ";
    first = false;
    out += debug_quote(key) + ": " + dbg(value);
  }
  return out + "}";
}

// `Name { a: 1, b: 2 }`
class Record {
 public:
  // Opens with the type name and a brace. Each field call appends `name: value`, with a comma
  // before every field after the first.
  explicit Record(std::string_view type) : out_(type) { out_ += " { "; }
  template <class T>
  Record& field(std::string_view name, const T& value) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    out_ += dbg(value);
    return *this;
  }
  // Moves the text out, so the Record must not be used after finish.
  std::string finish() { return std::move(out_) + " }"; }

 private:
  std::string out_;
  bool first_ = true;
};

}  // namespace

// Each width calls the template with its own type, so a float gets the shortest digits of the
// float value, not of a widened double.
std::string debug_f64(double value) { return debug_float(value); }
std::string debug_f32(float value) { return debug_float(value); }

// The records below share the Record layout; optional members such as models_endpoint print
// through debug_some or kDebugNone.
std::string ShortcutBinding::debug_text() const {
  return Record("ShortcutBinding")
      .field("id", id)
      .field("name", name)
      .field("description", description)
      .field("default_binding", default_binding)
      .field("current_binding", current_binding)
      .finish();
}

std::string PostProcessProvider::debug_text() const {
  return Record("PostProcessProvider")
      .field("id", id)
      .field("label", label)
      .field("base_url", base_url)
      .field("allow_base_url_edit", allow_base_url_edit)
      .field("models_endpoint", models_endpoint)
      .field("supports_structured_output", supports_structured_output)
      .field("api_format", api_format)
      .finish();
}

std::string LLMPrompt::debug_text() const {
  return Record("LLMPrompt").field("id", id).field("name", name).field("prompt", prompt).finish();
}

// Copies into a std::map, so providers appear sorted. Each non-empty key becomes [REDACTED] and an
// empty one stays empty, which shows which providers have a key without showing the key.
std::string SecretMap::debug_text() const {
  std::map<std::string, std::string> hidden;
  for (const auto& [provider, key] : entries) hidden.emplace(provider, key.empty() ? "" : "[REDACTED]");
  return dbg(hidden);
}

// Writes one entry per member. post_process_api_keys goes through SecretMap::debug_text, so no API
// key appears in the text.
std::string AppSettings::debug_text() const {
  return Record("AppSettings")
      .field("settings_schema_version", settings_schema_version)
      .field("bindings", bindings)
      .field("shortcut_activation", shortcut_activation)
      .field("hold_threshold_ms", hold_threshold_ms)
      .field("audio_feedback", audio_feedback)
      .field("audio_feedback_volume", audio_feedback_volume)
      .field("sound_theme", sound_theme)
      .field("start_hidden", start_hidden)
      .field("autostart_enabled", autostart_enabled)
      .field("update_checks_enabled", update_checks_enabled)
      .field("show_whats_new_on_update", show_whats_new_on_update)
      .field("whats_new_last_seen_version", whats_new_last_seen_version)
      .field("selected_model", selected_model)
      .field("onboarding_completed", onboarding_completed)
      .field("always_on_microphone", always_on_microphone)
      .field("selected_microphone", selected_microphone)
      .field("selected_channel", selected_channel)
      .field("clamshell_microphone", clamshell_microphone)
      .field("selected_output_device", selected_output_device)
      .field("translate_to_english", translate_to_english)
      .field("selected_language", selected_language)
      .field("spoken_languages", spoken_languages)
      .field("overlay_position", overlay_position)
      .field("debug_mode", debug_mode)
      .field("log_level", log_level)
      .field("custom_words", custom_words)
      .field("model_unload_timeout", model_unload_timeout)
      .field("word_correction_threshold", word_correction_threshold)
      .field("history_limit", history_limit)
      .field("recording_retention_period", recording_retention_period)
      .field("paste_method", paste_method)
      .field("clipboard_handling", clipboard_handling)
      .field("auto_submit", auto_submit)
      .field("auto_submit_key", auto_submit_key)
      .field("post_process_enabled", post_process_enabled)
      .field("post_process_provider_id", post_process_provider_id)
      .field("post_process_providers", post_process_providers)
      .field("post_process_api_keys", post_process_api_keys)
      .field("post_process_models", post_process_models)
      .field("post_process_prompts", post_process_prompts)
      .field("post_process_selected_prompt_id", post_process_selected_prompt_id)
      .field("mute_while_recording", mute_while_recording)
      .field("append_trailing_space", append_trailing_space)
      .field("app_language", app_language)
      .field("theme", theme)
      .field("experimental_enabled", experimental_enabled)
      .field("lazy_stream_close", lazy_stream_close)
      .field("airpods_mode", airpods_mode)
      .field("keyboard_implementation", keyboard_implementation)
      .field("show_tray_icon", show_tray_icon)
      .field("paste_delay_ms", paste_delay_ms)
      .field("paste_delay_after_ms", paste_delay_after_ms)
      .field("reliable_paste", reliable_paste)
      .field("typing_tool", typing_tool)
      .field("external_script_path", external_script_path)
      .field("filler_word_removal_enabled", filler_word_removal_enabled)
      .field("custom_filler_words", custom_filler_words)
      .field("chinese_script", chinese_script)
      .field("transcribe_accelerator", transcribe_accelerator)
      .field("transcribe_gpu_device", transcribe_gpu_device)
      .field("extra_recording_buffer_ms", extra_recording_buffer_ms)
      .field("vad_enabled", vad_enabled)
      .field("vad_backend", vad_backend)
      .field("long_form_chunking", long_form_chunking)
      .field("language_detection", language_detection)
      .field("language_detection_window_secs", language_detection_window_secs)
      .field("overlay_style", overlay_style)
      .finish();
}

}  // namespace korva::settings
