// The screen that replaces retired (old-format) speech models by their
// successors: the person picks which to bring over (the model in use is
// picked from the start), the successors download, the one in use is switched
// to its successor, and the retired files are deleted. A retired model whose
// successor the registry does not know stays untouched.
import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useStore } from "zustand";
import { commands, type ModelInfo, type RetiredModel } from "../../bindings";
import { BYTES_PER_MB, CheckCircle, DoneCheck, RingProgress, Spinner, cx, formatSize } from "../components";
import { useMainStores } from "../stores";
import type { ModelState } from "../stores/models";
import { FrameButton, OnboardingShell, ScreenHeader, ScreenMain } from "./frame";
import { formatTimeLeft } from "./ModelStep";

export interface RetiredPair {
  retired: RetiredModel;
  replacement: ModelInfo;
}

type PairStatus = "pending" | "done" | "failed";

/** The registry record downloaded from a hub repository, or undefined. */
function recordOfRepository(registry: ModelInfo[], repo: string): ModelInfo | undefined {
  return registry.find((m) => typeof m.source === "object" && "HuggingFace" in m.source && m.source.HuggingFace.repo_id === repo);
}

/** Each retired model with its successor; those without one in the registry are left out. */
export function retiredPairs(retired: RetiredModel[], registry: ModelInfo[]): RetiredPair[] {
  const pairs: RetiredPair[] = [];
  for (const model of retired) {
    const replacement = recordOfRepository(registry, model.replacement_repo);
    if (replacement) pairs.push({ retired: model, replacement });
  }
  return pairs;
}

