/*
 * Writes the settings response as compact JSON text directly, with no JSON model in between.
 * Writer keeps one output string and two flags. separate() puts a comma before every item of a
 * container but the first and none straight after a key, while open and close reset the first-item
 * flag. respond_app_settings walks the record in a fixed member order, using helpers for the
 * sub-records and text maps. Callers must pair every begin with its end and follow each key with
 * exactly one value or container.
 */
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/number_text.h"
#include "base/text.h"
#include "settings/json_form.h"

namespace korva::settings {

namespace {

// Compact JSON written straight into one text.
class Writer {
 public:
  std::string take() { return std::move(out_); }

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // Sets after_key_ so the value that follows gets no comma. E.g. begin_object, key "a", value 1,
  // key "b", value 2, end_object gives {"a":1,"b":2}: "a" sees first_ set and adds no comma, "b"
  // sees it cleared and adds one.
  void key(std::string_view name) {
    separate();
    string_literal(name);
    out_ += ':';
    after_key_ = true;
  }

  void value(std::string_view text) {
    separate();
    string_literal(text);
  }
  void value(const std::string& text) { value(std::string_view(text)); }
  void value(const char* text) { value(std::string_view(text)); }
  void value(bool b) { raw(b ? "true" : "false"); }
  // Integers are written in decimal by fmt; the 32- and 16-bit overloads widen to this one.
  void value(std::uint64_t n) { raw(fmt::format("{}", n)); }
  void value(std::uint32_t n) { value(static_cast<std::uint64_t>(n)); }
  void value(std::uint16_t n) { value(static_cast<std::uint64_t>(n)); }
  // JSON has no NaN or infinity, so those become null.
  void value(double d) { raw(std::isfinite(d) ? format_f64(d) : "null"); }
  // A float goes to format_f32 without widening, so the volume keeps the digits a float shows.
  void value(float f) { raw(std::isfinite(f) ? format_f32(f) : "null"); }
  void null() { raw("null"); }

  // An empty optional writes null, a filled one its value through the matching overload.
  template <class T>
  void value(const std::optional<T>& v) {
    if (v) {
      value(*v);
    } else {
      null();
    }
  }
  void value(const std::vector<std::string>& list) {
    begin_array();
    for (const std::string& s : list) value(s);
    end_array();
  }
  // Enumerations are written as the string stored_name gives.
  template <class E>
    requires std::is_enum_v<E>
  void value(E e) {
    value(stored_name(e));
  }

  template <class T>
  void member(std::string_view name, const T& v) {
    key(name);
    value(v);
  }

 private:
  // first_ is one flag, not a stack. Opening marks the new container empty, and closing clears the
  // flag because the container just closed is itself an item of its parent, so the next sibling
  // gets a comma.
  void open(char c) {
    separate();
    out_ += c;
    first_ = true;
  }
  void close(char c) {
    out_ += c;
    first_ = false;
  }
  void raw(std::string_view text) {
    separate();
    out_ += text;
  }
  // A comma before every value of a container but its first; none after a key.
  void separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (!first_) out_ += ',';
    first_ = false;
  }
  void string_literal(std::string_view s) {
    // Valid text takes the loop below. The fallback passes ensure_ascii false, so in both paths
    // multibyte characters stay unescaped.
    if (!text::is_valid_utf8(s)) {
      // Broken bytes become replacement characters rather than invalid JSON.
      out_ += nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return;
    }
    out_ += '"';
    for (char c : s) {
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
          if (static_cast<unsigned char>(c) < 0x20) {
            out_ += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
          } else {
            out_ += c;
          }
      }
    }
    out_ += '"';
  }

  std::string out_;
  bool first_ = true;
  bool after_key_ = false;
};

void write_binding(Writer& w, const ShortcutBinding& b) {
  w.begin_object();
  w.member("id", b.id);
  w.member("name", b.name);
  w.member("description", b.description);
  w.member("default_binding", b.default_binding);
  w.member("current_binding", b.current_binding);
  w.end_object();
}

void write_provider(Writer& w, const PostProcessProvider& p) {
  w.begin_object();
  w.member("id", p.id);
  w.member("label", p.label);
  w.member("base_url", p.base_url);
  w.member("allow_base_url_edit", p.allow_base_url_edit);
  w.member("models_endpoint", p.models_endpoint);
  w.member("supports_structured_output", p.supports_structured_output);
  w.member("api_format", p.api_format);
  w.end_object();
}

void write_prompt(Writer& w, const LLMPrompt& p) {
  w.begin_object();
  w.member("id", p.id);
  w.member("name", p.name);
  w.member("prompt", p.prompt);
  w.end_object();
}

// std::map iterates in ascending key order, so these members come out sorted.
void write_text_map(Writer& w, const std::map<std::string, std::string>& map) {
  w.begin_object();
  for (const auto& [k, v] : map) w.member(k, v);
  w.end_object();
}

}  // namespace

