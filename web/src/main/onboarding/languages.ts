// What the onboarding screens ask of the catalog about the person's languages.
import { canonicalLanguage, modelCatalog, type CatalogModel } from "../catalog/model-catalog";

/** Whether a catalog model hears the language (by canonical code). */
export function modelHears(model: CatalogModel, code: string): boolean {
  const wanted = canonicalLanguage(code);
  return model.languages.some((l) => canonicalLanguage(l) === wanted);
}

/**
 * Languages no curated model hears well: none has an error figure for it, or
 * the best figure is at the catalog's limit for a usable language or above.
 */
export function weakLanguages(codes: string[]): string[] {
  const limit = modelCatalog.methodology.maxLanguageErrorPercent;
  return codes.filter((code) => {
    const key = canonicalLanguage(code);
    let best = Infinity;
    for (const model of modelCatalog.curatedModels) {
      const cell = modelCatalog.data.results[model.id]?.accuracy[key];
      if (cell && modelHears(model, code)) best = Math.min(best, cell.error);
    }
    return best >= limit;
  });
}
