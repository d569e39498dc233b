// The model step: the recommended speech models for the person's languages as
// cards (the selected one large, with its grades, speed and download), a way
// into every offered model, and the button that downloads or keeps the choice.
// The guided flow and the replace-model screen both use it.
import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { CatalogModel } from "../catalog/model-catalog";
import { BYTES_PER_MB, CheckCircle, ProgressBar, TagPill, Tooltip, cx, formatSize } from "../components";
import {
  EMPTY_FILTER,
  GradeChip,
  ModelCells,
  ModelColumnsHead,
  ModelRow as TableRow,
  ModelTable,
  SpeedMeter,
  modelEntry,
  speedLevel,
  speedWords,
  useModelFilter,
  type ModelEntry,
  type TableSection,
} from "../sections/models/ModelTable";
import { FrameButton, OnboardingShell, ScreenHeader, ScreenMain, type StepProgress } from "./frame";
import type { DownloadState, ModelRow, OnboardingModelChoices, PickRole } from "./model-choices";
import { onboardingStore, useOnboarding } from "./progress";
import { runViewTransition, transitionBase } from "./view-transition";

const ROLE_LABEL: Record<PickRole | "extra", string> = {
  pick: "modelTable.roles.recommended",
  faster: "modelTable.roles.faster",
  accurate: "modelTable.roles.accurate",
  extra: "modelTable.roles.fromAll",
};
const LINE: Record<PickRole, string> = {
  pick: "onboarding.model.lines.recommended",
  faster: "onboarding.model.lines.faster",
  accurate: "onboarding.model.lines.accurate",
};
const SHORT: Record<PickRole, string> = {
  pick: "onboarding.model.shorts.recommended",
  faster: "onboarding.model.shorts.faster",
  accurate: "onboarding.model.shorts.accurate",
};

/** A model's download size in megabytes: the registry's figure, else the catalog file's. */
export function modelSizeMb(model: CatalogModel, choices: OnboardingModelChoices): number {
  const info = choices.infoFor(model);
  if (info && info.size_mb > 0) return info.size_mb;
  return (model.files[model.quant]?.size ?? 0) / BYTES_PER_MB;
}

function languageName(code: string, language: string): string {
  try {
    return new Intl.DisplayNames([language, "en"], { type: "language" }).of(code === "nb" ? "no" : code) ?? code;
  } catch {
    return code;
  }
}

/** Seconds below a minute rounded up, else whole minutes rounded up, in the language's short units. */
export function formatTimeLeft(seconds: number, language: string): string {
  const [value, unit] = seconds < 60 ? [Math.ceil(seconds), "second"] : [Math.ceil(seconds / 60), "minute"];
  try {
    return new Intl.NumberFormat(language, { style: "unit", unit, unitDisplay: "short" }).format(value);
  } catch {
    return value + (unit === "second" ? " s" : " min");
  }
}

function Tags({ model }: { model: CatalogModel }) {
  const { t } = useTranslation();
  return (
    <>
      {model.capabilities.streaming && (
        <Tooltip text={t("modelTable.tags.previewTitle")}>
          <TagPill className="normal-case">{t("modelTable.tags.preview")}</TagPill>
        </Tooltip>
      )}
      {model.capabilities.translate && (
        <Tooltip text={t("modelTable.tags.translateTitle")}>
          <TagPill className="normal-case">{t("modelTable.tags.translate")}</TagPill>
        </Tooltip>
      )}
    </>
  );
}

/** The large card's download line. */
function ProgressBlock({ state, model, choices }: { state: DownloadState; model: CatalogModel; choices: OnboardingModelChoices }) {
  const { t, i18n } = useTranslation();
  if (state.state === "failed") return <p className="text-sm text-warning" data-download="failed">{t("onboarding.download.stopped")}</p>;
  if (state.state === "checking")
    return (
      <div className="flex flex-col gap-1" data-download="checking">
        <ProgressBar value={1} busy />
        <p className="text-xs text-ink-2">{t("onboarding.download.checking")}</p>
      </div>
    );
  if (state.state !== "downloading") return null;
  const percent = Math.min(99, Math.floor(state.progress * 100));
  const total = state.total > 0 ? state.total / BYTES_PER_MB : modelSizeMb(model, choices);
  const speed = state.bytesPerSec !== null ? t("modelSelector.downloadSpeed", { speed: (state.bytesPerSec / BYTES_PER_MB).toFixed(1) }) : null;
  const time = state.etaSeconds !== null ? formatTimeLeft(state.etaSeconds, i18n.language) : null;
  const end =
    speed !== null && time !== null
      ? t("onboarding.download.speedLeft", { speed, time })
      : speed !== null
        ? speed
        : time !== null
          ? t("onboarding.download.timeLeft", { time })
          : "";
  return (
    <div className="flex flex-col gap-1" data-download="downloading">
      <ProgressBar value={state.progress} />
      <p className="flex justify-between text-xs text-ink-2">
        <span>
          {t("onboarding.download.cardProgress", {
            percent,
            done: formatSize(state.downloaded / BYTES_PER_MB, i18n.language),
            total: formatSize(total, i18n.language),
          })}
        </span>
        <span>{end}</span>
      </p>
    </div>
  );
}

