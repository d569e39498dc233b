// Made by korva-schema-export from the command registry and the typed events: do not edit.
// After changing the surface: cmake --build build/dev --target update_bindings

/** The outcome of a fallible command: its value, or the error the core answered. */
export type Result<T, E> = { status: "ok"; data: T } | { status: "error"; error: E };

/** The form of address, for languages that have one. */
export type Address =
  /** T form: tu, du, tú, você; Japanese plain form; Korean banmal. */
  | "familiar"
  /** V form: vous, Sie, usted, o senhor; desu/masu; Korean -yo. */
  | "polite"
  /** Japanese keigo (honorific and humble forms); Korean -seumnida. */
  | "honorific";

/**
 * A default for the whole record, backed by `get_default_settings()`, guarantees that every
 * field, including ones added in the future, falls back to its default value when missing
 * from a stored settings object, so a partial store can never fail the whole load;
 * field-level defaults take precedence where present.
 */
export type AppSettings = {
  /**
   * Internal settings schema marker for one-time migrations. Fresh installs
   * start at the current version; existing stores missing this key are
   * treated as version 0 and migrated forward.
   */
  settings_schema_version?: number;
  /**
   * Defaults to empty on partial stores; the load path merges in the
   * default bindings for any missing keys before the settings are used.
   */
  bindings?: Partial<Record<string, ShortcutBinding>>;
  /**
   * Replaces the pre-0.10 `push_to_talk` bool; stores missing this key are
   * migrated from it in `apply_settings_migrations`.
   */
  shortcut_activation?: ShortcutActivation;
  /**
   * Hold-or-toggle only: a press held at least this long is push-to-talk,
   * anything shorter is a tap that locks recording on.
   */
  hold_threshold_ms?: number;
  audio_feedback?: boolean;
  audio_feedback_volume?: number;
  sound_theme?: SoundTheme;
  start_hidden?: boolean;
  autostart_enabled?: boolean;
  update_checks_enabled?: boolean;
  show_whats_new_on_update?: boolean;
  /**
   * The app version whose What's New the user has already seen. Fresh installs
   * default to the current version (nothing is "new" to them). Existing users
   * upgrading from before this key existed are blanked by the migration so they
   * see the current release's notes — see `apply_settings_migrations`.
   */
  whats_new_last_seen_version?: string;
  selected_model?: string;
  onboarding_completed?: boolean;
  always_on_microphone?: boolean;
  selected_microphone?: string | null;
  /**
   * Which input channel to use on the selected microphone device.
   * None means "average all channels" (original behavior).
   */
  selected_channel?: number | null;
  clamshell_microphone?: string | null;
  selected_output_device?: string | null;
  translate_to_english?: boolean;
  selected_language?: string;
  /**
   * Every language the person dictates in (codes, e.g. ["en", "zh"]),
   * picked during onboarding. Empty until then.
   */
  spoken_languages?: string[];
  overlay_position?: OverlayPosition;
  debug_mode?: boolean;
  log_level?: LogLevel;
  custom_words?: string[];
  model_unload_timeout?: ModelUnloadTimeout;
  word_correction_threshold?: number;
  history_limit?: number;
  recording_retention_period?: RecordingRetentionPeriod;
  paste_method?: PasteMethod;
  clipboard_handling?: ClipboardHandling;
  auto_submit?: boolean;
  auto_submit_key?: AutoSubmitKey;
  post_process_enabled?: boolean;
  post_process_provider_id?: string;
  post_process_providers?: PostProcessProvider[];
  post_process_api_keys?: SecretMap;
  post_process_models?: Partial<Record<string, string>>;
  post_process_prompts?: LLMPrompt[];
  post_process_selected_prompt_id?: string | null;
  mute_while_recording?: boolean;
  append_trailing_space?: boolean;
  app_language?: string;
  theme?: Theme;
  experimental_enabled?: boolean;
  lazy_stream_close?: boolean;
  /**
   * Experimental, macOS only: move a Bluetooth headset (AirPods) to this
   * Mac while recording, so its microphone does not return silence while
   * another Apple device is playing through it.
   */
  airpods_mode?: boolean;
  keyboard_implementation?: KeyboardImplementation;
  show_tray_icon?: boolean;
  paste_delay_ms?: number;
  paste_delay_after_ms?: number;
  /**
   * Debug-gated ("beta") receipt-sequenced paste: restore the clipboard only
   * after the target app actually reads the transcript, instead of after a
   * fixed delay. See `paste_tx`. macOS and Windows only.
   */
  reliable_paste?: boolean;
  typing_tool?: TypingTool;
  external_script_path?: string | null;
  filler_word_removal_enabled?: boolean;
  custom_filler_words?: string[] | null;
  /**
   * Fresh installs default from the OS locale; existing stores are migrated
   * in `apply_settings_migrations`.
   */
  chinese_script?: ChineseScript;
  transcribe_accelerator?: TranscribeAcceleratorSetting;
  /**
   * Stable transcribe.cpp device selector. This is derived from the backend's
   * `device_id` when available (or its name for backends such as Metal),
   * never from the process-local device registry index.
   */
  transcribe_gpu_device?: string | null;
  extra_recording_buffer_ms?: number;
  vad_enabled?: boolean;
  /** Experimental detector implementation. Silero remains the stable default. */
  vad_backend?: VadBackend;
  /**
   * Decode long audio in chunks cut at pauses, for models whose accuracy
   * degrades on long audio. Independent of `vad_enabled`, which only
   * decides whether silence is dropped from recordings.
   */
  long_form_chunking?: boolean;
  language_detection?: LanguageDetectionMode;
  /**
   * Seconds of speech the language detector hears (debug). Read through
   * [`AppSettings::language_detection_window_samples`], which clamps it.
   */
  language_detection_window_secs?: number;
  /**
   * Which recording overlay to show: None / Minimal / Live. Streaming mode is
   * not gated on this — that follows model capability. Migrated from the old
   * `overlay_position` (position `none` → style `None`).
   */
  overlay_style?: OverlayStyle;
};

