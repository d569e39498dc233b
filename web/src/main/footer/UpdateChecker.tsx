// The footer's update control: checks the release server once per run when
// the main screen opens (the core says whether this run's check is still to
// come: the page is loaded anew after its page process ended, and would
// check at every load) and on every "check-for-updates", offers the update,
// downloads and installs it with a progress bar and restarts; a portable
// install is sent to a download page instead. Where the system only keeps the
// verified package (nothing installed, so a restart would bring back this
// version), the person is told where it is and nothing restarts.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../../bindings";
import { listen, openUrl, osInfo, relaunch } from "../../shell";
import { check } from "../../shell/updater";
import { useMainStores, useSettings } from "../stores";
import { ProgressBars } from "./ModelSelector";

/** The product web site: where a portable install gets a new version when the manifest names no installer. */
export const PRODUCT_SITE = "https://korva.example";

const UP_TO_DATE_MS = 3000;

/**
 * The installer address of the release manifest for a portable install: on
 * Windows only, the text `url` of the entry "windows-<arch>-nsis" under
 * `platforms`; in every other case the product site.
 */
export function installerAddress(rawJson: unknown, os: { platform: string; arch: string } | null): string {
  if (!os || os.platform !== "windows") return PRODUCT_SITE;
  if (!rawJson || typeof rawJson !== "object") return PRODUCT_SITE;
  const platforms = (rawJson as Record<string, unknown>).platforms;
  if (!platforms || typeof platforms !== "object" || Array.isArray(platforms)) return PRODUCT_SITE;
  const entry = (platforms as Record<string, unknown>)[`windows-${os.arch}-nsis`];
  if (!entry || typeof entry !== "object") return PRODUCT_SITE;
  const url = (entry as Record<string, unknown>).url;
  return typeof url === "string" ? url : PRODUCT_SITE;
}

function siteHost(address: string): string {
  try {
    return new URL(address).host;
  } catch {
    return address;
  }
}