interface CardProps {
  row: ModelRow;
  role: PickRole | "extra";
  selected: boolean;
  compact: boolean;
  choices: OnboardingModelChoices;
  onSelect: () => void;
}

function ModelCard({ row, role, selected, compact, choices, onSelect }: CardProps) {
  const { t, i18n } = useTranslation();
  const { model } = row;
  const info = choices.infoFor(model);
  const entry = info ? modelEntry(t, info) : null;
  const state = choices.downloadState(model);
  const langs = choices.grading.langs;
  const many = langs.length > 5;
  const size = formatSize(modelSizeMb(model, choices), i18n.language);
  const active = state.state === "downloading" || state.state === "checking" || state.state === "failed";
  const base = transitionBase(model.id);
  const vt = (part: string) => ({ viewTransitionName: base + "-" + part });
  const head = (
    <div className="flex items-center gap-2 text-xs">
      <span className="inline-flex" style={vt("m")}>
        <CheckCircle checked={selected} />
      </span>
      <span className="font-bold uppercase tracking-wide" style={vt("r")}>
        {t(ROLE_LABEL[role])}
      </span>
      <Tags model={model} />
      <span className="ms-auto text-ink-2" style={vt("s")}>
        {size}
      </span>
    </div>
  );

  if (selected)
    return (
      <div
        role="radio"
        aria-checked
        tabIndex={0}
        data-model={model.id}
        data-card="large"
        data-vt-row={base}
        onClick={onSelect}
        className="flex flex-col gap-2 rounded-xl border-[1.5px] border-background-ui p-4 text-start cursor-pointer"
      >
        {head}
        <div className="text-lg font-semibold" style={vt("n")}>
          {model.name}
        </div>
        {!(many && active) && (
          <p className="text-sm text-ink-2" style={vt("l")}>
            {role === "extra" ? model.description : t(LINE[role])}
          </p>
        )}
        <div className="flex gap-3 items-start" style={vt("g")}>
          <span className="text-xs text-ink-3 w-[70px] shrink-0">{t("modelTable.accuracy")}</span>
          <div className={cx("grid gap-x-3 gap-y-1 flex-1", many ? "grid-cols-4" : "grid-cols-3")}>
            {langs.map((code) => (
              <span key={code} className="inline-flex items-center gap-1.5 text-xs">
                <GradeChip label={choices.grading.grade(model, code)} dense />
                {many ? code.toUpperCase() : languageName(code, i18n.language)}
              </span>
            ))}
          </div>
        </div>
        <div className="flex gap-3 items-center">
          <span className="text-xs text-ink-3 w-[70px] shrink-0">{t("modelTable.speed")}</span>
          <SpeedMeter level={speedLevel(row.wait)} />
          <span className="text-xs text-ink-2">{speedWords(t, row.wait, model.capabilities.streaming)}</span>
        </div>
        {active && <ProgressBlock state={state} model={model} choices={choices} />}
      </div>
    );

  const line = role === "extra" ? (compact ? model.name : "") : langs.length <= 3 || compact ? t(SHORT[role]) : "";
  return (
    <div
      role="radio"
      aria-checked={false}
      tabIndex={0}
      data-model={model.id}
      data-card={compact ? "line" : "row"}
      data-vt-row={base}
      onClick={onSelect}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          onSelect();
        }
      }}
      className="relative flex flex-col gap-1 rounded-xl border border-line p-3 text-start cursor-pointer hover:border-line-strong overflow-hidden"
    >
      {compact ? (
        <div className="flex items-center gap-2 text-xs">
          <span className="inline-flex" style={vt("m")}>
            <CheckCircle checked={false} />
          </span>
          <span className="font-bold uppercase tracking-wide" style={vt("r")}>
            {t(ROLE_LABEL[role])}
          </span>
          <Tags model={model} />
          <span className="text-ink-2 truncate" style={vt("l")}>
            {line}
          </span>
          <span className="ms-auto inline-flex items-center gap-2" style={vt("g")}>
            <GradeChip label={choices.grading.overall(model)} dense />
            <SpeedMeter level={speedLevel(row.wait)} />
          </span>
          <span className="text-ink-2" style={vt("s")}>
            {size}
          </span>
        </div>
      ) : (
        <>
          {head}
          <div className="flex items-center gap-3">
            <span className="font-semibold" style={vt("n")}>
              {model.name}
            </span>
            {line && (
              <span className="text-sm text-ink-2" style={vt("l")}>
                · {line}
              </span>
            )}
            <span className="ms-auto" style={vt("c")}>
              {entry && <ModelCells entry={entry} grading={choices.grading} />}
            </span>
          </div>
        </>
      )}
      {state.state === "downloading" && (
        <div className="absolute inset-x-0 bottom-0">
          <ProgressBar value={state.progress} className="h-[2px]" />
        </div>
      )}
    </div>
  );
}