export type AudioDevice = { index: string; name: string; is_default: boolean };

export type AutoSubmitKey =
  | "enter"
  | "ctrl_enter"
  | "cmd_enter";

export type AutoUnavailableReason =
  /** Only one of their languages (or only one at all) fits the model. */
  | { kind: "one_language" }
  /** The detector can't identify these spoken languages. */
  | { kind: "undetectable"; languages: string[] }
  /** None of their languages fit the model. */
  | { kind: "no_match" };

export type AvailableAccelerators = { transcribe: string[]; gpu_devices: GpuDeviceOption[] };

export type BindingResponse = { success: boolean; binding: ShortcutBinding | null; error: string | null };

/**
 * Script applied to Mandarin and Cantonese output. Traditional carries its region
 * (Taiwan vs Hong Kong forms, e.g. 裡/裏) rather than guessing it.
 */
export type ChineseScript =
  /** Keep whatever script the model produced. */
  | "as_transcribed"
  | "simplified"
  /** Traditional, Taiwan forms. Also reads legacy `traditional` (migrated on load). */
  | "traditional_tw"
  /** Traditional, in Hong Kong's standard forms. */
  | "traditional_hk";

export type ClipboardHandling =
  | "dont_modify"
  | "copy_to_clipboard";

/** A remembered conversation, for the settings list. */
export type ConversationInfo = {
  id: string;
  app: string;
  title: string;
  language: string;
  source: ConversationLanguageSource;
  /** Unix seconds. */
  updated_at: number;
  /** The tone remembered for it, if any. */
  tone: ToneInfo | null;
};

/** How a conversation's language was learned. */
export type ConversationLanguageSource =
  /** Detected from a message read with `korva_read`. */
  | "detected"
  /** Picked by the user. Detection never overrides it. */
  | "chosen";

export type CustomSounds = { start: boolean; stop: boolean };

export type GpuDeviceOption = { id: string; name: string; total_vram_mb: number };