export function UpdateChecker() {
  const { t } = useTranslation();
  const { settings, isLoading, updateChecksLocked } = useSettings();
  const { notify } = useMainStores();
  const ready = !isLoading && settings !== null && updateChecksLocked !== null;
  const enabled = ready && settings?.update_checks_enabled === true && updateChecksLocked === false;

  const [checking, setChecking] = useState(false);
  const [available, setAvailable] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [progress, setProgress] = useState(0);
  const [upToDate, setUpToDate] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [downloadAddress, setDownloadAddress] = useState(PRODUCT_SITE);

  // What the asynchronous steps read: the latest values, not the ones of the
  // render that started them.
  const enabledRef = useRef(enabled);
  enabledRef.current = enabled;
  const checkingRef = useRef(false);
  const manualRef = useRef(false);
  const upToDateTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const bytes = useRef({ downloaded: 0, total: 0 });

  const stopUpToDateTimer = () => {
    if (upToDateTimer.current !== null) clearTimeout(upToDateTimer.current);
    upToDateTimer.current = null;
  };

  const runCheck = useCallback(async () => {
    if (!enabledRef.current || checkingRef.current) return;
    checkingRef.current = true;
    setChecking(true);
    try {
      const update = await check();
      if (update) {
        setAvailable(true);
        setUpToDate(false);
        setDownloadAddress(installerAddress(update.rawJson, osInfo()));
      } else {
        setAvailable(false);
        if (manualRef.current) {
          setUpToDate(true);
          stopUpToDateTimer();
          upToDateTimer.current = setTimeout(() => {
            upToDateTimer.current = null;
            setUpToDate(false);
          }, UP_TO_DATE_MS);
        }
      }
    } catch (e) {
      console.error("Failed to check for updates:", e);
    } finally {
      checkingRef.current = false;
      setChecking(false);
      manualRef.current = false;
    }
  }, []);

  // The check when checks are on: at opening only on the run's first page (a
  // question that fails checks, as before the core kept count); when they
  // were turned on, at once, and the start's check counts as made.
  const checkWhenEnabled = useCallback(
    async (turnedOn: boolean) => {
      let first = true;
      try {
        first = await commands.takeStartUpdateCheck();
      } catch (e) {
        console.error("Failed to ask whether this run checked for updates:", e);
      }
      if (first || turnedOn) await runCheck();
    },
    [runCheck],
  );

  const manualCheck = useCallback(() => {
    if (!enabledRef.current) return;
    manualRef.current = true;
    void runCheck();
  }, [runCheck]);

  // Whether checks were on at the last settled state; null before the
  // settings arrive.
  const wasEnabled = useRef<boolean | null>(null);

  // Checks once when the page opens with checks on (the run's first page
  // only), whenever the settings or the lock turn checks on, and on every
  // "check-for-updates" while enabled.
  useEffect(() => {
    if (!ready) return;
    const turnedOn = wasEnabled.current === false;
    wasEnabled.current = enabled;
    if (!enabled) {
      stopUpToDateTimer();
      setChecking(false);
      setAvailable(false);
      setUpToDate(false);
      return;
    }
    void checkWhenEnabled(turnedOn);
    let stop: (() => void) | null = null;
    let gone = false;
    listen("check-for-updates", () => manualCheck())
      .then((unlisten) => {
        if (gone) unlisten();
        else stop = unlisten;
      })
      .catch((e) => console.error("Failed to listen for update checks:", e));
    return () => {
      gone = true;
      stop?.();
    };
  }, [ready, enabled, checkWhenEnabled, manualCheck]);

  useEffect(() => stopUpToDateTimer, []);

  const install = async () => {
    if (!enabledRef.current) return;
    try {
      if (await commands.isPortable()) {
        setDialogOpen(true);
        return;
      }
    } catch (e) {
      console.error("Failed to install update:", e);
      return;
    }
    setInstalling(true);
    setProgress(0);
    bytes.current = { downloaded: 0, total: 0 };
    try {
      const update = await check();
      if (!update) {
        console.log("No update available during install attempt");
        return;
      }
      const kept = await update.downloadAndInstall((event) => {
        if (event.event === "Started") {
          bytes.current = { downloaded: 0, total: event.data.contentLength ?? 0 };
        } else if (event.event === "Progress") {
          bytes.current.downloaded += event.data.chunkLength;
          const { downloaded, total } = bytes.current;
          setProgress(total > 0 ? Math.min(100, Math.round((downloaded / total) * 100)) : 0);
        }
      });
      if (kept) {
        console.log("Update kept, not installed:", kept.keptAt);
        notify({
          level: "warning",
          title: t("footer.updateKeptTitle", { version: update.version }),
          detail: t("footer.updateKeptDetail", { path: kept.keptAt }),
          key: "update-kept",
        });
        return;
      }
      await relaunch();
    } catch (e) {
      console.error("Failed to install update:", e);
    } finally {
      setInstalling(false);
      setProgress(0);
      bytes.current = { downloaded: 0, total: 0 };
    }
  };

  let text: string;
  if (!enabled) text = t("footer.updateCheckingDisabled");
  else if (installing) {
    if (progress > 0 && progress < 100) text = t("footer.downloading", { progress: String(progress).padStart(3, " ") });
    else if (progress >= 100) text = t("footer.installing");
    else text = t("footer.preparing");
  } else if (checking) text = t("footer.checkingUpdates");
  else if (upToDate) text = t("footer.upToDate");
  else if (available) text = t("footer.updateAvailableShort");
  else text = t("footer.checkForUpdates");

  const clickable = enabled && !checking && !installing && (available || !upToDate);
  const onClick = () => {
    if (available && !installing) void install();
    else if (!checking && !installing && !available) manualCheck();
  };

  const fromManifest = downloadAddress !== PRODUCT_SITE;
  const host = siteHost(PRODUCT_SITE);

  return (
    <div className="flex items-center gap-2" data-update-checker="">
      {clickable ? (
        <button
          type="button"
          onClick={onClick}
          className={
            available
              ? "text-logo-primary font-medium hover:underline cursor-pointer"
              : "text-text/70 hover:text-text hover:underline cursor-pointer"
          }
        >
          {text}
        </button>
      ) : (
        <span className="text-text/70 whitespace-pre">{text}</span>
      )}
      {installing && (
        <span role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.max(0, Math.min(100, progress))}>
          <ProgressBars entries={[{ id: "update", percentage: progress }]} size="large" />
        </span>
      )}
      {dialogOpen && (
        <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50" role="presentation">
          <div
            role="dialog"
            aria-modal="true"
            aria-labelledby="portable-update-title"
            className="max-w-md rounded-lg bg-background p-5 shadow-xl text-sm space-y-4"
          >
            <h2 id="portable-update-title" className="text-base font-semibold">
              {t("footer.portableUpdateTitle")}
            </h2>
            <p>{fromManifest ? t("footer.portableUpdateMessage") : t("footer.portableUpdateBrowseMessage", { host })}</p>
            <div className="flex justify-end gap-2">
              <button
                type="button"
                className="px-3 py-1.5 rounded-md border border-mid-gray/30 cursor-pointer"
                onClick={() => setDialogOpen(false)}
              >
                {t("common.close")}
              </button>
              <button
                type="button"
                className="px-3 py-1.5 rounded-md bg-background-ui text-white cursor-pointer"
                onClick={() => {
                  openUrl(downloadAddress).catch((e) => console.error("Failed to open the download page:", e));
                  setDialogOpen(false);
                }}
              >
                {fromManifest ? t("footer.portableUpdateButton") : t("footer.portableUpdateBrowseButton", { host })}
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