/** Every offered model in the model table: the picks and the others, then those missing a language. */
function FullList({
  choices,
  selectedId,
  initialQuery,
  onSelect,
  onClose,
}: {
  choices: OnboardingModelChoices;
  selectedId: string;
  initialQuery: string;
  onSelect: (id: string) => void;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  const { filter, setFilter, searching, matches } = useModelFilter({ ...EMPTY_FILTER, query: initialQuery });
  const entryOf = new Map<string, ModelEntry>();
  const entries = (rows: ModelRow[]) =>
    rows.flatMap((row) => {
      const info = choices.infoFor(row.model);
      if (!info) return [];
      const entry = modelEntry(t, info);
      entryOf.set(entry.id, entry);
      return [entry];
    });
  const sections: TableSection[] = [
    { key: "model", label: t("onboarding.model.model"), rows: entries([...choices.groups.picks, ...choices.groups.others]).filter(matches) },
    { key: "partial", label: t("modelTable.missingLanguage"), rows: entries(choices.groups.partial).filter(matches) },
  ].filter((section) => !searching || section.rows.length > 0);

  const renderRow = (entry: ModelEntry) => {
    const state = entry.model ? choices.downloadState(entry.model) : { state: "none" as const };
    return (
      <div key={entry.id} className="contents" data-vt-row={entry.model ? transitionBase(entry.model.id) : undefined}>
      <TableRow
        transitionName={entry.model ? transitionBase(entry.model.id) : undefined}
        entry={entry}
        selected={entry.model?.id === selectedId}
        mark={<CheckCircle checked={entry.model?.id === selectedId} />}
        download={
          state.state === "downloading"
            ? { state: "downloading", percent: state.progress * 100 }
            : state.state === "checking"
              ? { state: "checking", percent: 100 }
              : null
        }
        onDisk={state.state === "ready"}
        onActivate={() => entry.model && onSelect(entry.model.id)}
      />
      </div>
    );
  };
  return (
    <div data-full-list className="h-[400px] flex flex-col">
      <ModelTable
        className="flex-1"
        grading={choices.grading}
        filter={filter}
        onFilterChange={setFilter}
        sections={sections}
        renderRow={renderRow}
        onEscape={onClose}
        focusOnMount
      />
    </div>
  );
}

export interface ModelStepProps {
  progress?: StepProgress;
  models: OnboardingModelChoices;
  onBack: () => void;
  onChoose: (id: string) => void;
}

export function ModelStep({ progress, models: choices, onBack, onChoose }: ModelStepProps) {
  const { t, i18n } = useTranslation();
  const modelId = useOnboarding((s) => s.modelId);
  const downloadId = useOnboarding((s) => s.downloadId);
  const storedExtra = useOnboarding((s) => s.extraModelId);
  const [fullList, setFullList] = useState(false);
  const [search, setSearch] = useState("");

  const picks = choices.picks;
  const selectedId = modelId ?? downloadId ?? (picks.find((p) => p.role === "pick") ?? picks[0])?.model.id ?? null;
  const isPick = (id: string | null) => id !== null && picks.some((p) => p.model.id === id);
  const extraId = selectedId !== null && !isPick(selectedId) ? selectedId : storedExtra !== null && !isPick(storedExtra) ? storedExtra : null;
  const extra = extraId !== null ? choices.offered.find((m) => m.id === extraId) : undefined;
  const selected = selectedId !== null ? choices.offered.find((m) => m.id === selectedId) : undefined;

  useEffect(() => {
    if (picks.length === 0 || selectedId === null) return;
    if (onboardingStore.getState().extraModelId !== extraId) onboardingStore.getState().set({ extraModelId: extraId });
  }, [extraId, picks.length, selectedId]);

  const closeList = () =>
    runViewTransition(() => {
      setFullList(false);
      setSearch("");
    });
  const openList = (query: string) =>
    runViewTransition(() => {
      setSearch(query);
      setFullList(true);
    });
  // A printable key outside a text field opens the full list with that key as the search.
  useEffect(() => {
    if (fullList) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.isComposing || e.ctrlKey || e.altKey || e.metaKey || e.key.length !== 1 || e.key === " ") return;
      const target = e.target as HTMLElement | null;
      if (target && (target.tagName === "INPUT" || target.tagName === "TEXTAREA" || target.isContentEditable)) return;
      e.preventDefault();
      openList(e.key);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [fullList]);

  if (picks.length === 0 || selectedId === null || !selected) return null;

  const select = (id: string) => onboardingStore.getState().set({ modelId: id });

  const selectedState = choices.downloadState(selected).state;
  const downloading = downloadId !== null ? choices.offered.find((m) => m.id === downloadId) : undefined;
  const downloadingState = downloading ? choices.downloadState(downloading) : null;
  const otherDownloading = downloading !== undefined && downloading.id !== selectedId && downloadingState?.state === "downloading";
  const keeps = selectedState === "ready" || (selectedId === downloadId && selectedState !== "failed");
  const size = formatSize(modelSizeMb(selected, choices), i18n.language);
  const label = keeps
    ? t("onboarding.shell.continue")
    : otherDownloading
      ? t("onboarding.model.downloadInstead", { size })
      : t("onboarding.model.download", { size });
  let hint: ReactNode = "";
  if (otherDownloading && downloadingState?.state === "downloading")
    hint = (
      <span className="flex flex-col" data-pause-hint>
        <span>{t("onboarding.model.pauses", { name: downloading!.name, percent: Math.min(99, Math.floor(downloadingState.progress * 100)) })}</span>
        <span>{t("onboarding.model.resumeLater")}</span>
      </span>
    );
  else if (!keeps) hint = t("onboarding.model.hint");

  const compact = extra !== undefined;
  const rowOf = (id: string) => [...choices.groups.picks, ...choices.groups.others, ...choices.groups.partial].find((r) => r.model.id === id);
  const cards: { row: ModelRow; role: PickRole | "extra" }[] = picks.map((p) => ({ row: rowOf(p.model.id)!, role: p.role }));
  if (extra) {
    const row = rowOf(extra.id);
    if (row) cards.push({ row, role: "extra" });
  }

  return (
    <OnboardingShell
      progress={progress}
      onBack={fullList ? closeList : onBack}
      hint={hint}
      primary={<FrameButton onClick={() => onChoose(selectedId)}>{label}</FrameButton>}
    >
      <ScreenMain
        layout="top"
        align="stretch"
        header={
          fullList ? undefined : (
            <div className="text-center">
              <ScreenHeader title={t("onboarding.model.title")} subtitle={t("onboarding.model.subtitle")} />
            </div>
          )
        }
      >
        {fullList ? (
          <FullList choices={choices} selectedId={selectedId} initialQuery={search} onSelect={select} onClose={closeList} />
        ) : (
          <div className="flex flex-col gap-2">
            <div role="radiogroup" aria-label={t("onboarding.model.label")} className="flex flex-col gap-2">
              {cards.map(({ row, role }, i) => (
                <div key={row.model.id} className="flex flex-col gap-1">
                  {!compact && i === cards.findIndex((c) => c.row.model.id !== selectedId) && (
                    <div className="flex justify-end px-3" aria-hidden="true">
                      <ModelColumnsHead grading={choices.grading} />
                    </div>
                  )}
                  <ModelCard
                    row={row}
                    role={role}
                    selected={row.model.id === selectedId}
                    compact={compact}
                    choices={choices}
                    onSelect={() => select(row.model.id)}
                  />
                </div>
              ))}
            </div>
            <button
              type="button"
              onClick={() => openList("")}
              className="mt-1 w-full rounded-xl border border-dashed border-line-strong py-2 text-sm text-ink-2 hover:text-text"
            >
              {t("onboarding.model.showAll", { count: choices.offered.length })}
            </button>
          </div>
        )}
      </ScreenMain>
    </OnboardingShell>
  );
}
