// The footer's model selector: a few words on what the speech model is doing,
// a list of the downloaded models that opens upwards, the download progress
// beside it, and the switch to a model whose download has just completed.
import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import type { TFunction } from "i18next";
import { useStore } from "zustand";
import { commands, type ModelInfo } from "../../bindings";
import { appEvents } from "../../bindings/runtime";
import { BYTES_PER_MB, cx, modelDisplayDescription, modelDisplayName, Tooltip, useOutsidePointer } from "../components";
import { useHasActiveJobs, useMainStores } from "../stores";
import { hasActiveJobs, LANGUAGE_DETECTOR_ID, type ModelState } from "../stores/models";

export type ModelStatus = "ready" | "loading" | "error" | "unloaded" | "none";
type Dot = ModelStatus | "verifying" | "downloading";

/** The core's "model-state-changed" payload. */
interface ModelStateEvent {
  event_type: string;
  model_id?: string | null;
  model_name?: string | null;
  error?: string | null;
}

/** Milliseconds the selector waits after a completed download before switching to it. */
export const AUTO_SWITCH_DELAY_MS = 500;

const clampPercent = (value: number) => Math.min(100, Math.max(0, Number.isFinite(value) ? value : 0));

export interface StatusInput {
  status: ModelStatus;
  error: string | null;
  shownId: string;
  models: ModelInfo[];
  downloadProgress: ModelState["downloadProgress"];
  verifyingModels: ModelState["verifyingModels"];
}

/** The status text and dot, first rule that applies: verifying, downloading, then the status. */
export function modelStatusText(t: TFunction, input: StatusInput): { text: string; dot: Dot } {
  const verifying = Object.keys(input.verifyingModels);
  if (verifying.length > 0) {
    const one = verifying.length === 1 ? input.models.find((m) => m.id === verifying[0]) : undefined;
    return {
      dot: "verifying",
      text: one ? t("modelSelector.verifying", { modelName: modelDisplayName(t, one) }) : t("modelSelector.verifyingGeneric"),
    };
  }
  const downloads = Object.values(input.downloadProgress);
  if (downloads.length === 1)
    return {
      dot: "downloading",
      text: t("modelSelector.downloading", { percentage: Math.round(clampPercent(downloads[0].percentage)) }),
    };
  if (downloads.length > 1) return { dot: "downloading", text: t("modelSelector.downloadingMultiple", { count: downloads.length }) };
  const shown = input.models.find((m) => m.id === input.shownId);
  const name = shown ? modelDisplayName(t, shown) : null;
  switch (input.status) {
    case "ready":
      return { dot: "ready", text: name ?? t("modelSelector.modelReady") };
    case "loading":
      return { dot: "loading", text: name ? t("modelSelector.loading", { modelName: name }) : t("modelSelector.loadingGeneric") };
    case "error":
      return { dot: "error", text: input.error ?? t("modelSelector.modelError") };
    case "unloaded":
      return { dot: "unloaded", text: name ?? t("modelSelector.modelUnloaded") };
    case "none":
      return { dot: "none", text: t("modelSelector.noModelDownloadRequired") };
  }
}

const DOT_LOOK: Record<Dot, string> = {
  ready: "bg-moss",
  loading: "bg-warning animate-pulse",
  downloading: "bg-logo-primary animate-pulse",
  verifying: "bg-background-ui animate-pulse",
  error: "bg-error",
  unloaded: "bg-mid-gray",
  none: "bg-error",
};

export interface ProgressEntry {
  id: string;
  percentage: number;
  label?: string;
  speed?: number;
}

