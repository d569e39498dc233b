// Whether korva may use the microphone, and asking for it. Windows keeps the
// answer in its privacy settings, which only the person can change: Allow
// opens that page, then the answer is polled every second and checked again
// whenever the window gets the focus back. Elsewhere the core reports the check
// as not supported, which counts as allowed.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../../bindings";
import { onFocusChanged } from "../../shell/services";
import { useMainStores } from "../stores";

export type PermissionStatus = "checking" | "needed" | "waiting" | "granted";

export interface PermissionsCheck {
  platform: "windows";
  microphone: PermissionStatus;
  accessibility: PermissionStatus;
  /** Neither status is still "checking". */
  checked: boolean;
  /** A permission was missing at the first check. */
  needed: boolean;
  allGranted: boolean;
  /** The person pressed Allow once. */
  microphoneAsked: boolean;
  requestMicrophone: () => Promise<void>;
  requestAccessibility: () => Promise<void>;
}

export const POLL_INTERVAL_MS = 1000;
export const RECHECK_AFTER_MS = 15000;
const POLL_FAILURE_LIMIT = 3;

/** Throws when the core cannot answer. */
async function microphoneAllowed(): Promise<boolean> {
  const status = await commands.getWindowsMicrophonePermissionStatus();
  return !status.supported || status.overall_access !== "denied";
}

export function usePermissions(preview: boolean): PermissionsCheck {
  const { t } = useTranslation();
  const { settings, notify } = useMainStores();
  const [microphone, setMicrophone] = useState<PermissionStatus>(preview ? "needed" : "checking");
  const [needed, setNeeded] = useState(preview);
  const [microphoneAsked, setAsked] = useState(false);

  const status = useRef(microphone);
  const poll = useRef<ReturnType<typeof setInterval> | null>(null);
  const recheckTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const failures = useRef(0);
  const alive = useRef(true);

  const setStatus = useCallback((next: PermissionStatus) => {
    status.current = next;
    if (alive.current) setMicrophone(next);
  }, []);

  const refreshDevices = useCallback(() => {
    void settings.getState().refreshAudioDevices();
    void settings.getState().refreshOutputDevices();
  }, [settings]);

  const stopPolling = useCallback(() => {
    if (poll.current !== null) clearInterval(poll.current);
    poll.current = null;
  }, []);

  const granted = useCallback(() => {
    stopPolling();
    if (status.current === "granted") return;
    setStatus("granted");
    refreshDevices();
  }, [refreshDevices, setStatus, stopPolling]);

  const startPolling = useCallback(() => {
    if (poll.current !== null) return;
    failures.current = 0;
    poll.current = setInterval(() => {
      void (async () => {
        try {
          const allowed = await microphoneAllowed();
          failures.current = 0;
          if (allowed && poll.current !== null) granted();
        } catch (e) {
          console.error("Error checking permissions:", e);
          failures.current += 1;
          if (failures.current >= POLL_FAILURE_LIMIT && poll.current !== null) {
            stopPolling();
            notify({ title: t("onboarding.permissions.errors.checkFailed"), level: "error" });
          }
        }
      })();
    }, POLL_INTERVAL_MS);
  }, [granted, notify, stopPolling, t]);

  const recheck = useCallback(async () => {
    if (status.current !== "waiting") return;
    try {
      const allowed = await microphoneAllowed();
      if (status.current !== "waiting") return;
      if (allowed) granted();
      else setStatus("needed");
    } catch (e) {
      console.error("Failed to recheck permissions:", e);
    }
  }, [granted, setStatus]);

  // The first check, and the timers' end with the screen.
  useEffect(() => {
    alive.current = true;
    if (preview) {
      setStatus("needed");
      setNeeded(true);
    } else {
      void (async () => {
        try {
          if (await microphoneAllowed()) {
            setStatus("granted");
            refreshDevices();
          } else {
            setStatus("needed");
            if (alive.current) setNeeded(true);
          }
        } catch (e) {
          console.warn("Failed to check Windows microphone permissions:", e);
          setStatus("granted");
          refreshDevices();
        }
      })();
    }
    return () => {
      alive.current = false;
      stopPolling();
      if (recheckTimer.current !== null) clearTimeout(recheckTimer.current);
      recheckTimer.current = null;
    };
  }, [preview, refreshDevices, setStatus, stopPolling]);

  // Coming back from the settings page: look again.
  useEffect(() => {
    if (preview) return;
    return onFocusChanged((focused) => {
      if (focused) void recheck();
    });
  }, [preview, recheck]);

  const requestMicrophone = useCallback(async () => {
    if (preview) return;
    let error: unknown = null;
    try {
      const result = await commands.openMicrophonePrivacySettings();
      if (result.status === "error") error = result.error;
    } catch (e) {
      error = e;
    }
    if (error !== null) {
      console.error("Failed to request microphone permission:", error);
      notify({ title: t("onboarding.permissions.errors.requestFailed"), level: "error" });
      return;
    }
    if (!alive.current) return;
    setAsked(true);
    setStatus("waiting");
    startPolling();
    if (recheckTimer.current !== null) clearTimeout(recheckTimer.current);
    recheckTimer.current = setTimeout(() => {
      recheckTimer.current = null;
      if (typeof document === "undefined" || document.hasFocus()) void recheck();
    }, RECHECK_AFTER_MS);
  }, [notify, preview, recheck, setStatus, startPolling, t]);

  const requestAccessibility = useCallback(async () => {}, []);

  return {
    platform: "windows",
    microphone,
    accessibility: "granted",
    checked: microphone !== "checking",
    needed,
    allGranted: microphone === "granted",
    microphoneAsked,
    requestMicrophone,
    requestAccessibility,
  };
}
