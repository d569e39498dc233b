// Typed uses of the generated bindings, checked by tsc (tsconfig.bindings.json)
// and never run. Each @ts-expect-error line must stay an error: tsc fails on a
// directive that no longer has an error to excuse, so a wrapper that loosened
// its types is caught here.
import { commands, events } from "../../src/bindings";
import type {
  LanguageStatus,
  ModelSource,
  ModelUnloadTimeout,
  NoticeCode,
  NoticesChanged,
  Result,
  StreamPhaseEvent,
} from "../../src/bindings";

// True only when A and B are the same type (not merely assignable).
type Equal<A, B> = (<T>() => T extends A ? 1 : 2) extends <T>() => T extends B ? 1 : 2 ? true : false;
function same<A, B>(check: Equal<A, B>): void {
  void check;
}

// Result handling per form: fallible, value, none.
same<ReturnType<typeof commands.isLaptop>, Promise<Result<boolean, string>>>(true);
same<ReturnType<typeof commands.isPortable>, Promise<boolean>>(true);
same<ReturnType<typeof commands.dismissOverlayNotice>, Promise<void>>(true);
same<ReturnType<typeof commands.dismissNotice>, Promise<void>>(true);
same<ReturnType<typeof commands.changeExternalScriptPathSetting>, Promise<Result<null, string>>>(true);
same<ReturnType<typeof commands.getLanguageStatus>, Promise<LanguageStatus>>(true);

// Positional parameters in descriptor order.
same<Parameters<typeof commands.changePostProcessBaseUrlSetting>, [providerId: string, baseUrl: string]>(true);
same<Parameters<typeof commands.changeBinding>, [id: string, binding: string]>(true);
same<Parameters<typeof commands.getAppSettings>, []>(true);
same<Parameters<typeof commands.changeExternalScriptPathSetting>, [path: string | null]>(true);

// Named types as they travel.
same<
  LanguageStatus,
  | { kind: "selected"; language: string }
  | { kind: "auto" }
  | { kind: "detector_missing"; fallback: string }
  | {
      kind: "auto_unavailable";
      language: string;
      reason: { kind: "one_language" } | { kind: "undetectable"; languages: string[] } | { kind: "no_match" };
    }
>(true);
same<ModelUnloadTimeout, "never" | "immediately" | "min2" | "min5" | "min10" | "min15" | "hour1" | "sec15">(true);
same<
  NoticeCode,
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
  | "SettingsReset"
>(true);
same<
  ModelSource,
  { Url: { url: string; sha256: string | null } } | { HuggingFace: { repo_id: string; revision: string } } | "Local"
>(true);
same<StreamPhaseEvent["kind"], "transcribing" | "polishing" | null | undefined>(true);
same<NoticesChanged["raised"], NoticesChanged["notices"][number] | null>(true);

export async function typedUses(): Promise<void> {
  const settings = await commands.getAppSettings();
  if (settings.status === "ok") {
    const timeout: ModelUnloadTimeout | undefined = settings.data.model_unload_timeout;
    void timeout;
  } else {
    const text: string = settings.error;
    void text;
  }
  await commands.changePostProcessBaseUrlSetting("custom", "http://localhost:8080/v1");
  await commands.changeExternalScriptPathSetting(null);
  await commands.dismissNotice("dictation", "PasteBlockedElevated");

  const stop = await events.noticesChanged.listen((payload) => {
    const first: NoticeCode | undefined = payload.notices[0]?.code;
    void first;
  });
  stop();
  await events.recordingStateEvent.window("main").emit({ phase: "started" });

  // @ts-expect-error a number is not a string argument
  await commands.changePostProcessBaseUrlSetting("custom", 8080);
  // @ts-expect-error the second argument is missing
  await commands.changePostProcessBaseUrlSetting("custom");
  // @ts-expect-error no command of that name
  await commands.changeBaseUrl("custom", "http://localhost:8080/v1");
  // @ts-expect-error not a notice code
  await commands.dismissNotice("dictation", "PasteBlocked");
  // @ts-expect-error a value-form command has no status
  (await commands.isPortable()).status;
  // @ts-expect-error a wrong payload for the event
  await events.recordingStateEvent.emit({ phase: "paused" });
}