/** One pill with the percentage (and speed), or one small bar per entry and their count. */
export function ProgressBars({
  entries,
  size = "medium",
  showSpeed = false,
}: {
  entries: ProgressEntry[];
  size?: "medium" | "large";
  showSpeed?: boolean;
}) {
  if (entries.length === 0) return null;
  const bar = (percentage: number, className: string) => (
    <span className={cx("inline-block rounded-full bg-line overflow-hidden", className)}>
      <span className="block h-full rounded-full bg-logo-primary" style={{ width: clampPercent(percentage) + "%" }} />
    </span>
  );
  if (entries.length === 1) {
    const [entry] = entries;
    return (
      <span className="inline-flex items-center gap-2" data-progress="one">
        {bar(entry.percentage, size === "large" ? "w-[6rem] h-[0.5rem]" : "w-[5rem] h-[0.375rem]")}
        {showSpeed && (
          <span className="text-xs text-ink-2 tabular-nums whitespace-nowrap" data-progress-speed="">
            {entry.speed ? entry.speed.toFixed(1) + "MB/s" : "Downloading..."}
          </span>
        )}
      </span>
    );
  }
  return (
    <span className="inline-flex items-center gap-1" data-progress="many">
      {entries.map((entry) => (
        <Tooltip key={entry.id} text={entry.label ?? Math.round(clampPercent(entry.percentage)) + "%"}>
          {bar(entry.percentage, "w-[0.75rem] h-[0.375rem]")}
        </Tooltip>
      ))}
      <span className="text-xs text-ink-2 whitespace-nowrap">{entries.length + " downloading..."}</span>
    </span>
  );
}

export function ModelDropdown({
  models,
  currentId,
  locked,
  onSelect,
}: {
  models: ModelInfo[];
  currentId: string;
  locked: boolean;
  onSelect: (id: string) => void;
}) {
  const { t } = useTranslation();
  const downloaded = models.filter((m) => m.is_downloaded);
  const choose = (id: string) => {
    if (!locked) onSelect(id);
  };
  const onKey = (e: ReactKeyboardEvent, id: string) => {
    if (e.key !== "Enter" && e.key !== " ") return;
    e.preventDefault();
    choose(id);
  };
  return (
    <div
      role="listbox"
      aria-label={t("settings.models.title")}
      className="absolute bottom-full mb-2 start-0 z-50 w-[16rem] max-h-[60vh] overflow-y-auto rounded-lg border border-line bg-background shadow-lg py-1"
    >
      {locked && <div className="px-3 py-2 text-xs text-ink-2 border-b border-line">{t("modelSelector.lockedWhileTranscribing")}</div>}
      {downloaded.length === 0 ? (
        <div className="px-3 py-2 text-sm text-ink-3">{t("modelSelector.noModelsAvailable")}</div>
      ) : (
        downloaded.map((model) => {
          const active = model.id === currentId;
          return (
            <div
              key={model.id}
              role="option"
              aria-selected={active}
              aria-disabled={locked || undefined}
              tabIndex={locked ? -1 : 0}
              data-model={model.id}
              onClick={() => choose(model.id)}
              onKeyDown={(e) => onKey(e, model.id)}
              className={cx(
                "px-3 py-1.5 flex items-start gap-2 text-sm outline-none",
                locked ? "opacity-50 cursor-not-allowed" : "cursor-pointer hover:bg-wash focus-visible:bg-wash",
                active && "text-logo-primary",
              )}
            >
              <span className="flex-1 min-w-0">
                <span className="flex items-center gap-1.5 flex-wrap">
                  <span className="font-medium">{modelDisplayName(t, model)}</span>
                  {model.is_custom && <span className="text-[10px] uppercase tracking-wide text-ink-3">{t("modelSelector.custom")}</span>}
                  {model.supports_streaming && (
                    <span className="text-[10px] uppercase tracking-wide text-ink-3">{t("modelSelector.streaming")}</span>
                  )}
                </span>
                <span className="block text-xs italic text-ink-2">{modelDisplayDescription(t, model)}</span>
              </span>
              {active && <span className="text-xs font-medium">{t("modelSelector.active")}</span>}
            </div>
          );
        })
      )}
    </div>
  );
}

