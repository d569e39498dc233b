// Registry records and a catalog grading for the model table and page tests.
import type { ModelInfo } from "../../src/bindings";
import { modelRecord } from "../support/model-record";
import { canonicalLanguage, gradeForError, modelCatalog, type CatalogModel } from "../../src/main/catalog/model-catalog";
import type { ModelGrading, PickRole } from "../../src/main/sections/models/ModelTable";

/** A grading straight from the catalog's cells; roles given by catalog id. */
export function gradingFor(langs: string[], roles: Record<string, PickRole> = {}): ModelGrading {
  const knows = (m: CatalogModel, code: string) => m.languages.some((l) => canonicalLanguage(l) === canonicalLanguage(code));
  const cell = (m: CatalogModel, code: string) => modelCatalog.data.results[m.id]?.accuracy[canonicalLanguage(code)];
  return {
    langs,
    tier: "accelerated",
    roleOf: (m) => roles[m.id] ?? null,
    grade: (m, code) => (!knows(m, code) ? "—" : (modelCatalog.languageAccuracyGrade(m, code)?.label ?? "?")),
    overall: (m) => {
      if (langs.some((c) => !knows(m, c))) return "—";
      const cells = langs.map((c) => cell(m, c));
      if (cells.some((c) => !c)) return "?";
      return gradeForError(Math.exp(cells.reduce((s, c) => s + Math.log(c!.error), 0) / cells.length)).label;
    },
    wait: (m) => modelCatalog.modelWaitSeconds(m, "accelerated"),
    missing: (m) => langs.filter((c) => !knows(m, c)),
  };
}

export const hub = (repo: string) => ({ HuggingFace: { repo_id: repo, revision: "main" } });
export const repoOf = (id: string) => modelCatalog.model(id)!.repository;

export function record(over: Partial<ModelInfo> & { id: string }): ModelInfo {
  return modelRecord(over.id, over);
}

/** A hub record of a catalog model. */
export const catalogRecord = (id: string, over: Partial<ModelInfo> = {}) =>
  record({ id, name: modelCatalog.model(id)!.name, source: hub(repoOf(id)), supported_languages: modelCatalog.model(id)!.languages, ...over });
