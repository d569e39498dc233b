// Which command of the core stores each setting key, under which argument
// name, and how the page's value becomes the core's. Data only: the settings
// store reads it and a test checks every row against the command surface.

/** The core holds null or "default" for the system's device; the page shows "Default". */
const deviceName = (value: unknown) => (value === "Default" || value === null ? "default" : value);
const clamshellName = (value: unknown) => (value === "Default" ? "default" : value);

export interface SettingCommand {
  command: string;
  argument: string;
  /** The value as the command takes it; unchanged when absent. */
  toCore?: (value: unknown) => unknown;
  /** A refusal is shown to the person as a notice with the core's text. */
  noticeOnError?: boolean;
}

const byArgument: Record<string, string[]> = {
  enabled: [
    "audio_feedback",
    "start_hidden",
    "show_whats_new_on_update",
    "translate_to_english",
    "debug_mode",
    "reliable_paste",
    "auto_submit",
    "post_process_enabled",
    "mute_while_recording",
    "append_trailing_space",
    "experimental_enabled",
    "lazy_stream_close",
    "vad_enabled",
    "long_form_chunking",
    "filler_word_removal_enabled",
    "show_tray_icon",
  ],
  volume: ["audio_feedback_volume"],
  theme: ["sound_theme", "theme"],
  languages: ["spoken_languages"],
  version: ["whats_new_last_seen_version"],
  activation: ["shortcut_activation"],
  ms: ["hold_threshold_ms", "paste_delay_ms", "paste_delay_after_ms"],
  language: ["selected_language", "app_language"],
  position: ["overlay_position"],
  threshold: ["word_correction_threshold"],
  method: ["paste_method"],
  tool: ["typing_tool"],
  path: ["external_script_path"],
  handling: ["clipboard_handling"],
  key: ["auto_submit_key"],
  style: ["overlay_style"],
  script: ["chinese_script"],
  accelerator: ["transcribe_accelerator"],
  mode: ["language_detection"],
};

const named: Record<string, SettingCommand> = {
  always_on_microphone: { command: "update_microphone_mode", argument: "alwaysOn" },
  autostart_enabled: { command: "change_autostart_setting", argument: "enabled" },
  update_checks_enabled: { command: "change_update_checks_setting", argument: "enabled" },
  selected_microphone: { command: "set_selected_microphone", argument: "deviceName", toCore: deviceName },
  selected_channel: { command: "set_selected_channel", argument: "channel" },
  clamshell_microphone: { command: "set_clamshell_microphone", argument: "deviceName", toCore: clamshellName },
  selected_output_device: { command: "set_selected_output_device", argument: "deviceName", toCore: deviceName },
  recording_retention_period: { command: "update_recording_retention_period", argument: "period" },
  custom_words: { command: "update_custom_words", argument: "words" },
  history_limit: { command: "update_history_limit", argument: "limit" },
  post_process_selected_prompt_id: { command: "set_post_process_selected_prompt", argument: "id" },
  log_level: { command: "set_log_level", argument: "level" },
  airpods_mode: { command: "change_airpods_mode_setting", argument: "enabled", noticeOnError: true },
  vad_backend: { command: "change_vad_backend_setting", argument: "backend", noticeOnError: true },
  transcribe_gpu_device: { command: "change_transcribe_gpu_device", argument: "device" },
  extra_recording_buffer_ms: { command: "change_extra_recording_buffer_setting", argument: "ms" },
  language_detection_window_secs: { command: "change_language_detection_window_setting", argument: "secs" },
};

export const SETTING_COMMANDS: Readonly<Record<string, SettingCommand>> = Object.freeze({
  ...Object.fromEntries(
    Object.entries(byArgument).flatMap(([argument, keys]) =>
      keys.map((key) => [key, { command: `change_${key}_setting`, argument }]),
    ),
  ),
  ...named,
});

/** The command call that stores `value` under `key`, or undefined for a key the page keeps to itself. */
export function settingCall(key: string, value: unknown): { command: string; args: Record<string, unknown> } | undefined {
  const row = Object.prototype.hasOwnProperty.call(SETTING_COMMANDS, key) ? SETTING_COMMANDS[key] : undefined;
  if (!row) return undefined;
  return { command: row.command, args: { [row.argument]: row.toCore ? row.toCore(value) : value } };
}
