// Made by korva-schema-export from the command registry and the typed events: do not edit.
// After changing the surface: cmake --build build/dev --target update_bindings

import { invoke } from "./runtime";
import type {
  AppSettings,
  AudioDevice,
  AvailableAccelerators,
  BindingResponse,
  ChineseScript,
  CustomSounds,
  HistoryEntry,
  ImplementationChangeResult,
  KeyboardDiagnosticReport,
  KorvaOverview,
  LLMPrompt,
  LanguageDetectionMode,
  LanguageStatus,
  LogLevel,
  MacPermission,
  ModelInfo,
  ModelLoadStatus,
  ModelUnloadTimeout,
  Notice,
  NoticeCode,
  NoticeSource,
  PaginatedHistory,
  PickerContext,
  PostProcessApiFormat,
  Register,
  Result,
  RetiredModel,
  SecureInputStatus,
  ShortcutActivation,
  SttChoice,
  SttProvider,
  TestTranslation,
  TranscribeAcceleratorSetting,
  TranscriptionMode,
  VadBackend,
  VoiceOverview,
  WindowsMicrophonePermissionStatus,
} from "./types";

/** One method per command, in registry order; arguments travel under their camelCase keys. */
export const commands = {
  async changeBinding(id: string, binding: string): Promise<Result<BindingResponse, string>> {
    try {
      return { status: "ok", data: await invoke<BindingResponse>("change_binding", { id, binding }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async resetBinding(id: string): Promise<Result<BindingResponse, string>> {
    try {
      return { status: "ok", data: await invoke<BindingResponse>("reset_binding", { id }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeShortcutActivationSetting(activation: ShortcutActivation): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_shortcut_activation_setting", { activation }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeHoldThresholdMsSetting(ms: number): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_hold_threshold_ms_setting", { ms }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeAudioFeedbackSetting(enabled: boolean): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_audio_feedback_setting", { enabled }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeAudioFeedbackVolumeSetting(volume: number): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_audio_feedback_volume_setting", { volume }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeSoundThemeSetting(theme: string): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_sound_theme_setting", { theme }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeThemeSetting(theme: string): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_theme_setting", { theme }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeStartHiddenSetting(enabled: boolean): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_start_hidden_setting", { enabled }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeAutostartSetting(enabled: boolean): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_autostart_setting", { enabled }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeTranslateToEnglishSetting(enabled: boolean): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_translate_to_english_setting", { enabled }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeSelectedLanguageSetting(language: string): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_selected_language_setting", { language }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeSpokenLanguagesSetting(languages: string[]): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_spoken_languages_setting", { languages }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeOverlayPositionSetting(position: string): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_overlay_position_setting", { position }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeOverlayStyleSetting(style: string): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_overlay_style_setting", { style }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeDebugModeSetting(enabled: boolean): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_debug_mode_setting", { enabled }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeWordCorrectionThresholdSetting(threshold: number): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_word_correction_threshold_setting", { threshold }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeExtraRecordingBufferSetting(ms: number): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_extra_recording_buffer_setting", { ms }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeLanguageDetectionSetting(mode: LanguageDetectionMode): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_language_detection_setting", { mode }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeLanguageDetectionWindowSetting(secs: number): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_language_detection_window_setting", { secs }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changePasteDelayMsSetting(ms: number): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_paste_delay_ms_setting", { ms }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changePasteDelayAfterMsSetting(ms: number): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_paste_delay_after_ms_setting", { ms }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeReliablePasteSetting(enabled: boolean): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_reliable_paste_setting", { enabled }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changePasteMethodSetting(method: string): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_paste_method_setting", { method }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async getAvailableTypingTools(): Promise<string[]> {
    return await invoke<string[]>("get_available_typing_tools");
  },

  async changeTypingToolSetting(tool: string): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_typing_tool_setting", { tool }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeExternalScriptPathSetting(path: string | null): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_external_script_path_setting", { path }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeClipboardHandlingSetting(handling: string): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_clipboard_handling_setting", { handling }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeAutoSubmitSetting(enabled: boolean): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_auto_submit_setting", { enabled }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeAutoSubmitKeySetting(key: string): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_auto_submit_key_setting", { key }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changePostProcessEnabledSetting(enabled: boolean): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_post_process_enabled_setting", { enabled }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeExperimentalEnabledSetting(enabled: boolean): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_experimental_enabled_setting", { enabled }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changePostProcessBaseUrlSetting(providerId: string, baseUrl: string): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_post_process_base_url_setting", { providerId, baseUrl }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changePostProcessApiFormatSetting(providerId: string, apiFormat: PostProcessApiFormat): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_post_process_api_format_setting", { providerId, apiFormat }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changePostProcessApiKeySetting(providerId: string, apiKey: string): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_post_process_api_key_setting", { providerId, apiKey }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changePostProcessModelSetting(providerId: string, model: string): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_post_process_model_setting", { providerId, model }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async setPostProcessProvider(providerId: string): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("set_post_process_provider", { providerId }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async fetchPostProcessModels(providerId: string): Promise<Result<string[], string>> {
    try {
      return { status: "ok", data: await invoke<string[]>("fetch_post_process_models", { providerId }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async addPostProcessPrompt(name: string, prompt: string): Promise<Result<LLMPrompt, string>> {
    try {
      return { status: "ok", data: await invoke<LLMPrompt>("add_post_process_prompt", { name, prompt }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async updatePostProcessPrompt(id: string, name: string, prompt: string): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("update_post_process_prompt", { id, name, prompt }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async deletePostProcessPrompt(id: string): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("delete_post_process_prompt", { id }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async setPostProcessSelectedPrompt(id: string): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("set_post_process_selected_prompt", { id }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async updateCustomWords(words: string[]): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("update_custom_words", { words }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  /**
   * Temporarily unregister all bindings while the user is recording a
   * shortcut in the UI. This avoids firing actions while keys are recorded.
   */
  async suspendAllBindings(): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("suspend_all_bindings") };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  /** Re-register all bindings after the user has finished recording. */
  async resumeAllBindings(): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("resume_all_bindings") };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeMuteWhileRecordingSetting(enabled: boolean): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_mute_while_recording_setting", { enabled }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeAppendTrailingSpaceSetting(enabled: boolean): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_append_trailing_space_setting", { enabled }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeLazyStreamCloseSetting(enabled: boolean): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_lazy_stream_close_setting", { enabled }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeVadEnabledSetting(enabled: boolean): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_vad_enabled_setting", { enabled }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeLongFormChunkingSetting(enabled: boolean): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_long_form_chunking_setting", { enabled }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeVadBackendSetting(backend: VadBackend): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_vad_backend_setting", { backend }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeFillerWordRemovalEnabledSetting(enabled: boolean): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_filler_word_removal_enabled_setting", { enabled }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeChineseScriptSetting(script: ChineseScript): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_chinese_script_setting", { script }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeAppLanguageSetting(language: string): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_app_language_setting", { language }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeUpdateChecksSetting(enabled: boolean): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_update_checks_setting", { enabled }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeShowWhatsNewOnUpdateSetting(enabled: boolean): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_show_whats_new_on_update_setting", { enabled }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeWhatsNewLastSeenVersionSetting(version: string): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_whats_new_last_seen_version_setting", { version }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  /**
   * Change the keyboard implementation with runtime switching.
   * This will unregister all shortcuts from the old implementation,
   * validate shortcuts for the new implementation (resetting invalid ones to defaults),
   * and register them with the new implementation.
   */
  async changeKeyboardImplementationSetting(implementation: string): Promise<Result<ImplementationChangeResult, string>> {
    try {
      return { status: "ok", data: await invoke<ImplementationChangeResult>("change_keyboard_implementation_setting", { implementation }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  /** Get the current keyboard implementation */
  async getKeyboardImplementation(): Promise<string> {
    return await invoke<string>("get_keyboard_implementation");
  },

  async changeShowTrayIconSetting(enabled: boolean): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_show_tray_icon_setting", { enabled }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeTranscribeAcceleratorSetting(accelerator: TranscribeAcceleratorSetting): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_transcribe_accelerator_setting", { accelerator }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeTranscribeGpuDevice(device: string | null): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_transcribe_gpu_device", { device }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  /**
   * Return which accelerators and GPU devices are available for this build.
   *
   * The first call is dominated by enumerating GPU devices through the speech
   * engine's GPU back ends, which loads dynamic libraries and probes hardware,
   * so the work runs on the blocking pool and the web view's thread stays
   * responsive. A start-up job reads the same list early, so later calls are fast.
   */
  async getAvailableAccelerators(): Promise<AvailableAccelerators> {
    return await invoke<AvailableAccelerators>("get_available_accelerators");
  },

  /** Start key recording mode */
  async startPeltoKeysRecording(bindingId: string): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("start_pelto_keys_recording", { bindingId }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  /** Stop key recording mode */
  async stopPeltoKeysRecording(): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("stop_pelto_keys_recording") };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async getSecureInputStatus(): Promise<SecureInputStatus> {
    return await invoke<SecureInputStatus>("get_secure_input_status");
  },

  async runKeyboardDiagnostic(durationSecs: number | null): Promise<Result<KeyboardDiagnosticReport, string>> {
    try {
      return { status: "ok", data: await invoke<KeyboardDiagnosticReport>("run_keyboard_diagnostic", { durationSecs }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async triggerUpdateCheck(): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("trigger_update_check") };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async showMainWindowCommand(): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("show_main_window_command") };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async cancelOperation(): Promise<void> {
    await invoke<null>("cancel_operation");
  },

  async isPortable(): Promise<boolean> {
    return await invoke<boolean>("is_portable");
  },

  async isUpdateChecksLocked(): Promise<boolean> {
    return await invoke<boolean>("is_update_checks_locked");
  },

  /**
   * Whether the calling page is to make the update check of this run's start:
   * true for the first caller of the run, false for every later one (a page
   * loaded again after its page process ended, a window built again).
   */
  async takeStartUpdateCheck(): Promise<boolean> {
    return await invoke<boolean>("take_start_update_check");
  },

  async getAppDirPath(): Promise<Result<string, string>> {
    try {
      return { status: "ok", data: await invoke<string>("get_app_dir_path") };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async getAppSettings(): Promise<Result<AppSettings, string>> {
    try {
      return { status: "ok", data: await invoke<AppSettings>("get_app_settings") };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async getDefaultSettings(): Promise<Result<AppSettings, string>> {
    try {
      return { status: "ok", data: await invoke<AppSettings>("get_default_settings") };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  /**
   * Whether the history deletes nothing until the person chooses a history
   * limit or retention period: the ones in force were not read from their
   * settings and would delete what the history holds.
   */
  async getRetentionHold(): Promise<boolean> {
    return await invoke<boolean>("get_retention_hold");
  },

  async getLogDirPath(): Promise<Result<string, string>> {
    try {
      return { status: "ok", data: await invoke<string>("get_log_dir_path") };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async setLogLevel(level: LogLevel): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("set_log_level", { level }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async openRecordingsFolder(): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("open_recordings_folder") };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async openLogDir(): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("open_log_dir") };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async openAppDataDir(): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("open_app_data_dir") };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  /**
   * Check if Apple Intelligence is available on this device.
   * Called by the frontend when the user selects Apple Intelligence provider.
   */
  async checkAppleIntelligenceAvailable(): Promise<boolean> {
    return await invoke<boolean>("check_apple_intelligence_available");
  },

  /**
   * Try to create the keyboard and mouse simulation that pasting and typing use.
   * On macOS, this will return an error if accessibility permissions are not granted.
   */
  async initializeInputSimulator(): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("initialize_input_simulator") };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  /**
   * Initialize keyboard shortcuts.
   * On macOS, this should be called after accessibility permissions are granted.
   * This is idempotent - calling it multiple times is safe.
   */
  async initializeShortcuts(): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("initialize_shortcuts") };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  /**
   * Clears korva's macOS grant for `permission` before asking for it. A grant is
   * tied to the app's code signature, so after an update the old entry stays in
   * System Settings without matching the new build: macOS neither honors it nor
   * asks again, and onboarding waits forever (#1618). Only called while the
   * permission reads as not granted, so there is no working grant to lose.
   */
  async resetMacosPermission(permission: MacPermission): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("reset_macos_permission", { permission }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  /**
   * Mark onboarding as finished; called when its last screen closes, so quitting
   * midway resumes the flow.
   */
  async completeOnboarding(): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("complete_onboarding") };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async getAvailableModels(): Promise<Result<ModelInfo[], string>> {
    try {
      return { status: "ok", data: await invoke<ModelInfo[]>("get_available_models") };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async getModelInfo(modelId: string): Promise<Result<ModelInfo | null, string>> {
    try {
      return { status: "ok", data: await invoke<ModelInfo | null>("get_model_info", { modelId }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async downloadModel(modelId: string): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("download_model", { modelId }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  /**
   * Download the language detector on its own. Progress, completion,
   * cancellation and failure use the model download events under
   * `LANGUAGE_DETECTOR_ID`.
   */
  async downloadLanguageDetector(): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("download_language_detector") };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  /** Whether the language detector is on disk. */
  async isLanguageDetectorDownloaded(): Promise<boolean> {
    return await invoke<boolean>("is_language_detector_downloaded");
  },

  /** Why the models folder cannot be read, or null when it can. */
  async getModelsFolderProblem(): Promise<string | null> {
    return await invoke<string | null>("get_models_folder_problem");
  },

  async deleteModel(modelId: string): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("delete_model", { modelId }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async getRetiredModels(): Promise<RetiredModel[]> {
    return await invoke<RetiredModel[]>("get_retired_models");
  },

  async deleteRetiredModel(modelId: string): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("delete_retired_model", { modelId }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async cancelDownload(modelId: string): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("cancel_download", { modelId }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async setActiveModel(modelId: string): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("set_active_model", { modelId }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async getCurrentModel(): Promise<Result<string, string>> {
    try {
      return { status: "ok", data: await invoke<string>("get_current_model") };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async getTranscriptionModelStatus(): Promise<Result<string | null, string>> {
    try {
      return { status: "ok", data: await invoke<string | null>("get_transcription_model_status") };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async isModelLoading(): Promise<Result<boolean, string>> {
    try {
      return { status: "ok", data: await invoke<boolean>("is_model_loading") };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  /**
   * Re-scan local sources (custom models dir + shared HF cache) for models added
   * since launch
   */
  async rescanLocalModels(): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("rescan_local_models") };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async updateMicrophoneMode(alwaysOn: boolean): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("update_microphone_mode", { alwaysOn }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async getMicrophoneMode(): Promise<Result<boolean, string>> {
    try {
      return { status: "ok", data: await invoke<boolean>("get_microphone_mode") };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async getWindowsMicrophonePermissionStatus(): Promise<WindowsMicrophonePermissionStatus> {
    return await invoke<WindowsMicrophonePermissionStatus>("get_windows_microphone_permission_status");
  },

  async openMicrophonePrivacySettings(): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("open_microphone_privacy_settings") };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async getAvailableMicrophones(): Promise<Result<AudioDevice[], string>> {
    try {
      return { status: "ok", data: await invoke<AudioDevice[]>("get_available_microphones") };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async setSelectedMicrophone(deviceName: string): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("set_selected_microphone", { deviceName }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async getSelectedMicrophone(): Promise<Result<string, string>> {
    try {
      return { status: "ok", data: await invoke<string>("get_selected_microphone") };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async getAvailableOutputDevices(): Promise<Result<AudioDevice[], string>> {
    try {
      return { status: "ok", data: await invoke<AudioDevice[]>("get_available_output_devices") };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async setSelectedOutputDevice(deviceName: string): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("set_selected_output_device", { deviceName }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async getSelectedOutputDevice(): Promise<Result<string, string>> {
    try {
      return { status: "ok", data: await invoke<string>("get_selected_output_device") };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async playTestSound(soundType: string): Promise<void> {
    await invoke<null>("play_test_sound", { soundType });
  },

  async checkCustomSounds(): Promise<CustomSounds> {
    return await invoke<CustomSounds>("check_custom_sounds");
  },

  async setClamshellMicrophone(deviceName: string): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("set_clamshell_microphone", { deviceName }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async getClamshellMicrophone(): Promise<Result<string, string>> {
    try {
      return { status: "ok", data: await invoke<string>("get_clamshell_microphone") };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async isRecording(): Promise<boolean> {
    return await invoke<boolean>("is_recording");
  },

  async getMicrophoneChannels(deviceName: string): Promise<Result<number, string>> {
    try {
      return { status: "ok", data: await invoke<number>("get_microphone_channels", { deviceName }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async setSelectedChannel(channel: number | null): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("set_selected_channel", { channel }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async changeAirpodsModeSetting(enabled: boolean): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("change_airpods_mode_setting", { enabled }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async setModelUnloadTimeout(timeout: ModelUnloadTimeout): Promise<void> {
    await invoke<null>("set_model_unload_timeout", { timeout });
  },

  async getModelLoadStatus(): Promise<Result<ModelLoadStatus, string>> {
    try {
      return { status: "ok", data: await invoke<ModelLoadStatus>("get_model_load_status") };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  /** The language transcription on `model_id` will use, for the picker. */
  async getLanguageStatus(modelId: string): Promise<LanguageStatus> {
    return await invoke<LanguageStatus>("get_language_status", { modelId });
  },

  async unloadModelManually(): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("unload_model_manually") };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async getHistoryEntries(cursor: number | null, limit: number | null): Promise<Result<PaginatedHistory, string>> {
    try {
      return { status: "ok", data: await invoke<PaginatedHistory>("get_history_entries", { cursor, limit }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async toggleHistoryEntrySaved(id: number): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("toggle_history_entry_saved", { id }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async getAudioFilePath(fileName: string): Promise<Result<string, string>> {
    try {
      return { status: "ok", data: await invoke<string>("get_audio_file_path", { fileName }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async deleteHistoryEntry(id: number): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("delete_history_entry", { id }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  /**
   * Queues the entry to be transcribed again with the current model. Its
   * progress and outcome arrive as `TranscriptionJob` events.
   */
  async retryHistoryEntryTranscription(id: number): Promise<void> {
    await invoke<null>("retry_history_entry_transcription", { id });
  },

  /**
   * Stops the entry's background transcription: a queued one is dropped, a
   * running one stops after the chunk it is on. The entry keeps the text it
   * had before.
   */
  async cancelHistoryEntryTranscription(id: number): Promise<void> {
    await invoke<null>("cancel_history_entry_transcription", { id });
  },

  /**
   * Adds an audio or video file to History and queues its transcription.
   * Fails without adding anything if the file has no audio korva can read.
   */
  async transcribeFile(path: string): Promise<Result<HistoryEntry, string>> {
    try {
      return { status: "ok", data: await invoke<HistoryEntry>("transcribe_file", { path }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async updateHistoryLimit(limit: number): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("update_history_limit", { limit }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async updateRecordingRetentionPeriod(period: string): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("update_recording_retention_period", { period }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  /**
   * Stub implementation for non-macOS platforms
   * Always returns false since laptop detection is macOS-specific
   */
  async isLaptop(): Promise<Result<boolean, string>> {
    try {
      return { status: "ok", data: await invoke<boolean>("is_laptop") };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async getActiveNotices(): Promise<Notice[]> {
    return await invoke<Notice[]>("get_active_notices");
  },

  /**
   * The user is done with a notice. Matching the code leaves alone a newer
   * notice that replaced it after the user's view was drawn.
   */
  async dismissNotice(source: NoticeSource, code: NoticeCode): Promise<void> {
    await invoke<null>("dismiss_notice", { source, code });
  },

  /** Hides the overlay notice; it stays active in the tray and footer. */
  async dismissOverlayNotice(): Promise<void> {
    await invoke<null>("dismiss_overlay_notice");
  },

  async korvaGetOverview(): Promise<KorvaOverview> {
    return await invoke<KorvaOverview>("korva_get_overview");
  },

  /** `None` = follow the system language. */
  async korvaSetUserLanguage(language: string | null): Promise<void> {
    await invoke<null>("korva_set_user_language", { language });
  },

  async korvaSetConversationLanguage(id: string, language: string): Promise<boolean> {
    return await invoke<boolean>("korva_set_conversation_language", { id, language });
  },

  async korvaForgetConversation(id: string): Promise<void> {
    await invoke<null>("korva_forget_conversation", { id });
  },

  async korvaClearConversations(): Promise<void> {
    await invoke<null>("korva_clear_conversations");
  },

  /**
   * Pick a conversation's register (`Some`), kept over what korva deduces,
   * or go back to the deduced one (`None`).
   */
  async korvaSetConversationTone(id: string, register: Register | null): Promise<boolean> {
    return await invoke<boolean>("korva_set_conversation_tone", { id, register });
  },

  /** Turn reading the conversation on screen on or off. */
  async korvaSetReadContext(enabled: boolean): Promise<void> {
    await invoke<null>("korva_set_read_context", { enabled });
  },

  /** Turn the back-translation of written messages on or off. */
  async korvaSetBackTranslation(enabled: boolean): Promise<void> {
    await invoke<null>("korva_set_back_translation", { enabled });
  },

  /**
   * Translate `text` into `target_language` with the current settings, for
   * the "test" button. The error is a readable message.
   */
  async korvaTestTranslation(text: string, targetLanguage: string): Promise<Result<TestTranslation, string>> {
    try {
      return { status: "ok", data: await invoke<TestTranslation>("korva_test_translation", { text, targetLanguage }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async korvaPickerContext(): Promise<PickerContext | null> {
    return await invoke<PickerContext | null>("korva_picker_context");
  },

  /** The picker's answer: a language code, or `None` to cancel. */
  async korvaPickerChoose(language: string | null): Promise<void> {
    await invoke<null>("korva_picker_choose", { language });
  },

  async korvaGetVoice(): Promise<VoiceOverview> {
    return await invoke<VoiceOverview>("korva_get_voice");
  },

  /** `None`: speak in my language. */
  async korvaSetSpokenLanguage(language: string | null): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("korva_set_spoken_language", { language }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  async korvaSetTranscriptionMode(mode: TranscriptionMode): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("korva_set_transcription_mode", { mode }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  /**
   * The online provider, its model (`None`: the provider's default) and, for
   * a custom server, its address.
   */
  async korvaSetOnlineTranscription(choice: SttChoice): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("korva_set_online_transcription", { choice }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },

  /**
   * Save the API key of an online provider. OpenAI's and Groq's are the
   * same keys as for translation with these providers. An empty key removes
   * it. The key is never returned nor logged.
   */
  async korvaSetTranscriptionKey(provider: SttProvider, key: string): Promise<Result<null, string>> {
    try {
      return { status: "ok", data: await invoke<null>("korva_set_transcription_key", { provider, key }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
};
