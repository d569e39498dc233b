/*
 * Holds the stored key names of the settings record, in the same order as the record's members,
 * and derives the language detector's sample window from its setting.
 */
#include "settings/app_settings.h"

#include <algorithm>

namespace korva::settings {

// Entry i names the i-th member of AppSettings, so a member that is added, removed or moved needs
// the same change here, and kAppSettingsKeyCount must be updated as well.
const std::array<std::string_view, kAppSettingsKeyCount> kAppSettingsKeys{
    "settings_schema_version",
    "bindings",
    "shortcut_activation",
    "hold_threshold_ms",
    "audio_feedback",
    "audio_feedback_volume",
    "sound_theme",
    "start_hidden",
    "autostart_enabled",
    "update_checks_enabled",
    "show_whats_new_on_update",
    "whats_new_last_seen_version",
    "selected_model",
    "onboarding_completed",
    "always_on_microphone",
    "selected_microphone",
    "selected_channel",
    "clamshell_microphone",
    "selected_output_device",
    "translate_to_english",
    "selected_language",
    "spoken_languages",
    "overlay_position",
    "debug_mode",
    "log_level",
    "custom_words",
    "model_unload_timeout",
    "word_correction_threshold",
    "history_limit",
    "recording_retention_period",
    "paste_method",
    "clipboard_handling",
    "auto_submit",
    "auto_submit_key",
    "post_process_enabled",
    "post_process_provider_id",
    "post_process_providers",
    "post_process_api_keys",
    "post_process_models",
    "post_process_prompts",
    "post_process_selected_prompt_id",
    "mute_while_recording",
    "append_trailing_space",
    "app_language",
    "theme",
    "experimental_enabled",
    "lazy_stream_close",
    "airpods_mode",
    "keyboard_implementation",
    "show_tray_icon",
    "paste_delay_ms",
    "paste_delay_after_ms",
    "reliable_paste",
    "typing_tool",
    "external_script_path",
    "filler_word_removal_enabled",
    "custom_filler_words",
    "chinese_script",
    "transcribe_accelerator",
    "transcribe_gpu_device",
    "extra_recording_buffer_ms",
    "vad_enabled",
    "vad_backend",
    "long_form_chunking",
    "language_detection",
    "language_detection_window_secs",
    "overlay_style",
};

// The text comes from the KORVA_VERSION macro given at build time.
std::string_view app_version() { return KORVA_VERSION; }

std::size_t AppSettings::language_detection_window_samples() const {
  // Values outside 2 to 30 seconds are held at the nearest bound. For example, 0 gives 2 × 16000 =
  // 32000 samples, 5 gives 80000, and 60 gives 30 × 16000 = 480000.
  std::uint32_t secs = std::clamp<std::uint32_t>(language_detection_window_secs, 2, 30);
  return static_cast<std::size_t>(secs) * 16000;
}

}  // namespace korva::settings
