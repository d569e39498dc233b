// Ctrl+Shift+D (or the platform's Meta+Shift+D) turns debug mode over, on
// every screen of the main window.
import { useEffect } from "react";
import type { SettingsStore } from "../stores/settings";

export function isDebugShortcut(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey">): boolean {
  return (e.ctrlKey || e.metaKey) && e.shiftKey && e.key.toLowerCase() === "d";
}

export function useDebugShortcut(settings: SettingsStore): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!isDebugShortcut(e)) return;
      e.preventDefault();
      const state = settings.getState();
      void state.updateSetting("debug_mode", !(state.settings?.debug_mode === true));
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [settings]);
}
