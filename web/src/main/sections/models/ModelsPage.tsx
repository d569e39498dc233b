// The "Models" section: the models on this computer and the catalog models
// that suit the person's languages, graded per language, with download and
// use, stop, delete and rescan; and the notice about old-format models.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { TFunction } from "i18next";
import { useStore } from "zustand";
import { commands, type ModelInfo, type RetiredModel } from "../../../bindings";
import { canonicalLanguage, modelCatalog, type CatalogModel } from "../../catalog/model-catalog";
import { Button, CheckCircle, cx, formatSize, LinkButton, Spinner, Tooltip } from "../../components";
import { hasActiveJobs, type ModelState } from "../../stores/models";
import { useMainStores, useHasActiveJobs } from "../../stores";
import { GradingLegend } from "./GradingLegend";
import { BinIcon, ChevronIcon, CloseIcon, LoaderIcon, LockIcon, RefreshIcon, RemoteMark, WarningIcon } from "./icons";
import {
  isDirectUrl,
  isSearching,
  modelEntry,
  ModelRow,
  ModelTable,
  useModelFilter,
  type ModelEntry,
  type ModelGrading,
  type TableSection,
} from "./ModelTable";
import { modelSwitchStore as sharedSwitchStore, type ModelSwitchStore } from "./switch-store";

/** The model choices the page ranks by (the onboarding's choices for the same languages). */
export interface PageChoices {
  grading: ModelGrading;
  groups: { picks: { model: CatalogModel }[]; others: { model: CatalogModel }[]; partial: { model: CatalogModel }[] };
}

const VISIBLE_YOURS = 5;
const KIND_ORDER = { curated: 0, catalog: 0, custom: 1, legacy: 2 } as const;

/** Where an entry stands: its place among the choices, else a catalog model's errors, else last. */
export function rankOf(choices: PageChoices, entry: ModelEntry): number {
  if (!entry.model) return 10000;
  const ordered = [...choices.groups.picks, ...choices.groups.others, ...choices.groups.partial];
  const place = ordered.findIndex((row) => row.model.id === entry.model!.id);
  if (place >= 0) return place;
  const langs = choices.grading.langs;
  const errors = langs.map(
    (code) => modelCatalog.data.results[entry.model!.id]?.accuracy[canonicalLanguage(code)]?.error ?? 99,
  );
  const mean = errors.length ? Math.exp(errors.reduce((s, e) => s + Math.log(e), 0) / errors.length) : 99;
  return 1000 + 100 * choices.grading.missing(entry.model).length + mean;
}

/**
 * Why the models folder cannot be read, in the core's words, or null; asked
 * again whenever the model list changes (a rescan, a download, a deletion).
 * Without it an unreadable folder would look like a folder with no models.
 */
