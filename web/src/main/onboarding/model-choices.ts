// Which speech models to offer for a list of languages, and how they compare:
// the catalog's curated models that the core's registry can download, the
// catalog's three recommendations among them, the rest ranked by a cost that
// weighs errors against waiting, and the grades the cards and the model table
// print. The onboarding adds each model's download as the model step shows it.
import { useEffect, useMemo, useState } from "react";
import { useStore } from "zustand";
import { commands, type ModelInfo } from "../../bindings";
import {
  canonicalLanguage,
  gradeForError,
  modelCatalog,
  type CatalogModel,
  type ModelCatalog,
  type Tier,
} from "../catalog/model-catalog";
import { useMainStores, useSettingsStore } from "../stores";
import type { ModelState } from "../stores/models";
import { modelHears } from "./languages";
import { onboardingStore, useOnboarding } from "./progress";

export type PickRole = "pick" | "faster" | "accurate";

export interface ModelPick {
  model: CatalogModel;
  role: PickRole;
}

export interface ModelRow {
  model: CatalogModel;
  role: PickRole | null;
  /** Listed languages the model does not hear. */
  missing: string[];
  /** Geometric mean of the per-language error figures when every one is known. */
  error: number | null;
  /** Seconds for the reference dictation on the tier, when measured. */
  wait: number | undefined;
}

export interface ModelGrading {
  langs: string[];
  tier: Tier;
  roleOf: (model: CatalogModel) => PickRole | null;
  /** "—" when the model does not hear the language, "?" when it is not graded. */
  grade: (model: CatalogModel, language: string) => string;
  overall: (model: CatalogModel) => string;
  wait: (model: CatalogModel) => number | undefined;
  missing: (model: CatalogModel) => string[];
}

export interface ModelChoices {
  tier: Tier;
  offered: CatalogModel[];
  picks: ModelPick[];
  groups: { picks: ModelRow[]; others: ModelRow[]; partial: ModelRow[] };
  grading: ModelGrading;
  infoFor: (model: CatalogModel) => ModelInfo | undefined;
  catalogFor: (registryId: string) => CatalogModel | undefined;
}

const ROLE_ORDER: PickRole[] = ["pick", "faster", "accurate"];

function geometricMean(values: number[]): number {
  return Math.exp(values.reduce((sum, v) => sum + Math.log(v), 0) / values.length);
}

/** The hub repository of a registry record that came from the catalog, or null. */
function hubRepository(info: ModelInfo): string | null {
  if (info.is_custom) return null;
  const source = info.source;
  return typeof source === "object" && "HuggingFace" in source ? source.HuggingFace.repo_id : null;
}

