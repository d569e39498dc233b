// The voice overview as the pages show it: read on mount, and again whenever
// the core says the memory, the models or a download changed. A failed read
// keeps what was shown.
import { useCallback, useEffect, useRef, useState } from "react";
import type { VoiceOverview } from "../../bindings";
import { appEvents, type Unlisten } from "../../bindings/runtime";
import { korvaApi, MEMORY_CHANGED_EVENT } from "../../korva/languages";

/** The events after which the voice overview is read again. */
export const VOICE_RELOAD_EVENTS = [
  MEMORY_CHANGED_EVENT,
  "model-download-complete",
  "model-download-failed",
  "model-download-cancelled",
  "model-deleted",
  "models-updated",
  "model-state-changed",
] as const;

export interface VoiceData {
  /** Null until the first read succeeds. */
  voice: VoiceOverview | null;
  reload: () => Promise<void>;
}

export function useVoiceOverview(): VoiceData {
  const [voice, setVoice] = useState<VoiceOverview | null>(null);
  const mounted = useRef(true);

  const reload = useCallback(async () => {
    try {
      const next = await korvaApi.getVoice();
      if (mounted.current) setVoice(next);
    } catch (e) {
      console.error("korva: failed to load the voice settings", e);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    const stops: Unlisten[] = [];
    let gone = false;
    void reload();
    for (const name of VOICE_RELOAD_EVENTS)
      void appEvents.listen(name, () => void reload()).then(
        (stop) => (gone ? stop() : stops.push(stop)),
        (e) => console.error("korva: failed to follow " + name, e),
      );
    return () => {
      gone = true;
      mounted.current = false;
      for (const stop of stops.splice(0)) stop();
    };
  }, [reload]);

  return { voice, reload };
}