export type HistoryEntry = {
  id: number;
  file_name: string;
  timestamp: number;
  saved: boolean;
  title: string;
  transcription_text: string;
  post_processed_text: string | null;
  post_process_prompt: string | null;
  post_process_requested: boolean;
  /**
   * The name of the file this entry was transcribed from; `None` for a
   * dictation.
   */
  source_name: string | null;
  /** The language it was transcribed in, when known. */
  language: string | null;
  /** How that language was chosen; `None` before it was recorded. */
  language_source: LanguageSource | null;
};

export type HistoryUpdatePayload =
  | { action: "added"; entry: HistoryEntry }
  | { action: "updated"; entry: HistoryEntry }
  | { action: "deleted"; id: number }
  | { action: "toggled"; id: number };

/** Result of changing keyboard implementation */
export type ImplementationChangeResult = {
  success: boolean;
  /** List of binding IDs that were reset to defaults due to incompatibility */
  reset_bindings: string[];
};

export type KeyboardDiagnosticReport = {
  secure_input_enabled: boolean;
  culprit_pid: number | null;
  culprit_name: string | null;
  /** Counts only — key identity is deliberately never captured. */
  key_down: number;
  key_up: number;
  flags_changed: number;
  mouse: number;
  duration_ms: number;
};

export type KeyboardImplementation =
  | "shell"
  | "pelto_keys"
  /**
   * No built-in global shortcuts; trigger korva via CLI flags or signals
   * (e.g. from a Wayland compositor keybinding).
   */
  | "none";

export type KorvaOverview = {
  /** Saved language; `None` = follow the system. */
  user_language: string | null;
  /** The language actually used (saved or system). */
  effective_user_language: string;
  system_language: string;
  /** Most recently changed first. */
  conversations: ConversationInfo[];
  recent_languages: string[];
  /** Read the conversation on screen (V1). */
  read_context: boolean;
  /** Show what a written message says, translated back (V1). */
  back_translation: boolean;
};

export type LLMPrompt = { id: string; name: string; prompt: string };

/** When korva's spoken-language detector picks the language for Auto. */
export type LanguageDetectionMode =
  /** Only for models that can't detect the language themselves. */
  | "when_needed"
  /**
   * For every model except streaming ones, restricted to the languages
   * the person speaks.
   */
  | "always";

/** How a transcription's language was chosen. */
export type LanguageSource =
  /**
   * The person picked it, or it is the only language of theirs the model
   * supports.
   */
  | "selected"
  /** The model decides: its own detection, or its only language. */
  | "model"
  /** korva's detector picked it. */
  | "detected"
  /**
   * korva had to pick without detecting (too little speech, detection
   * failed or unavailable, or Auto can't work for these languages).
   */
  | "fallback";

/**
 * What the language picker shows: the language a transcription will run in,
 * or Auto when it's decided per transcription. Derived from [`plan`], so it
 * can't disagree with what transcription does.
 */
export type LanguageStatus =
  /** The language they picked. */
  | { kind: "selected"; language: string }
  /** Decided per transcription: the model's own detection, or korva's. */
  | { kind: "auto" }
  /**
   * Auto needs korva's detector, which isn't downloaded; `fallback` (the
   * first preferred language) is used until it is.
   */
  | { kind: "detector_missing"; fallback: string }
  /** Auto can't work here; `language` is used instead. */
  | { kind: "auto_unavailable"; language: string; reason: AutoUnavailableReason };

export type LogLevel =
  | "trace"
  | "debug"
  | "info"
  | "warn"
  | "error";

/** A macOS privacy permission korva asks for during onboarding. */
export type MacPermission =
  | "accessibility"
  | "microphone";

export type ModelInfo = {
  id: string;
  name: string;
  description: string;
  filename: string;
  source: ModelSource;
  size_mb: number;
  is_downloaded: boolean;
  is_downloading: boolean;
  partial_size: number;
  accuracy_score: number;
  speed_score: number;
  supports_translation: boolean;
  is_recommended: boolean;
  supported_languages: string[];
  supports_language_selection: boolean;
  is_custom: boolean;
  supports_streaming: boolean;
  supports_language_detection: boolean;
};