export function computeModelChoices(
  languages: string[],
  registry: ModelInfo[],
  tier: Tier,
  catalog: ModelCatalog = modelCatalog,
): ModelChoices {
  const m = catalog.methodology;
  const byRepository = new Map<string, ModelInfo>();
  for (const info of registry) {
    const repo = hubRepository(info);
    if (repo !== null && !byRepository.has(repo)) byRepository.set(repo, info);
  }
  const infoFor = (model: CatalogModel) => byRepository.get(model.repository);
  const offered = catalog.curatedModels.filter((model) => byRepository.has(model.repository));
  const isOffered = new Set(offered.map((model) => model.id));

  const picks: ModelPick[] = [];
  for (const rec of catalog.recommend(languages)) {
    if (!isOffered.has(rec.model.id)) continue;
    const role: PickRole | null = rec.roles.includes("best")
      ? "pick"
      : rec.roles.includes("fast")
        ? "faster"
        : rec.roles.includes("accurate")
          ? "accurate"
          : null;
    if (role) picks.push({ model: rec.model, role });
  }
  picks.sort((a, b) => ROLE_ORDER.indexOf(a.role) - ROLE_ORDER.indexOf(b.role));
  const roleOf = (model: CatalogModel) => picks.find((p) => p.model.id === model.id)?.role ?? null;

  const errorsOf = (model: CatalogModel): (number | undefined)[] =>
    languages.map((code) => catalog.data.results[model.id]?.accuracy[canonicalLanguage(code)]?.error);
  const missingOf = (model: CatalogModel) => languages.filter((code) => !modelHears(model, code));
  const waitOf = (model: CatalogModel) => catalog.modelWaitSeconds(model, tier);
  const meanError = (model: CatalogModel): number | null => {
    const errors = errorsOf(model);
    if (errors.length === 0 || errors.some((e) => e === undefined)) return null;
    return geometricMean(errors as number[]);
  };

  // Cost ranking: models that hear every language, graded for each, with a wait for the tier.
  const costed: { model: CatalogModel; cost: number; worst: number }[] = [];
  for (const model of offered) {
    const error = meanError(model);
    const wait = waitOf(model);
    if (missingOf(model).length > 0 || error === null || wait === undefined) continue;
    const worst = Math.max(...(errorsOf(model) as number[]));
    costed.push({ model, cost: error + m.waitWeight * Math.max(0, wait - m.freeWaitSeconds), worst });
  }
  const usable = costed.filter((c) => c.worst <= m.maxLanguageErrorPercent);
  const ranked = (usable.length > 0 ? usable : costed).sort((a, b) => a.cost - b.cost);
  const rank = new Map(ranked.map((c, i) => [c.model.id, i]));

  const rows: ModelRow[] = offered.map((model) => ({
    model,
    role: roleOf(model),
    missing: missingOf(model),
    error: meanError(model),
    wait: waitOf(model),
  }));
  const rankKey = (row: ModelRow) => rank.get(row.model.id) ?? 100 + (row.error ?? 99);
  const groups = {
    picks: picks.map((p) => rows.find((r) => r.model.id === p.model.id)!),
    others: rows.filter((r) => r.role === null && r.missing.length === 0).sort((a, b) => rankKey(a) - rankKey(b)),
    partial: rows
      .filter((r) => r.role === null && r.missing.length > 0)
      .sort((a, b) => a.missing.length - b.missing.length || (a.error ?? 99) - (b.error ?? 99)),
  };

  const grading: ModelGrading = {
    langs: languages,
    tier,
    roleOf,
    grade(model, language) {
      if (!modelHears(model, language)) return "—";
      return catalog.languageAccuracyGrade(model, language)?.display ?? "?";
    },
    overall(model) {
      if (missingOf(model).length > 0) return "—";
      const error = meanError(model);
      return error === null ? "?" : gradeForError(error).display;
    },
    wait: waitOf,
    missing: missingOf,
  };

  return {
    tier,
    offered,
    picks,
    groups,
    grading,
    infoFor,
    catalogFor: (registryId) => offered.find((model) => infoFor(model)?.id === registryId),
  };
}

/** "cpu" when the person chose the processor or the core reports no graphics device; else "accelerated". */
export function useSpeedTier(): Tier {
  const accelerator = useSettingsStore((s) => s.settings?.transcribe_accelerator);
  const [hasGpu, setHasGpu] = useState<boolean | null>(null);
  useEffect(() => {
    let gone = false;
    commands
      .getAvailableAccelerators()
      .then((a) => !gone && setHasGpu(a.gpu_devices.length > 0))
      .catch(() => !gone && setHasGpu(false));
    return () => {
      gone = true;
    };
  }, []);
  return accelerator === "cpu" || hasGpu === false ? "cpu" : "accelerated";
}

export function useLanguageModelChoices(languages: string[]): ModelChoices {
  const tier = useSpeedTier();
  const registry = useStore(useMainStores().models, (s: ModelState) => s.models);
  const key = languages.join(",");
  // eslint-disable-next-line react-hooks/exhaustive-deps
  return useMemo(() => computeModelChoices(languages, registry, tier), [key, registry, tier]);
}

// ---------------------------------------------------------------------------
// Downloads as the onboarding shows them.