// Member order follows this sequence of calls; a new record field shows up in the response only
// once a line for it is added here.
std::string respond_app_settings(const AppSettings& s) {
  Writer w;
  w.begin_object();
  w.member("settings_schema_version", s.settings_schema_version);
  // Bindings go out as an object keyed by the map's key, in the map's iteration order.
  w.key("bindings");
  w.begin_object();
  for (const auto& [id, binding] : s.bindings) {
    w.key(id);
    write_binding(w, binding);
  }
  w.end_object();
  w.member("shortcut_activation", s.shortcut_activation);
  w.member("hold_threshold_ms", s.hold_threshold_ms);
  w.member("audio_feedback", s.audio_feedback);
  w.member("audio_feedback_volume", s.audio_feedback_volume);
  w.member("sound_theme", s.sound_theme);
  w.member("start_hidden", s.start_hidden);
  w.member("autostart_enabled", s.autostart_enabled);
  w.member("update_checks_enabled", s.update_checks_enabled);
  w.member("show_whats_new_on_update", s.show_whats_new_on_update);
  w.member("whats_new_last_seen_version", s.whats_new_last_seen_version);
  w.member("selected_model", s.selected_model);
  w.member("onboarding_completed", s.onboarding_completed);
  w.member("always_on_microphone", s.always_on_microphone);
  w.member("selected_microphone", s.selected_microphone);
  w.member("selected_channel", s.selected_channel);
  w.member("clamshell_microphone", s.clamshell_microphone);
  w.member("selected_output_device", s.selected_output_device);
  w.member("translate_to_english", s.translate_to_english);
  w.member("selected_language", s.selected_language);
  w.member("spoken_languages", s.spoken_languages);
  w.member("overlay_position", s.overlay_position);
  w.member("debug_mode", s.debug_mode);
  w.member("log_level", s.log_level);
  w.member("custom_words", s.custom_words);
  w.member("model_unload_timeout", s.model_unload_timeout);
  w.member("word_correction_threshold", s.word_correction_threshold);
  w.member("history_limit", s.history_limit);
  w.member("recording_retention_period", s.recording_retention_period);
  w.member("paste_method", s.paste_method);
  w.member("clipboard_handling", s.clipboard_handling);
  w.member("auto_submit", s.auto_submit);
  w.member("auto_submit_key", s.auto_submit_key);
  w.member("post_process_enabled", s.post_process_enabled);
  w.member("post_process_provider_id", s.post_process_provider_id);
  w.key("post_process_providers");
  w.begin_array();
  for (const PostProcessProvider& p : s.post_process_providers) write_provider(w, p);
  w.end_array();
  // The settings page fills each provider's key field from these: in clear.
  w.key("post_process_api_keys");
  write_text_map(w, s.post_process_api_keys.entries);
  w.key("post_process_models");
  write_text_map(w, s.post_process_models);
  w.key("post_process_prompts");
  w.begin_array();
  for (const LLMPrompt& p : s.post_process_prompts) write_prompt(w, p);
  w.end_array();
  w.member("post_process_selected_prompt_id", s.post_process_selected_prompt_id);
  w.member("mute_while_recording", s.mute_while_recording);
  w.member("append_trailing_space", s.append_trailing_space);
  w.member("app_language", s.app_language);
  w.member("theme", s.theme);
  w.member("experimental_enabled", s.experimental_enabled);
  w.member("lazy_stream_close", s.lazy_stream_close);
  w.member("airpods_mode", s.airpods_mode);
  w.member("keyboard_implementation", s.keyboard_implementation);
  w.member("show_tray_icon", s.show_tray_icon);
  w.member("paste_delay_ms", s.paste_delay_ms);
  w.member("paste_delay_after_ms", s.paste_delay_after_ms);
  w.member("reliable_paste", s.reliable_paste);
  w.member("typing_tool", s.typing_tool);
  w.member("external_script_path", s.external_script_path);
  w.member("filler_word_removal_enabled", s.filler_word_removal_enabled);
  w.member("custom_filler_words", s.custom_filler_words);
  w.member("chinese_script", s.chinese_script);
  w.member("transcribe_accelerator", s.transcribe_accelerator);
  w.member("transcribe_gpu_device", s.transcribe_gpu_device);
  w.member("extra_recording_buffer_ms", s.extra_recording_buffer_ms);
  w.member("vad_enabled", s.vad_enabled);
  w.member("vad_backend", s.vad_backend);
  w.member("long_form_chunking", s.long_form_chunking);
  w.member("language_detection", s.language_detection);
  w.member("language_detection_window_secs", s.language_detection_window_secs);
  w.member("overlay_style", s.overlay_style);
  w.end_object();
  return w.take();
}

}  // namespace korva::settings