export type ModelLoadStatus = { is_loaded: boolean; current_model: string | null };

/**
 * Where a model comes from and how korva obtains it — the routing discriminant
 * for downloading and on-disk resolution.
 */
export type ModelSource =
  /** Direct HTTP download from a URL (a custom or test entry; catalog models are `HuggingFace`, see `catalog::source` for where they download from). */
  | { Url: {
    url: string;
    /** Expected SHA-256 for integrity verification; `None` skips it. */
    sha256: string | null;
  } }
  /** A file inside a Hugging Face Hub repo, downloaded into the models dir (a copy in the shared HF cache is reused). The file within the repo is [`ModelInfo::filename`]. */
  | { HuggingFace: { repo_id: string; revision: string } }
  /** Already present on disk — a user-provided custom model, or one discovered in a shared cache. Nothing to download. */
  | "Local";

export type ModelUnloadTimeout =
  | "never"
  | "immediately"
  | "min2"
  | "min5"
  | "min10"
  | "min15"
  | "hour1"
  | "sec15";

export type Notice = {
  code: NoticeCode;
  level: NoticeLevel;
  source: NoticeSource;
  /** What only the core knows, such as a model name or a raw error. */
  detail: string | null;
};

/** The frontend maps each code to its text in `src/lib/notices`. */
export type NoticeCode =
  | "TranscriptionFailed"
  | "PasteFailed"
  | "PasteBlockedElevated"
  | "NoMicrophone"
  | "MicrophoneSilent"
  | "MicPermissionDenied"
  | "RecordingFailed"
  | "ModelLoadFailed"
  | "NoModelSelected"
  | "PostProcessFailed"
  | "FileTranscriptionFailed"
  | "FilePostProcessFailed"
  | "MicrophoneFallback"
  | "SettingsReset";

export type NoticeLevel =
  /** Nothing came out, or korva can't do its job. */
  | "error"
  /** The user got a result, but not the one they set up. */
  | "warning";

/**
 * Each source has one slot in the store. Only dictation notices use the
 * overlay: a file job finishes while the user is doing something else, and
 * `Model` is a switch the user made in Settings or the tray.
 * `Settings` tells that the settings could not be read and were reset.
 */
export type NoticeSource =
  | "dictation"
  | "file"
  | "model"
  | "settings";

export type NoticesChanged = {
  /** Every active notice, newest first. */
  notices: Notice[];
  /** `None` when a notice was cleared. */
  raised: Notice | null;
};

export type OverlayPosition =
  | "top"
  | "bottom";

export type OverlayStyle =
  | "none"
  | "minimal"
  | "live";

export type PaginatedHistory = { entries: HistoryEntry[]; has_more: boolean };

export type PasteMethod =
  | "ctrl_v"
  | "direct"
  | "none"
  | "shift_insert"
  | "ctrl_shift_v"
  | "external_script";

export type PermissionAccess =
  | "allowed"
  | "denied"
  | "unknown";

/** What the picker page shows. */
export type PickerContext = {
  app: string;
  title: string;
  intent: PickerIntent;
  /** The conversation's current language, if known. */
  current: string | null;
  recent: string[];
  user_language: string;
};

export type PickerIntent =
  /** Set or correct the conversation's language. */
  | "correct"
  /** Pick the language, then translate the field (`korva_write`). */
  | "write";

/**
 * Request format a post-processing endpoint speaks. Built-in providers have a
 * fixed format; only the custom provider lets the user change it.
 */
export type PostProcessApiFormat =
  /** OpenAI-compatible Chat Completions (`/chat/completions`) */
  | "openai"
  /** Anthropic Messages (`/messages`) */
  | "anthropic";

export type PostProcessProvider = {
  id: string;
  label: string;
  base_url: string;
  allow_base_url_edit?: boolean;
  models_endpoint?: string | null;
  supports_structured_output?: boolean;
  api_format?: PostProcessApiFormat;
};

