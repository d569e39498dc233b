// The texts of each notice code (a title key and, for most, an explanation)
// and the notice icon, shared by the main window's notices panel and the
// overlay. An explanation is chosen when it is shown, with the page's
// translate function: the microphone refusal explains itself per platform.
import type { TFunction } from "i18next";
import type { NoticeCode } from "../../bindings";
import { osPlatform } from "../../shell/services";

export interface NoticeTexts {
  /** The interface text key of the notice's title. */
  titleKey: string;
  /** The explanation, when the code has one; some depend on the notice's detail. */
  explanation?: (t: TFunction, detail?: string | null) => string;
  /** Details that name a reason the explanation words already: never shown as they are. */
  reasonDetails?: readonly string[];
}

const explained = (key: string) => (t: TFunction) => t(key);

/** The post-processing warning's detail when nothing was tried because no prompt is selected. */
export const NO_PROMPT_SELECTED = "no_prompt_selected";

/** The no-microphone error's detail when no sound server answered at the start: there is no device to find. */
export const NO_SOUND_SERVER = "no_sound_server";

/** Its detail when a sound server answers without any microphone: the explanation says just that. */
export const NO_INPUT_DEVICE = "no_input_device";

/**
 * The settings reset's detail when no file was kept: the history limit or
 * retention period was not in the settings as read (missing, or unreadable).
 */
export const RETENTION_NOT_READ = "retention_not_read";

export const NOTICE_TEXTS: Readonly<Record<NoticeCode, NoticeTexts>> = {
  TranscriptionFailed: { titleKey: "errors.transcriptionFailedTitle" },
  PasteFailed: { titleKey: "errors.pasteFailedTitle", explanation: explained("errors.pasteFailed") },
  PasteBlockedElevated: {
    titleKey: "errors.pasteBlockedElevatedTitle",
    explanation: explained("errors.pasteBlockedElevated"),
  },
  NoMicrophone: {
    titleKey: "errors.noInputDeviceTitle",
    explanation: (t, detail) => t(detail === NO_SOUND_SERVER ? "errors.noSoundServer" : "errors.noInputDevice"),
    reasonDetails: [NO_SOUND_SERVER, NO_INPUT_DEVICE],
  },
  MicrophoneSilent: { titleKey: "errors.microphoneSilentTitle", explanation: explained("errors.microphoneSilent") },
  MicPermissionDenied: {
    titleKey: "errors.micPermissionDeniedTitle",
    explanation: (t) => micPermissionExplanation(t, osPlatform()),
  },
  RecordingFailed: { titleKey: "errors.recordingFailedTitle" },
  ModelLoadFailed: {
    titleKey: "errors.modelLoadFailedTitle",
    explanation: (t, detail) =>
      t(isModelsFolderProblem(detail) ? "errors.modelsFolderUnreadable" : "errors.modelLoadFailed"),
  },
  NoModelSelected: { titleKey: "errors.noModelSelectedTitle", explanation: explained("errors.noModelSelected") },
  PostProcessFailed: {
    titleKey: "errors.postProcessFailedTitle",
    explanation: (t, detail) =>
      t(detail === NO_PROMPT_SELECTED ? "errors.postProcessNoPrompt" : "errors.postProcessFailed"),
    reasonDetails: [NO_PROMPT_SELECTED],
  },
  FileTranscriptionFailed: { titleKey: "errors.fileTranscriptionFailedTitle" },
  FilePostProcessFailed: {
    titleKey: "errors.filePostProcessFailedTitle",
    explanation: explained("errors.filePostProcessFailed"),
  },
  MicrophoneFallback: {
    titleKey: "errors.microphoneFallbackTitle",
    explanation: explained("errors.microphoneFallback"),
  },
  SettingsReset: {
    titleKey: "errors.settingsResetTitle",
    explanation: (t, detail) =>
      t(detail === RETENTION_NOT_READ ? "errors.settingsResetRetention" : "errors.settingsReset"),
    reasonDetails: [RETENTION_NOT_READ],
  },
};

/**
 * Whether a model load's detail is the models folder's reason ("The models
 * folder … cannot be read: …", as the core words it and gives it alone): then
 * no model loads, whichever is chosen, and trying another one would not help.
 */
export function isModelsFolderProblem(detail: string | null | undefined): boolean {
  return detail != null && /^The models folder .* cannot be read: /s.test(detail);
}

/** The explanation of a refused microphone on `platform`: its own text, else the generic one. */
export function micPermissionExplanation(t: TFunction, platform: string | null): string {
  const generic = t("errors.micPermissionDenied.generic");
  if (!platform) return generic;
  return t(`errors.micPermissionDenied.${platform}`, { defaultValue: generic });
}

/** The detail of a notice as shown: none when it is a reason its explanation already words. */
export function shownDetail(code: string, detail: string | null | undefined): string | null {
  if (detail == null) return null;
  return noticeTextsFor(code)?.reasonDetails?.includes(detail) ? null : detail;
}

/** The texts of a notice code, or undefined for a value outside the table. */
export function noticeTextsFor(code: string): NoticeTexts | undefined {
  return Object.prototype.hasOwnProperty.call(NOTICE_TEXTS, code) ? NOTICE_TEXTS[code as NoticeCode] : undefined;
}

/** A filled circle in the text colour with an exclamation mark in the background colour. */
export function NoticeIcon({ className }: { className?: string }) {
  return (
    <svg viewBox="0 0 16 16" className={className} aria-hidden="true" focusable="false">
      <circle cx="8" cy="8" r="8" fill="currentColor" />
      <path d="M8 4 L8 8.6" stroke="var(--color-background)" strokeWidth="2" strokeLinecap="round" />
      <path d="M8 11.8 L8 11.8" stroke="var(--color-background)" strokeWidth="2.2" strokeLinecap="round" />
    </svg>
  );
}
