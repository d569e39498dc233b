// One speech model as the model table shows it, built from the core's
// registry record and the page's catalog copy, with the search over entries
// and the small number rules of the grade columns.
import type { TFunction } from "i18next";
import type { ModelInfo } from "../../../bindings";
import { modelCatalog, type CatalogModel, type Tier } from "../../catalog/model-catalog";
import { modelDisplayDescription, modelDisplayName } from "../../components";

export type ModelKind = "curated" | "catalog" | "custom" | "legacy";

export interface ModelEntry {
  id: string;
  name: string;
  description: string;
  languages: string[];
  streaming: boolean;
  translate: boolean;
  sizeMb: number;
  quant: string | null;
  kind: ModelKind;
  /** The catalog speech model of the record's hub repository (none for custom and direct-URL records). */
  model: CatalogModel | null;
}

/** A model's role among the picks for the person's languages. */
export type PickRole = "pick" | "faster" | "accurate";

/**
 * What the table needs to grade models for a list of languages. Grades are
 * display labels: "A+" … "F", "—" for a language the model does not hear,
 * "?" when it has not been measured.
 */
export interface ModelGrading {
  langs: string[];
  tier: Tier;
  roleOf: (model: CatalogModel) => PickRole | null;
  grade: (model: CatalogModel, language: string) => string;
  overall: (model: CatalogModel) => string;
  wait: (model: CatalogModel) => number | null | undefined;
  missing: (model: CatalogModel) => string[];
}

export type TagId = "preview" | "translate";

export const MODEL_TAGS: readonly { id: TagId; flag: "streaming" | "translate"; label: string; tooltip: string }[] = [
  { id: "preview", flag: "streaming", label: "modelTable.tags.preview", tooltip: "modelTable.tags.previewTitle" },
  { id: "translate", flag: "translate", label: "modelTable.tags.translate", tooltip: "modelTable.tags.translateTitle" },
];

export const tagsOf = (entry: Pick<ModelEntry, "streaming" | "translate">) => MODEL_TAGS.filter((tag) => entry[tag.flag]);

// A quant named at the end of a file name: "-q5_k_m.gguf", ".F16.gguf", "_IQ4_XS.gguf".
const QUANT_IN_NAME = /[._-](IQ\d+_\w+|Q\d+(?:_\w+)?|BF16|F16|F32)\.gguf$/i;

export function quantOfFilename(filename: string): string | null {
  const found = QUANT_IN_NAME.exec(filename);
  return found ? found[1].toUpperCase() : null;
}

function repositoryOf(record: ModelInfo): string | null {
  const source = record.source;
  return typeof source === "object" && "HuggingFace" in source ? source.HuggingFace.repo_id : null;
}

export const isDirectUrl = (record: ModelInfo) => typeof record.source === "object" && "Url" in record.source;

/** The catalog speech model a registry record is a download of, if any. */
export function catalogModelOf(record: ModelInfo): CatalogModel | null {
  if (record.is_custom) return null;
  const repository = repositoryOf(record);
  if (!repository) return null;
  return modelCatalog.models.find((m) => m.role === "asr" && m.repository === repository) ?? null;
}

export function modelEntry(t: TFunction, record: ModelInfo): ModelEntry {
  const model = catalogModelOf(record);
  const kind: ModelKind = record.is_custom
    ? "custom"
    : isDirectUrl(record)
      ? "legacy"
      : model?.curated
        ? "curated"
        : "catalog";
  return {
    id: record.id,
    name: modelDisplayName(t, record),
    description: modelDisplayDescription(t, record),
    languages: record.supported_languages,
    streaming: record.supports_streaming,
    translate: record.supports_translation,
    sizeMb: Number(record.size_mb),
    quant: quantOfFilename(record.filename) ?? model?.quant ?? null,
    kind,
    model,
  };
}

/** 4 below 2 s, 3 below 3.5 s, 2 below 7.5 s, 1 below 20 s, else 0; no wait is 0. */
export function speedLevel(wait: number | null | undefined): number {
  if (wait === null || wait === undefined || !Number.isFinite(wait)) return 0;
  return SPEED_THRESHOLDS.filter((limit) => wait < limit).length;
}

export const SPEED_THRESHOLDS = [2, 3.5, 7.5, 20] as const;

/** Upper bounds of the accuracy letters, in error percent; F is everything from the last. */
export const GRADE_BANDS = [
  ["A", 5],
  ["B", 10],
  ["C", 20],
  ["D", 30],
] as const;

/** Speed words for a wait, as the onboarding cards print them. */
export function speedWords(t: TFunction, wait: number | null | undefined, streaming = false): string {
  if (wait === null || wait === undefined) return t("modelTable.speedUntested");
  const level = speedLevel(wait);
  return t((streaming ? "modelTable.speedWordsPreview." : "modelTable.speedWords.") + level);
}

/** A language's name in the interface language (English when unknown there; the code itself as a last resort). */
export function languageName(code: string, locale: string): string {
  const asked = code.toLowerCase() === "nb" ? "no" : code;
  for (const lang of [locale, "en"]) {
    try {
      const name = new Intl.DisplayNames([lang], { type: "language", fallback: "none" }).of(asked);
      if (name) return name;
    } catch {
      // an unknown code or locale: try the next
    }
  }
  return code;
}

export function languageList(codes: string[], locale: string): string {
  const names = codes.map((c) => languageName(c, locale));
  try {
    return new Intl.ListFormat(locale, { type: "conjunction" }).format(names);
  } catch {
    return names.join(", ");
  }
}

export interface ModelFilter {
  query: string;
  preview: boolean;
  translate: boolean;
}

export const EMPTY_FILTER: ModelFilter = { query: "", preview: false, translate: false };

export const isSearching = (filter: ModelFilter) => filter.query.trim() !== "" || filter.preview || filter.translate;

/** Whether an entry passes the tag filters and contains every word of the query. */
export function entryMatches(t: TFunction, locale: string, entry: ModelEntry, filter: ModelFilter): boolean {
  if (filter.preview && !entry.streaming) return false;
  if (filter.translate && !entry.translate) return false;
  const words = filter.query.trim().toLowerCase().split(/\s+/).filter(Boolean);
  if (words.length === 0) return true;
  const text = [
    entry.name,
    entry.description,
    ...tagsOf(entry).map((tag) => t(tag.label)),
    ...entry.languages.flatMap((code) => [languageName(code, locale), languageName(code, "en")]),
  ]
    .join("\n")
    .toLowerCase();
  return words.every((word) => text.includes(word));
}