export type DownloadState =
  | { state: "none" }
  | { state: "checking" }
  | {
      state: "downloading";
      progress: number;
      etaSeconds: number | null;
      downloaded: number;
      total: number;
      bytesPerSec: number | null;
    }
  | { state: "ready" }
  | { state: "failed" };

/** One catalog model's download, from the model store and the progress's failure mark. */
export function downloadStateOf(
  model: CatalogModel,
  info: ModelInfo | undefined,
  models: Pick<ModelState, "verifyingModels" | "downloadingModels" | "downloadProgress">,
  progress: { downloadId: string | null; downloadFailed: boolean },
): DownloadState {
  if (info) {
    if (models.verifyingModels[info.id]) return { state: "checking" };
    if (models.downloadingModels[info.id]) {
      const p = models.downloadProgress[info.id];
      const downloaded = p?.downloaded ?? 0;
      const total = p?.total ?? 0;
      const speed = p?.bytes_per_sec && p.bytes_per_sec > 0 ? p.bytes_per_sec : null;
      return {
        state: "downloading",
        progress: (p?.percentage ?? 0) / 100,
        etaSeconds: speed !== null && total > 0 && total - downloaded > 0 ? (total - downloaded) / speed : null,
        downloaded,
        total,
        bytesPerSec: speed,
      };
    }
    if (info.is_downloaded) return { state: "ready" };
  }
  if (model.id === progress.downloadId && progress.downloadFailed) return { state: "failed" };
  return { state: "none" };
}

export interface OnboardingModelChoices extends ModelChoices {
  downloadState: (model: CatalogModel) => DownloadState;
  startDownload: (model: CatalogModel) => Promise<void>;
}

/** The choices with each model's download; in preview every model reads "ready" and nothing downloads. */
export function useOnboardingModelChoices(languages: string[], preview: boolean): OnboardingModelChoices {
  const choices = useLanguageModelChoices(languages.length > 0 ? languages : ["en"]);
  const modelsStore = useMainStores().models;
  const models = useStore(modelsStore);
  const downloadId = useOnboarding((s) => s.downloadId);
  const downloadFailed = useOnboarding((s) => s.downloadFailed);

  const downloadState = (model: CatalogModel): DownloadState =>
    preview ? { state: "ready" } : downloadStateOf(model, choices.infoFor(model), models, { downloadId, downloadFailed });

  const startDownload = async (model: CatalogModel) => {
    const info = choices.infoFor(model);
    if (preview || !info) return;
    onboardingStore.getState().set({ downloadFailed: false });
    await modelsStore.getState().downloadModel(info.id);
    await modelsStore.getState().loadModels();
    const onDisk = modelsStore.getState().models.find((m) => m.id === info.id)?.is_downloaded ?? false;
    if (!onDisk && onboardingStore.getState().downloadId === model.id) onboardingStore.getState().set({ downloadFailed: true });
  };

  return { ...choices, downloadState, startDownload };
}

/**
 * Starts the download a choice needs: stops another model's download of the
 * flow and downloads the chosen model unless it is on disk or already the one
 * downloading. False when the model cannot be had from the registry.
 */
export async function chooseModelDownload(
  id: string,
  downloadId: string | null,
  choices: OnboardingModelChoices,
  cancelDownload: (registryId: string) => Promise<boolean>,
): Promise<boolean> {
  const model = choices.offered.find((m) => m.id === id);
  if (!model || !choices.infoFor(model)) return false;
  if (downloadId !== null && downloadId !== id) {
    const other = choices.offered.find((m) => m.id === downloadId);
    const otherInfo = other && choices.infoFor(other);
    if (other && otherInfo && choices.downloadState(other).state === "downloading") await cancelDownload(otherInfo.id);
  }
  const state = choices.downloadState(model).state;
  if (state !== "ready" && (id !== downloadId || state === "failed")) void choices.startDownload(model);
  return true;
}