export function useModelsFolderProblem(models: ModelInfo[]): string | null {
  const [problem, setProblem] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    commands.getModelsFolderProblem().then(
      (p) => {
        if (live) setProblem(p);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [models]);
  return problem;
}

export interface PageLists {
  yours: ModelEntry[];
  fits: ModelEntry[];
  partial: ModelEntry[];
  untested: ModelEntry[];
}

/** The page's four lists of entries, each in its order (sorting is stable). */
export function pageLists(t: TFunction, records: ModelInfo[], currentModel: string, choices: PageChoices): PageLists {
  const entries = records
    .filter((record) => !(isDirectUrl(record) && !record.is_downloaded))
    .map((record) => ({ record, entry: modelEntry(t, record) }));
  const rank = new Map(entries.map(({ entry }) => [entry.id, rankOf(choices, entry)]));
  const byRank = (a: ModelEntry, b: ModelEntry) => rank.get(a.id)! - rank.get(b.id)!;
  const downloaded = entries.filter((e) => e.record.is_downloaded).map((e) => e.entry);
  const remote = entries.filter((e) => !e.record.is_downloaded).map((e) => e.entry);
  const yours = [...downloaded].sort(
    (a, b) =>
      Number(b.id === currentModel) - Number(a.id === currentModel) ||
      KIND_ORDER[a.kind] - KIND_ORDER[b.kind] ||
      byRank(a, b),
  );
  const curated = remote.filter((e) => e.kind === "curated").sort(byRank);
  const misses = (e: ModelEntry) => (e.model ? choices.grading.missing(e.model).length > 0 : false);
  return {
    yours,
    fits: curated.filter((e) => !misses(e)),
    partial: curated.filter(misses),
    untested: remote.filter((e) => e.kind !== "curated").sort(byRank),
  };
}

type RowState = "loading" | "checking" | "downloading" | "remote" | "active" | "ready";

function rowState(state: ModelState, switching: string | null, id: string): RowState {
  if (switching === id) return "loading";
  if (state.verifyingModels[id]) return "checking";
  if (state.downloadingModels[id]) return "downloading";
  if (!state.models.find((m) => m.id === id)?.is_downloaded) return "remote";
  return state.currentModel === id ? "active" : "ready";
}

function RetiredModelsNotice({ currentModel }: { currentModel: string }) {
  const { t, i18n } = useTranslation();
  const { notify } = useMainStores();
  const [retired, setRetired] = useState<RetiredModel[]>([]);
  const [working, setWorking] = useState(false);

  const load = useCallback(async () => {
    try {
      setRetired(await commands.getRetiredModels());
    } catch (e) {
      console.error("Failed to list retired models:", e);
    }
  }, []);
  useEffect(() => void load(), [load]);

  const shown = retired.filter((m) => m.id !== currentModel);
  if (shown.length === 0) return null;
  const size = shown.reduce((sum, m) => sum + Number(m.size_mb), 0);

  const deleteAll = async () => {
    setWorking(true);
    let deleted = 0;
    for (const model of shown) {
      try {
        const result = await commands.deleteRetiredModel(model.id);
        if (result.status === "ok") deleted++;
        else console.error("Failed to delete retired model " + model.id, result.error);
      } catch (e) {
        console.error("Failed to delete retired model " + model.id, e);
      }
    }
    await load();
    if (deleted < shown.length) notify({ title: t("settings.models.retiredNotice.deleteFailed"), level: "warning" });
    setWorking(false);
  };

  return (
    <div role="alert" className="flex items-start gap-3 rounded-lg border border-warning bg-warning-wash px-4 py-3 text-sm">
      <WarningIcon size={18} className="text-warning shrink-0 mt-0.5" />
      <div className="flex-1 min-w-0">
        <p className="font-medium">{t("settings.models.retiredNotice.title")}</p>
        <p className="text-ink-2">{t("settings.models.retiredNotice.description", { size: formatSize(size, i18n.language) })}</p>
      </div>
      <Button variant="warning" size="sm" disabled={working} onClick={() => void deleteAll()} className="inline-flex items-center gap-1.5">
        {working ? <Spinner /> : <BinIcon />}
        {t("settings.models.retiredNotice.delete")}
      </Button>
    </div>
  );
}

function RescanButton() {
  const { t } = useTranslation();
  const { models } = useMainStores();
  const busy = useStore(models, (s: ModelState) => s.isRescanning);
  const label = t("settings.models.rescan.tooltip");
  return (
    <Tooltip text={label}>
      <button
        type="button"
        aria-label={label}
        disabled={busy}
        onClick={() => void models.getState().rescanLocalModels()}
        className="inline-flex items-center justify-center w-[20px] h-[20px] rounded-full text-ink-2 hover:text-text hover:bg-wash disabled:opacity-50"
      >
        <RefreshIcon size={12} className={cx(busy && "animate-spin motion-reduce:animate-none")} />
      </button>
    </Tooltip>
  );
}

export interface ModelsPageViewProps {
  choices: PageChoices;
  onChangeLanguages: () => void;
  switchStore?: ModelSwitchStore;
}

export function ModelsPageView({ choices, onChangeLanguages, switchStore = sharedSwitchStore }: ModelsPageViewProps) {
  const { t, i18n } = useTranslation();
  const stores = useMainStores();
  const modelState = useStore(stores.models);
  const { switching, target } = useStore(switchStore);
  const jobs = useHasActiveJobs();
  const { filter, setFilter, matches } = useModelFilter();
  const [expanded, setExpanded] = useState(false);
  const [asking, setAsking] = useState<string | null>(null);
  const [lockShown, setLockShown] = useState<string | null>(null);
  const rowRefs = useRef(new Map<string, HTMLElement>());

  // The lock line of an activated inert row lasts until the jobs end.
  useEffect(() => {
    if (!jobs) setLockShown(null);
  }, [jobs]);

  const lists = useMemo(
    () => pageLists(t, modelState.models, modelState.currentModel, choices),
    [t, modelState.models, modelState.currentModel, choices],
  );
  const folderProblem = useModelsFolderProblem(modelState.models);

  // The list is asked for again when the page opens, and when its window
  // comes back to the front while the folder could not be read: a folder
  // readable again (its permissions mended elsewhere meanwhile) then shows
  // its models, which the core looks for anew, without a rescan.
  useEffect(() => void stores.models.getState().loadModels(), [stores.models]);
  useEffect(() => {
    if (folderProblem === null) return;
    const again = () => void stores.models.getState().loadModels();
    window.addEventListener("focus", again);
    return () => window.removeEventListener("focus", again);
  }, [folderProblem, stores.models]);

  const jobsNow = () => hasActiveJobs(stores.jobs.getState());
  const setSwitch = (patch: Partial<{ switching: string | null; target: string | null }>) => switchStore.setState(patch);

  const switchTo = async (id: string) => {
    if (jobsNow()) {
      setSwitch({ target: null });
      return;
    }
    setSwitch({ switching: id, target: null });
    await stores.models.getState().selectModel(id);
    if (switchStore.getState().switching === id) setSwitch({ switching: null });
  };

  /** Resolves once the model has left both the download and the verification maps. */
  const downloadEnded = (id: string) =>
    new Promise<void>((resolve) => {
      const gone = (s: ModelState) => !s.downloadingModels[id] && !s.verifyingModels[id];
      if (gone(stores.models.getState())) return resolve();
      const stop = stores.models.subscribe((s) => {
        if (!gone(s)) return;
        stop();
        resolve();
      });
    });

  const downloadAndUse = async (id: string) => {
    const models = stores.models.getState();
    if (models.models.find((m) => m.id === id)?.is_downloaded) return switchTo(id);
    if (!jobsNow()) setSwitch({ target: id });
    let done: boolean;
    if (models.downloadingModels[id] || models.verifyingModels[id]) {
      await downloadEnded(id);
      await stores.models.getState().loadModels();
      done = stores.models.getState().models.find((m) => m.id === id)?.is_downloaded ?? false;
    } else done = await models.downloadModel(id);
    if (done && switchStore.getState().target === id) await switchTo(id);
  };

  const stop = (id: string) => {
    if (switchStore.getState().target === id) setSwitch({ target: null });
    void stores.models.getState().cancelDownload(id);
  };

  const closeQuestion = (id: string) => {
    setAsking(null);
    rowRefs.current.get(id)?.focus();
  };

  const renderRow = (entry: ModelEntry): ReactNode => {
    const state = rowState(modelState, switching, entry.id);
    const onDisk = state === "active" || state === "ready" || state === "loading";
    const deletable = onDisk && !(state === "active" && jobs);
    const inert = jobs && state === "ready";
    const progress = modelState.downloadProgress[entry.id];
    const percent = progress?.percentage ?? 0;
    const sizeText = entry.sizeMb > 0 ? formatSize(entry.sizeMb, i18n.language) : "—";
    const asked = asking === entry.id;

    const mark =
      state === "active" ? (
        <CheckCircle checked />
      ) : state === "ready" ? (
        <CheckCircle checked={false} />
      ) : state === "loading" ? (
        <LoaderIcon size={16} className="animate-spin motion-reduce:animate-none text-ink-2" />
      ) : (
        <RemoteMark />
      );

    let line: ReactNode | undefined;
    if (asked)
      line = t(state === "active" ? "settings.models.deleteAskActive" : "settings.models.deleteAsk", {
        name: entry.name,
        size: sizeText,
      });
    else if ((state === "active" && jobs) || (inert && lockShown === entry.id)) line = t("modelSelector.lockedWhileTranscribing");
    else if (state === "loading") line = t("settings.models.loading");
    else if (state === "downloading" && target === entry.id && !jobs)
      line = t("settings.models.downloadingThenUse", { percent: Math.round(percent), total: sizeText });

    let slot: ReactNode = null;
    if (state === "checking" || state === "downloading") {
      const label = t("settings.models.cancelDownload", { name: entry.name });
      slot = (
        <Tooltip text={label}>
          <button type="button" aria-label={label} onClick={() => stop(entry.id)} className="p-1 rounded-md text-ink-2 hover:text-text hover:bg-wash">
            <CloseIcon size={12} />
          </button>
        </Tooltip>
      );
    } else if (deletable) {
      const label = t("settings.models.deleteModel", { name: entry.name });
      slot = (
        <Tooltip text={label}>
          <button
            type="button"
            aria-label={label}
            onClick={() => setAsking(entry.id)}
            className="p-1 rounded-md text-ink-2 opacity-30 group-hover:opacity-100 focus-visible:opacity-100 hover:text-error hover:bg-wash"
          >
            <BinIcon size={13} />
          </button>
        </Tooltip>
      );
    } else if (state === "active" && jobs) slot = <LockIcon size={13} className="text-ink-3" />;

    const tail = asked ? (
      <span className="flex items-center gap-2" data-keeps-escape="" onKeyDown={(e) => questionKeys(e, entry.id)}>
        <Button variant="secondary" size="sm" autoFocus onClick={() => closeQuestion(entry.id)}>
          {t("settings.models.cancel")}
        </Button>
        <Button
          variant="danger"
          size="sm"
          onClick={() => {
            setAsking(null);
            void stores.models.getState().deleteModel(entry.id);
          }}
        >
          {t("common.delete")}
        </Button>
      </span>
    ) : undefined;

    const activate = () => {
      if (asking !== null || state === "active" || state === "loading") return;
      if (inert) {
        setLockShown(entry.id);
        return;
      }
      void downloadAndUse(entry.id);
    };

    return (
      <RowHandle key={entry.id} id={entry.id} refs={rowRefs.current}>
        <ModelRow
          entry={entry}
          selected={state === "active"}
          mark={mark}
          download={state === "checking" || state === "downloading" ? { state, percent } : null}
          line={line}
          slot={slot}
          tail={tail}
          onActivate={activate}
          onKey={(e) => {
            if (deletable && (e.key === "Delete" || e.key === "Backspace")) {
              e.preventDefault();
              setAsking(entry.id);
              return true;
            }
          }}
          hint={state === "remote" ? t("settings.models.download") : undefined}
          inert={inert}
          onDisk={onDisk}
        />
      </RowHandle>
    );
  };

  const questionKeys = (e: ReactKeyboardEvent, id: string) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    e.stopPropagation();
    closeQuestion(id);
  };

  const searching = isSearching(filter);
  const queryGiven = filter.query.trim() !== "";
  const yoursLabel = (
    <span className="inline-flex items-center gap-1.5">
      {t("settings.models.sections.yours")}
      <RescanButton />
    </span>
  );

  let sections: TableSection[];
  let footer: ReactNode = undefined;
  if (!searching) {
    const more = lists.yours.length - VISIBLE_YOURS;
    sections = [
      {
        key: "yours",
        label: yoursLabel,
        rows: expanded ? lists.yours : lists.yours.slice(0, VISIBLE_YOURS),
        note: folderProblem ?? (lists.yours.length === 0 ? t("settings.models.emptyYours") : undefined),
        after:
          more > 0 ? (
            <button
              type="button"
              aria-expanded={expanded}
              onClick={() => setExpanded(!expanded)}
              className="self-start mt-1 ms-1.5 inline-flex items-center gap-1 text-xs text-ink-2 hover:text-text"
            >
              {expanded ? t("settings.models.showFewer") : t("settings.models.showMore", { count: more })}
              <ChevronIcon size={12} className={cx("transition-transform", expanded && "rotate-180")} />
            </button>
          ) : undefined,
      },
      { key: "fits", label: t("settings.models.sections.fits"), rows: lists.fits },
      { key: "partial", label: t("modelTable.missingLanguage"), rows: lists.partial },
    ].filter((s) => s.key === "yours" || s.rows.length > 0);
    if (lists.untested.length > 0) footer = t("settings.models.untestedHidden", { count: lists.untested.length });
  } else {
    sections = [
      { key: "yours", label: yoursLabel, rows: lists.yours.filter(matches) },
      { key: "fits", label: t("settings.models.sections.fits"), rows: lists.fits.filter(matches) },
      { key: "partial", label: t("modelTable.missingLanguage"), rows: lists.partial.filter(matches) },
      {
        key: "untested",
        label: t("settings.models.sections.untested"),
        note: t("settings.models.untestedNote"),
        rows: queryGiven ? lists.untested.filter(matches) : [],
      },
    ].filter((s) => s.rows.length > 0);
  }

  if (modelState.loading)
    return (
      <div className="flex-1 flex items-center justify-center py-16">
        <Spinner />
      </div>
    );

  return (
    <div className="w-full max-w-[48rem] mx-auto flex flex-col gap-3 flex-1 min-h-0" data-section-page="models">
      <div className="flex items-center justify-between gap-3">
        <h1 className="text-xl font-bold">{t("settings.models.title")}</h1>
        <LinkButton onClick={onChangeLanguages}>{t("settings.models.changeLanguages")}</LinkButton>
      </div>
      <RetiredModelsNotice currentModel={modelState.currentModel} />
      <ModelTable
        className="flex-1"
        grading={choices.grading}
        filter={filter}
        onFilterChange={setFilter}
        sections={sections}
        renderRow={renderRow}
        actionsHead={<GradingLegend tier={choices.grading.tier} />}
        footer={footer}
        thinEdge
      />
    </div>
  );
}

/** Keeps each row's element for giving the focus back after the delete question. */
function RowHandle({ id, refs, children }: { id: string; refs: Map<string, HTMLElement>; children: ReactNode }) {
  return (
    <div
      className="contents"
      ref={(node) => {
        const row = node?.querySelector<HTMLElement>("[data-model-row]");
        if (row) refs.set(id, row);
        else refs.delete(id);
      }}
    >
      {children}
    </div>
  );
}