/** Recording phase events for windows that follow along (onboarding's Try it). */
export type RecordingPhase =
  /** Recording began. */
  | "started"
  /**
   * The key came up before the hold threshold (or the binding toggles):
   * recording stays on until the next press.
   */
  | "locked"
  /** Recording ended; transcription follows. */
  | "stopped"
  /** The session was cancelled. */
  | "cancelled";

export type RecordingRetentionPeriod =
  | "never"
  | "preserve_limit"
  | "days3"
  | "weeks2"
  | "months3";

export type RecordingStateEvent = { phase: RecordingPhase };

/** How formal the conversation is. */
export type Register =
  /** Friends, slang, laughter, lowercase. */
  | "casual"
  /** Nothing stands out either way. */
  | "neutral"
  /** Polite formulas, formal address, full sentences. */
  | "formal";

/** A retired ONNX model found on disk. */
export type RetiredModel = { id: string; name: string; size_mb: number; replacement_repo: string };

export type SavedKeys = { openai: boolean; groq: boolean; custom: boolean };

export type SecretMap = Partial<Record<string, string>>;

export type SecureInputStatus = {
  /** Secure input is currently enabled (live check) */
  enabled: boolean;
  /**
   * Enabled continuously long enough to be considered stuck (not just a
   * password field gaining momentary focus)
   */
  sustained: boolean;
  culprit_pid: number | null;
  culprit_name: string | null;
  /** Carbon fallback registrations are currently active */
  fallback_active: boolean;
  /** Binding ids shadow-registered with identical semantics */
  covered_bindings: string[];
  /** Side-specific binding ids widened to match either side while shadowed */
  degraded_bindings: string[];
  /** Binding ids that cannot fire at all (e.g. fn+key, registration failure) */
  uncovered_bindings: string[];
  /**
   * The user tried to record a shortcut while secure input was active.
   * Treated as user impact even when every binding is covered, so the
   * warning banner appears and explains why recording refused.
   */
  recorder_blocked: boolean;
};

/** How the transcribe shortcut's key events drive a recording. */
export type ShortcutActivation =
  /** Press to start, press again to stop. */
  | "toggle"
  /** Hold to record, release to stop. */
  | "push_to_talk"
  /**
   * Hold to record and release to stop, or tap to keep recording until the
   * next press. Which one it was is decided by how long the key was held
   * (`hold_threshold_ms`).
   */
  | "hold_or_toggle";

export type ShortcutBinding = {
  id: string;
  name: string;
  description: string;
  default_binding: string;
  current_binding: string;
};

export type SoundTheme =
  | "marimba"
  | "pop"
  | "custom";

/** Phase of the streaming overlay card, emitted to drive its UI state. */
export type StreamPhase =
  /**
   * Receiving audio or live text (or waiting for the stream to begin).
   * The core never emits it: the overlay page starts in this phase and
   * the core only emits transitions away from it.
   */
  | "listening"
  /** Finalizing or post-processing — show a spinner. */
  | "working";

/** Emitted to switch the streaming overlay to a working spinner. */
export type StreamPhaseEvent = {
  phase: StreamPhase;
  /** Present only when `phase` is `Working`. */
  kind?: StreamWorkKind | null;
};

/**
 * Live transcription snapshot emitted to the overlay during a streaming run.
 * `committed` is the append-only, flicker-free prefix; `tentative` is the
 * volatile suffix the model may still rewrite.
 */
export type StreamTextEvent = { committed: string; tentative: string };

/** Semantic kind of "working" phase, used to localize the spinner label. */
export type StreamWorkKind =
  | "transcribing"
  | "polishing";

/**
 * The user's choice of online transcription, as the voice settings store it.
 * It holds no key: the keys stay in `post_process_api_keys`.
 */
export type SttChoice = {
  provider: SttProvider;
  /** `None` or blank: the provider's default model. */
  model?: string | null;
  /**
   * Custom server only, e.g. `http://localhost:8000/v1`. A full
   * `.../audio/transcriptions` URL works too.
   */
  base_url?: string | null;
};

