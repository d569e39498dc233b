// Interim: the voice data loader, until the voice group lands. Loads the
// voice overview on mount and again on every event that can change it.
import { useCallback, useEffect, useState } from "react";
import type { VoiceOverview } from "../../bindings";
import { appEvents } from "../../bindings/runtime";
import { MEMORY_CHANGED_EVENT, korvaApi } from "../../korva/languages";

const RELOAD_EVENTS = [
  MEMORY_CHANGED_EVENT,
  "model-download-complete",
  "model-download-failed",
  "model-download-cancelled",
  "model-deleted",
  "models-updated",
  "model-state-changed",
];

export function useVoiceOverview(): { voice: VoiceOverview | null; reload: () => Promise<void> } {
  const [voice, setVoice] = useState<VoiceOverview | null>(null);
  const reload = useCallback(async () => {
    try {
      setVoice(await korvaApi.getVoice());
    } catch (e) {
      console.error("korva: failed to load the voice settings", e);
    }
  }, []);
  useEffect(() => {
    let gone = false;
    const stops: (() => void)[] = [];
    void reload();
    for (const event of RELOAD_EVENTS)
      void appEvents
        .listen(event, () => void reload())
        .then((stop) => (gone ? stop() : stops.push(stop)))
        .catch((e) => console.warn("Failed to listen to " + event + ":", e));
    return () => {
      gone = true;
      for (const stop of stops) stop();
    };
  }, [reload]);
  return { voice, reload };
}
