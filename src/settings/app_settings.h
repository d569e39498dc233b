// The settings record and its sub-records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/enums.h"

namespace korva::settings {

inline constexpr std::uint32_t kSettingsSchemaVersion = 3;

// The application's own version text ("0.11.1").
std::string_view app_version();

struct ShortcutBinding {
  std::string id;
  std::string name;
  std::string description;
  std::string default_binding;
  std::string current_binding;
  // One line for the log: `ShortcutBinding { id: "…", … }`.
  std::string debug_text() const;
  friend bool operator==(const ShortcutBinding&, const ShortcutBinding&) = default;
};

struct PostProcessProvider {
  std::string id;
  std::string label;
  std::string base_url;
  bool allow_base_url_edit = false;
  std::optional<std::string> models_endpoint;
  bool supports_structured_output = false;
  PostProcessApiFormat api_format = PostProcessApiFormat::OpenAi;
  std::string debug_text() const;
  friend bool operator==(const PostProcessProvider&, const PostProcessProvider&) = default;
};

struct LLMPrompt {
  std::string id;
  std::string name;
  std::string prompt;
  std::string debug_text() const;
  friend bool operator==(const LLMPrompt&, const LLMPrompt&) = default;
};

// API key per provider id. A type of its own so that nothing renders its
// values by accident; in memory the keys are plain text.
struct SecretMap {
  std::map<std::string, std::string> entries;
  // The map with every set key shown as "[REDACTED]" and every empty one as
  // the empty text: a log tells which providers have a key, never a key.
  std::string debug_text() const;
  friend bool operator==(const SecretMap&, const SecretMap&) = default;
};

using BindingMap = std::map<std::string, ShortcutBinding>;
using TextMap = std::map<std::string, std::string>;

// The 67 keys, in declaration order. A default-constructed record holds the
// value each key takes when a stored object lacks it, except for the keys whose
// defaults are built (providers, API keys, models, prompts, app language).
struct AppSettings {
  std::uint32_t settings_schema_version = kSettingsSchemaVersion;
  BindingMap bindings;
  ShortcutActivation shortcut_activation = ShortcutActivation::HoldOrToggle;
  std::uint64_t hold_threshold_ms = 300;
  bool audio_feedback = false;
  float audio_feedback_volume = 1.0f;
  SoundTheme sound_theme = SoundTheme::Marimba;
  bool start_hidden = false;
  bool autostart_enabled = false;
  bool update_checks_enabled = true;
  bool show_whats_new_on_update = true;
  std::string whats_new_last_seen_version{app_version()};
  std::string selected_model;
  bool onboarding_completed = false;
  bool always_on_microphone = false;
  std::optional<std::string> selected_microphone;
  std::optional<std::uint16_t> selected_channel;
  std::optional<std::string> clamshell_microphone;
  std::optional<std::string> selected_output_device;
  bool translate_to_english = false;
  std::string selected_language{"auto"};
  std::vector<std::string> spoken_languages;
  OverlayPosition overlay_position = OverlayPosition::Bottom;
  bool debug_mode = false;
  LogLevel log_level = LogLevel::Debug;
  std::vector<std::string> custom_words;
  ModelUnloadTimeout model_unload_timeout = ModelUnloadTimeout::Min5;
  double word_correction_threshold = 0.18;
  std::uint64_t history_limit = 5;
  RecordingRetentionPeriod recording_retention_period = RecordingRetentionPeriod::PreserveLimit;
  PasteMethod paste_method = PasteMethod::CtrlV;
  ClipboardHandling clipboard_handling = ClipboardHandling::DontModify;
  bool auto_submit = false;
  AutoSubmitKey auto_submit_key = AutoSubmitKey::Enter;
  bool post_process_enabled = false;
  std::string post_process_provider_id{"openai"};
  std::vector<PostProcessProvider> post_process_providers;
  SecretMap post_process_api_keys;
  TextMap post_process_models;
  std::vector<LLMPrompt> post_process_prompts;
  std::optional<std::string> post_process_selected_prompt_id;
  bool mute_while_recording = false;
  bool append_trailing_space = false;
  std::string app_language;
  Theme theme = Theme::System;
  bool experimental_enabled = false;
  bool lazy_stream_close = false;
  bool airpods_mode = false;
  KeyboardImplementation keyboard_implementation = KeyboardImplementation::PeltoKeys;
  bool show_tray_icon = true;
  std::uint64_t paste_delay_ms = 60;
  std::uint64_t paste_delay_after_ms = 60;
  bool reliable_paste = false;
  TypingTool typing_tool = TypingTool::Auto;
  std::optional<std::string> external_script_path;
  bool filler_word_removal_enabled = true;
  std::optional<std::vector<std::string>> custom_filler_words;
  ChineseScript chinese_script = ChineseScript::AsTranscribed;
  TranscribeAcceleratorSetting transcribe_accelerator = TranscribeAcceleratorSetting::Auto;
  std::optional<std::string> transcribe_gpu_device;
  std::uint64_t extra_recording_buffer_ms = 0;
  bool vad_enabled = true;
  VadBackend vad_backend = VadBackend::Silero;
  bool long_form_chunking = true;
  LanguageDetectionMode language_detection = LanguageDetectionMode::WhenNeeded;
  std::uint32_t language_detection_window_secs = 5;
  OverlayStyle overlay_style = OverlayStyle::Live;

  // The language detector's listening window in 16 kHz samples: the window
  // in seconds held between 2 and 30.
  std::size_t language_detection_window_samples() const;

  // The whole record on one line for the log, API keys hidden.
  std::string debug_text() const;

  // Float members compare by value: a NaN volume makes two records differ.
  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// The 67 key names in declaration order.
inline constexpr std::size_t kAppSettingsKeyCount = 67;
extern const std::array<std::string_view, kAppSettingsKeyCount> kAppSettingsKeys;

}  // namespace korva::settings