/** Online transcription services korva knows. */
export type SttProvider =
  | "openai"
  | "groq"
  /** Any server with an OpenAI-compatible `/audio/transcriptions` route. */
  | "custom";

export type TestTranslation = {
  text: string;
  source_lang: string | null;
  target_lang: string;
  provider: string | null;
  model: string | null;
  first_token_ms: number | null;
  total_ms: number;
};

export type Theme =
  | "system"
  | "light"
  | "dark";

/** A conversation's tone, as the settings show it. */
export type ToneInfo = {
  register: Register;
  address: Address | null;
  /** Language the form of address belongs to (`fr`: tu/vous). */
  language: string;
  source: ToneSource;
};

/** How a conversation's tone was learned. */
export type ToneSource =
  /** Deduced from the conversation's messages (`tone::infer`). */
  | "detected"
  /** Picked by the user. Deduction never overrides it. */
  | "chosen";

export type TranscribeAcceleratorSetting =
  | "auto"
  | "cpu"
  | "gpu";

/** Emitted when a dictation finishes (not on cancel); onboarding uses it to measure speed. */
export type TranscriptionCompleteEvent = { outcome: TranscriptionOutcome; audio_seconds: number; wait_seconds: number };

/** A background transcription of one History entry. */
export type TranscriptionJob = { entry_id: number; status: TranscriptionJobStatus };

export type TranscriptionJobStatus =
  /** Waiting behind another job. */
  | { state: "queued" }
  /** `percent` of the audio is transcribed. */
  | { state: "running"; percent: number }
  /** The entry has its new text, or the job was cancelled. */
  | { state: "finished" }
  | { state: "failed"; error: string };

/** How the speak shortcut transcribes what the user says. */
export type TranscriptionMode =
  | "local"
  | "online"
  | "auto";

/** How a dictation ended. */
export type TranscriptionOutcome =
  /** The text was typed. */
  | "typed"
  /** Nothing was heard, so nothing was typed. */
  | "empty"
  /** The microphone sent only digital silence (e.g. muted). */
  | "silent"
  /** Transcribing or pasting failed. */
  | "failed";

/** Which engine the speak shortcut transcribes with. */
export type TranscriptionOverview = {
  /** The mode shown as selected (saved, or the default). */
  mode: TranscriptionMode;
  /** A local model is installed. */
  local_ready: boolean;
  /** The online provider (saved, or the default). */
  online: SttChoice;
  /** Whether a key is saved for each provider. Never the key. */
  keys: SavedKeys;
  /** The online provider's default model. */
  default_model: string;
  /** What a take pressed now would use: `local`, `online`, or `none`. */
  uses: string;
  /**
   * Why online transcription can't run with this setup, as a
   * `SttError::code()` (`missing_api_key`, `missing_endpoint`), if so.
   */
  online_problem: string | null;
};

export type TypingTool =
  | "auto"
  | "wtype"
  | "kwtype"
  | "dotool"
  | "ydotool"
  | "xdotool";

export type VadBackend =
  | "silero"
  | "compact";

/** A voice model as korva's settings and welcome screen show it. */
export type VoiceModel = {
  id: string;
  name: string;
  size_mb: number;
  is_downloaded: boolean;
  is_downloading: boolean;
  /** The model transcribes the spoken language. */
  knows_language: boolean;
  /** The spoken language is forced (else the model detects it). */
  forced_language: boolean;
};

export type VoiceOverview = {
  /** Saved spoken language; `None` = the user's language. */
  spoken_language: string | null;
  /** The language actually spoken (saved or the user's). */
  effective_spoken_language: string;
  /** The model selected for transcription, if any. */
  current: VoiceModel | null;
  /**
   * The model korva proposes for the spoken language, if the catalog has
   * one that knows it.
   */
  recommended: VoiceModel | null;
  /** Local or online transcription. */
  transcription: TranscriptionOverview;
};

export type WindowsMicrophonePermissionStatus = {
  supported: boolean;
  overall_access: PermissionAccess;
  device_access: PermissionAccess;
  app_access: PermissionAccess;
  desktop_app_access: PermissionAccess;
};