export function ModelMigrationScreen({
  inUseModelId,
  onComplete,
  onChooseAnother,
}: {
  inUseModelId: string;
  onComplete: () => void;
  onChooseAnother: () => void;
}) {
  const { t, i18n } = useTranslation();
  const { models: modelsStore, notify } = useMainStores();
  const models = useStore(modelsStore);
  const storeReady = useStore(modelsStore, (s: ModelState) => s.initialized || !s.loading);
  const [retired, setRetired] = useState<RetiredModel[] | null>(null);
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const [phase, setPhase] = useState<"choosing" | "migrating">("choosing");
  const [status, setStatus] = useState<Record<string, PairStatus>>({});
  const finishing = useRef(new Set<string>());
  const completed = useRef(false);

  useEffect(() => {
    if (!storeReady || retired !== null) return;
    let gone = false;
    commands
      .getRetiredModels()
      .then((list) => {
        if (gone) return;
        const sorted = [...list].sort((a, b) => Number(b.id === inUseModelId) - Number(a.id === inUseModelId));
        setRetired(sorted);
        setChosen(new Set(sorted.some((m) => m.id === inUseModelId) ? [inUseModelId] : []));
      })
      .catch((e) => {
        console.error("Failed to list retired models:", e);
        if (!gone) onChooseAnother();
      });
    return () => {
      gone = true;
    };
  }, [inUseModelId, onChooseAnother, retired, storeReady]);

  const pairs = useMemo(() => retiredPairs(retired ?? [], models.models), [retired, models.models]);
  const chosenPairs = pairs.filter((p) => chosen.has(p.retired.id));
  const leading = chosenPairs.find((p) => p.retired.id === inUseModelId) ?? chosenPairs[0];
  const idOf = (p: RetiredPair) => p.retired.id;
  const busy = (info: ModelInfo) => Boolean(models.downloadingModels[info.id] || models.verifyingModels[info.id]);
  const onDisk = (info: ModelInfo) => info.is_downloaded;

  const mark = (id: string, value: PairStatus) => setStatus((s) => ({ ...s, [id]: value }));

  const download = async (pair: RetiredPair) => {
    mark(idOf(pair), "pending");
    const ok = await modelsStore.getState().downloadModel(pair.replacement.id);
    if (!ok) mark(idOf(pair), "failed");
  };

  const deleteRetired = async (model: RetiredModel) => {
    try {
      const result = await commands.deleteRetiredModel(model.id);
      if (result.status === "error") console.error("Failed to delete retired model", model.id, result.error);
    } catch (e) {
      console.error("Failed to delete retired model", model.id, e);
    }
  };

  // Finish each chosen pair once its successor is on disk and idle.
  useEffect(() => {
    if (phase !== "migrating") return;
    for (const pair of chosenPairs) {
      const id = idOf(pair);
      if (status[id] !== "pending" || finishing.current.has(id)) continue;
      if (!onDisk(pair.replacement) || busy(pair.replacement)) continue;
      finishing.current.add(id);
      void (async () => {
        if (pair === leading) {
          const selected = await modelsStore.getState().selectModel(pair.replacement.id);
          if (!selected) {
            notify({ title: t("onboarding.errors.selectModel"), level: "error" });
            finishing.current.delete(id);
            mark(id, "failed");
            return;
          }
        }
        await deleteRetired(pair.retired);
        finishing.current.delete(id);
        mark(id, "done");
      })();
    }
  });

  // Everything chosen is settled: delete the retired models not brought over, then done.
  useEffect(() => {
    if (phase !== "migrating" || completed.current) return;
    const leadDone = !leading || status[idOf(leading)] === "done";
    const settled = chosenPairs.every((p) => status[idOf(p)] === "done" || status[idOf(p)] === "failed");
    if (!leadDone || !settled) return;
    completed.current = true;
    void (async () => {
      for (const pair of pairs) if (!chosen.has(idOf(pair))) await deleteRetired(pair.retired);
      onComplete();
    })();
  });

  if (retired === null) return null;

  const start = () => {
    setPhase("migrating");
    const next: Record<string, PairStatus> = {};
    for (const pair of chosenPairs) next[idOf(pair)] = "pending";
    setStatus(next);
    for (const pair of chosenPairs) if (!onDisk(pair.replacement) && !busy(pair.replacement)) void download(pair);
  };
  const retry = (pair: RetiredPair) => {
    if (onDisk(pair.replacement)) mark(idOf(pair), "pending");
    else void download(pair);
  };
  const toggle = (pair: RetiredPair) => {
    if (phase !== "choosing" || pairs.length < 2) return;
    setChosen((c) => {
      const next = new Set(c);
      if (next.has(idOf(pair))) next.delete(idOf(pair));
      else next.add(idOf(pair));
      return next;
    });
  };

  const checkable = pairs.length >= 2;
  const toDownload = chosenPairs.filter((p) => !onDisk(p.replacement));
  const downloadMb = toDownload.reduce((sum, p) => sum + p.replacement.size_mb, 0);
  const chooseAnother = t("onboarding.migration.chooseAnother");

  let primary = null;
  let hint = null;
  if (phase === "choosing") {
    primary =
      chosenPairs.length === 0 ? (
        <FrameButton onClick={onChooseAnother}>{chooseAnother}</FrameButton>
      ) : (
        <FrameButton onClick={start}>
          {toDownload.length > 0
            ? t("onboarding.migration.download", { size: formatSize(downloadMb, i18n.language) })
            : t("onboarding.migration.continue")}
        </FrameButton>
      );
  } else {
    const leadFailed = leading !== undefined && status[idOf(leading)] === "failed";
    const pending = chosenPairs.some((p) => status[idOf(p)] === "pending");
    if (leadFailed && !pending) primary = <FrameButton onClick={onChooseAnother}>{chooseAnother}</FrameButton>;
    if (pending || !leadFailed) {
      const active = chosenPairs.map((p) => p.replacement).filter((r) => models.downloadingModels[r.id]);
      const progress = active.map((r) => models.downloadProgress[r.id]);
      const speeds = progress.map((p) => p?.bytes_per_sec ?? 0);
      const speed = speeds.reduce((a, b) => a + b, 0);
      const remaining = progress.reduce((sum, p, i) => sum + Math.max(0, (p?.total || active[i].size_mb * BYTES_PER_MB) - (p?.downloaded ?? 0)), 0);
      const everySpeed = active.length > 0 && speeds.every((s) => s > 0);
      hint = (
        <span className="inline-flex items-center gap-2" data-migration-hint>
          <Spinner />
          {everySpeed && <span>{t("onboarding.download.timeLeft", { time: formatTimeLeft(remaining / speed, i18n.language) })}</span>}
          {speed > 0 && <span>{t("modelSelector.downloadSpeed", { speed: (speed / BYTES_PER_MB).toFixed(1) })}</span>}
        </span>
      );
    }
  }

  return (
    <OnboardingShell
      left={
        phase === "choosing" && chosenPairs.length > 0 ? (
          <FrameButton kind="link" onClick={onChooseAnother}>
            {chooseAnother}
          </FrameButton>
        ) : undefined
      }
      hint={hint}
      primary={primary}
    >
      <ScreenMain header={<ScreenHeader title={t("onboarding.migration.title")} subtitle={t("onboarding.migration.description")} />}>
        <ul className="w-full max-w-[560px] mx-auto rounded-xl border border-line divide-y divide-line text-start">
          {pairs.map((pair) => {
            const id = idOf(pair);
            const r = pair.replacement;
            const isChosen = chosen.has(id);
            const s = status[id];
            const downloading = models.downloadingModels[r.id];
            const percent = Math.round(models.downloadProgress[r.id]?.percentage ?? 0);
            const rowProps =
              checkable && phase === "choosing"
                ? {
                    role: "checkbox",
                    "aria-checked": isChosen,
                    tabIndex: 0,
                    onClick: () => toggle(pair),
                    onKeyDown: (e: React.KeyboardEvent) => {
                      if (e.key === "Enter" || e.key === " ") {
                        e.preventDefault();
                        toggle(pair);
                      }
                    },
                  }
                : {};
            return (
              <li key={id} data-retired={id} className={cx("flex items-center gap-3 p-3", rowProps.role && "cursor-pointer")} {...rowProps}>
                {checkable && <CheckCircle checked={isChosen} className={cx(phase !== "choosing" && "opacity-50")} />}
                <div className="flex-1 min-w-0">
                  <div className="font-semibold">{r.name}</div>
                  <div className="flex items-center gap-2 text-sm text-ink-2">
                    {t("onboarding.migration.replaces", { name: pair.retired.name })}
                    <span className="text-xs px-1.5 rounded border border-line">{t("onboarding.migration.oldFormat")}</span>
                  </div>
                </div>
                <div className="shrink-0 text-sm">
                  {s === "failed" ? (
                    <span className="inline-flex items-center gap-2">
                      <span className="text-error">{t("onboarding.migration.failed")}</span>
                      <FrameButton kind="outline" onClick={() => retry(pair)}>
                        {t("onboarding.migration.retry")}
                      </FrameButton>
                    </span>
                  ) : downloading ? (
                    <span className="inline-flex items-center gap-2">
                      <RingProgress value={percent / 100} size={20} />
                      {percent}%
                    </span>
                  ) : onDisk(r) ? (
                    <span role="img" aria-label={t("onboarding.download.ready")}>
                      <DoneCheck />
                    </span>
                  ) : (
                    <span className="text-ink-2">{formatSize(r.size_mb, i18n.language)}</span>
                  )}
                </div>
              </li>
            );
          })}
        </ul>
      </ScreenMain>
    </OnboardingShell>
  );
}
