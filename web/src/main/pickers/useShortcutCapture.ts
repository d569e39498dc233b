// Capturing a new shortcut for one binding: through the core's key-recording
// mode when that keyboard implementation is active (the page then sees keys
// the system would otherwise keep), else from the page's own key events with
// every binding suspended so the old shortcut does not fire meanwhile.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../../bindings";
import { appEvents, type Unlisten } from "../../bindings/runtime";
import { useMainStores } from "../stores";
import { isComposing, keyNameFromEvent, MODIFIER_NAMES, type OsType } from "./keys";

/** The core's key-recording event. */
export const RECORDED_KEY_EVENT = "pelto-keys-event";

export interface RecordedKeyEvent {
  modifiers: string[];
  key: string | null;
  is_key_down: boolean;
  hotkey_string: string | null;
}

export type CaptureMode = "none" | "pelto-keys" | "bindings";

export interface ShortcutCapture {
  capturing: boolean;
  /** The keys held so far, as shortcut text. */
  partial: string;
  mode: CaptureMode;
  /** Resolves to whether capturing began. */
  start: () => Promise<boolean>;
  cancel: () => void;
}

export interface ShortcutCaptureOptions {
  onDone?: () => void;
  /** Capture the keys without storing them or touching the core's bindings. */
  inert?: boolean;
  escapeCancels?: boolean;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** The pressed keys with the modifiers first, the order otherwise kept. */
export function orderModifiersFirst(sequence: readonly string[]): string[] {
  return [...sequence.filter((k) => MODIFIER_NAMES.has(k)), ...sequence.filter((k) => !MODIFIER_NAMES.has(k))];
}

export function useShortcutCapture(bindingId: string, osType: OsType, options: ShortcutCaptureOptions = {}): ShortcutCapture {
  const { inert = false, escapeCancels = false } = options;
  const { t } = useTranslation();
  const { settings, notify } = useMainStores();
  const [capturing, setCapturing] = useState(false);
  const [partial, setPartial] = useState("");
  const [mode, setMode] = useState<CaptureMode>("none");

  // The event handlers read these synchronously; the state above is for rendering.
  const live = useRef({
    capturing: false,
    committed: false,
    mode: "none" as CaptureMode,
    held: new Set<string>(),
    sequence: [] as string[],
    full: null as string | null,
    modifiers: null as string | null,
    unlisten: null as Unlisten | null,
  });
  const latest = useRef({ bindingId, osType, inert, escapeCancels, onDone: options.onDone, t });
  latest.current = { bindingId, osType, inert, escapeCancels, onDone: options.onDone, t };

  const endMode = useCallback(() => {
    const s = live.current;
    const ended = s.mode;
    s.mode = "none";
    s.unlisten?.();
    s.unlisten = null;
    if (ended === "pelto-keys")
      void commands.stopPeltoKeysRecording().then(
        (r) => r.status === "error" && console.error("Failed to stop key recording:", r.error),
        (e) => console.error("Failed to stop key recording:", e),
      );
    else if (ended === "bindings")
      void commands.resumeAllBindings().then(
        (r) => r.status === "error" && console.error("Failed to resume bindings:", r.error),
        (e) => console.error("Failed to resume bindings:", e),
      );
  }, []);

  const finish = useCallback(() => {
    const s = live.current;
    s.capturing = false;
    s.held.clear();
    s.sequence = [];
    setCapturing(false);
    setPartial("");
    endMode();
    setMode("none");
    latest.current.onDone?.();
  }, [endMode]);

  const commit = useCallback(
    async (shortcut: string) => {
      const s = live.current;
      if (s.committed || !s.capturing) return;
      s.committed = true;
      const { inert, bindingId, t } = latest.current;
      if (!inert) {
        try {
          await settings.getState().updateBinding(bindingId, shortcut);
        } catch (e) {
          console.error("Failed to change binding:", e);
          notify({ title: t("settings.general.shortcut.errors.set", { error: errorText(e) }), level: "error" });
        }
      }
      finish();
    },
    [settings, notify, finish],
  );

  const onRecordedKey = useCallback(
    (event: RecordedKeyEvent) => {
      const s = live.current;
      if (s.committed || !s.capturing) return;
      if (event.is_key_down) {
        if (!event.hotkey_string) return;
        setPartial(event.hotkey_string);
        if (event.key) s.full = event.hotkey_string;
        else s.modifiers = event.hotkey_string;
        return;
      }
      if (event.key) {
        const shortcut = s.full ?? event.hotkey_string;
        if (shortcut) void commit(shortcut);
      } else if (event.modifiers.length === 0 && s.full === null && s.modifiers !== null) {
        void commit(s.modifiers);
      }
    },
    [commit],
  );

  const start = useCallback(async (): Promise<boolean> => {
    const s = live.current;
    if (s.mode !== "none" || s.capturing) return false;
    const { inert, bindingId, t } = latest.current;
    const recording = !inert && settings.getState().settings?.keyboard_implementation === "pelto_keys";
    s.committed = false;
    s.full = null;
    s.modifiers = null;
    s.held.clear();
    s.sequence = [];
    if (recording) {
      // Listening first: the first key may come as soon as recording starts.
      const unlisten = await appEvents.listen<RecordedKeyEvent>(RECORDED_KEY_EVENT, onRecordedKey);
      let error: string | null = null;
      try {
        const result = await commands.startPeltoKeysRecording(bindingId);
        if (result.status === "error") error = result.error;
      } catch (e) {
        error = errorText(e);
      }
      if (error !== null) {
        unlisten();
        notify({
          title: error.includes("secure-input-active")
            ? "Can't record shortcuts right now — macOS Secure Input is blocking key events. Resolve the Secure Input warning first."
            : t("settings.general.shortcut.errors.set", { error }),
          level: "error",
        });
        return false;
      }
      s.unlisten = unlisten;
      s.mode = "pelto-keys";
    } else if (!inert) {
      try {
        const result = await commands.suspendAllBindings();
        if (result.status === "error") console.error("Failed to suspend bindings:", result.error);
      } catch (e) {
        console.error("Failed to suspend bindings:", e);
      }
      s.mode = "bindings";
    }
    setMode(s.mode);
    s.capturing = true;
    setPartial("");
    setCapturing(true);
    return true;
  }, [settings, notify, onRecordedKey]);

  const cancel = useCallback(() => {
    if (live.current.capturing) finish();
  }, [finish]);

  // Keys in the page while capturing: Escape may cancel; in-page capture
  // collects the keys until every one is released. The listeners go in as the
  // capture is committed, before "Press keys..." can be painted: an effect
  // after the paint left a moment (long on a loaded machine) in which the
  // keys of a person who saw the text were lost.
  useLayoutEffect(() => {
    if (!capturing) return;
    const inPage = mode !== "pelto-keys";
    const onDown = (e: KeyboardEvent) => {
      if (isComposing(e)) return;
      const { escapeCancels, osType } = latest.current;
      if (escapeCancels && e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        cancel();
        return;
      }
      if (!inPage) return;
      e.preventDefault();
      const s = live.current;
      if (s.committed) return;
      const name = keyNameFromEvent(e, osType);
      s.held.add(name);
      if (!s.sequence.includes(name)) {
        s.sequence = [...s.sequence, name];
        setPartial(s.sequence.join("+"));
      }
    };
    const onUp = (e: KeyboardEvent) => {
      if (!inPage || isComposing(e)) return;
      const s = live.current;
      if (s.committed) return;
      s.held.delete(keyNameFromEvent(e, latest.current.osType));
      if (s.held.size === 0 && s.sequence.length > 0) void commit(orderModifiersFirst(s.sequence).join("+"));
    };
    window.addEventListener("keydown", onDown, true);
    window.addEventListener("keyup", onUp, true);
    return () => {
      window.removeEventListener("keydown", onDown, true);
      window.removeEventListener("keyup", onUp, true);
    };
  }, [capturing, mode, cancel, commit]);

  // Leaving while capturing releases the recording or the suspended bindings.
  useEffect(() => () => endMode(), [endMode]);

  return { capturing, partial, mode, start, cancel };
}