export function ModelSelector({ onError }: { onError?: (message: string) => void } = {}) {
  const { t } = useTranslation();
  const stores = useMainStores();
  const models = useStore(stores.models, (s: ModelState) => s.models);
  const currentModel = useStore(stores.models, (s: ModelState) => s.currentModel);
  const downloadProgress = useStore(stores.models, (s: ModelState) => s.downloadProgress);
  const verifyingModels = useStore(stores.models, (s: ModelState) => s.verifyingModels);
  const busy = useHasActiveJobs();
  const [status, setStatus] = useState<ModelStatus>("unloaded");
  const [error, setError] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  const [pending, setPending] = useState<string | null>(null);
  const root = useRef<HTMLDivElement>(null);
  useOutsidePointer(open, root, () => setOpen(false));

  useEffect(() => {
    if (currentModel === "") {
      setStatus("none");
      return;
    }
    let gone = false;
    commands.getTranscriptionModelStatus().then(
      (result) => {
        if (gone || result.status !== "ok") return;
        setStatus(result.data === currentModel ? "ready" : "unloaded");
      },
      () => {
        if (gone) return;
        setStatus("error");
        setError("Failed to check model status");
      },
    );
    return () => {
      gone = true;
    };
  }, [currentModel]);

  useEffect(() => {
    let gone = false;
    const stops: (() => void)[] = [];
    const keep = (stop: () => void) => (gone ? stop() : stops.push(stop));
    const timers = new Set<ReturnType<typeof setTimeout>>();

    void appEvents
      .listen<ModelStateEvent>("model-state-changed", (event) => {
        switch (event.event_type) {
          case "loading_started":
            setStatus("loading");
            setError(null);
            break;
          case "loading_completed":
            setStatus("ready");
            setError(null);
            setPending(null);
            break;
          case "loading_failed":
            setStatus("error");
            setError(event.error || "Failed to load model");
            setPending(null);
            break;
          case "unloaded":
            setStatus("unloaded");
            setError(null);
            break;
        }
      })
      .then(keep);

    void appEvents
      .listen<string>("model-download-complete", (id) => {
        if (id === LANGUAGE_DETECTOR_ID) return;
        const timer = setTimeout(async () => {
          timers.delete(timer);
          try {
            if (await commands.isRecording()) return;
            if (hasActiveJobs(stores.jobs.getState())) return;
            if (gone) return;
            setPending(id);
            setError(null);
            setOpen(false);
            if (!(await stores.models.getState().selectModel(id))) setPending(null);
          } catch {
            // A switch that cannot happen now leaves the current model in place.
          }
        }, AUTO_SWITCH_DELAY_MS);
        timers.add(timer);
      })
      .then(keep);

    return () => {
      gone = true;
      stops.forEach((stop) => stop());
      timers.forEach((timer) => clearTimeout(timer));
    };
  }, [stores]);

  const switchTo = async (id: string) => {
    setPending(id);
    setError(null);
    setOpen(false);
    if (!(await stores.models.getState().selectModel(id))) {
      setPending(null);
      setStatus("error");
      setError("Failed to switch model");
      onError?.("Failed to switch model");
    }
  };

  const { text, dot } = modelStatusText(t, {
    status,
    error,
    shownId: pending ?? currentModel,
    models,
    downloadProgress,
    verifyingModels,
  });
  const downloads = Object.values(downloadProgress);

  return (
    <div ref={root} className="relative inline-flex items-center gap-2" data-model-selector="">
      <Tooltip text={"Model status: " + text}>
        <button
          type="button"
          aria-expanded={open}
          aria-haspopup="listbox"
          onClick={() => setOpen(!open)}
          className="inline-flex items-center gap-1.5 px-1.5 py-0.5 rounded-md text-xs hover:bg-wash"
        >
          <span
            data-dot={dot}
            className={cx(
              "w-[8px] h-[8px] rounded-full shrink-0",
              DOT_LOOK[dot],
              dot === "ready" && busy && "animate-pulse",
              "motion-reduce:animate-none",
            )}
          />
          <span className="max-w-[7rem] truncate" data-status-text="">
            {text}
          </span>
          <svg
            width="10"
            height="10"
            viewBox="0 0 12 12"
            aria-hidden="true"
            focusable="false"
            className={cx("transition-transform", open && "rotate-180")}
          >
            <path d="M3 7.5 L6 4.5 L9 7.5" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
          </svg>
        </button>
      </Tooltip>
      {open && <ModelDropdown models={models} currentId={currentModel} locked={busy} onSelect={(id) => void switchTo(id)} />}
      <ProgressBars
        entries={downloads.map((d) => ({
          id: d.model_id,
          percentage: d.percentage,
          speed: d.bytes_per_sec !== undefined && d.bytes_per_sec !== null ? d.bytes_per_sec / BYTES_PER_MB : undefined,
        }))}
        showSpeed={downloads.length === 1}
      />
    </div>
  );
}
