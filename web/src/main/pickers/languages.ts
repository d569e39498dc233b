// The dictation languages: which languages the speech models of the catalog
// know, their names (in the interface language, in themselves, as a list),
// their order and the search the language pickers share.
import { canonicalLanguage, modelCatalog, type CatalogModel } from "../catalog/model-catalog";

export interface DictationLanguage {
  /** Normalised code (`canonicalLanguage`). */
  code: string;
  /** The language's name in itself. */
  native: string;
}

/** Names people search a language by besides its names and code. */
export const SEARCH_ALIASES: Readonly<Record<string, readonly string[]>> = {
  zh: ["chinese", "mandarin", "putonghua", "guoyu", "普通话", "國語", "汉语", "華語", "中文"],
  yue: ["cantonese", "广东话", "廣東話", "粤语", "粵語"],
  fa: ["farsi"],
  fil: ["tagalog", "pilipino"],
  nb: ["norwegian", "bokmål", "bokmal"],
  ms: ["malaysian", "melayu"],
  id: ["indonesian", "bahasa"],
  he: ["ivrit"],
  hi: ["hindustani"],
  ja: ["nihongo"],
  ko: ["hangul", "hangugeo"],
};

const displayNamesCache = new Map<string, Intl.DisplayNames | null>();

function displayNames(locales: string[]): Intl.DisplayNames | null {
  const key = locales.join(",");
  let names = displayNamesCache.get(key);
  if (names === undefined) {
    try {
      names = new Intl.DisplayNames(locales, { type: "language", fallback: "none" });
    } catch {
      names = null;
    }
    displayNamesCache.set(key, names);
  }
  return names;
}

function nameOf(code: string, locales: string[]): string | undefined {
  try {
    return displayNames(locales)?.of(code) ?? undefined;
  } catch {
    // A code the platform refuses outright ("unknown-1", "x"): no name.
    return undefined;
  }
}

/** The code's name in the interface language (English where that language lacks one); the code itself when nobody can name it. */
export function languageName(code: string, interfaceLanguage: string): string {
  // The browser names Norwegian Bokmål under its macro-language code.
  const asked = code === "nb" ? "no" : code;
  return nameOf(asked, [interfaceLanguage, "en"]) ?? code;
}

/** The codes' names joined as a conjunction list in the interface language ("French, German and Spanish"). */
export function languageListText(codes: readonly string[], interfaceLanguage: string): string {
  const names = codes.map((code) => languageName(code, interfaceLanguage));
  try {
    return new Intl.ListFormat(interfaceLanguage, { type: "conjunction" }).format(names);
  } catch {
    return new Intl.ListFormat("en", { type: "conjunction" }).format(names);
  }
}

// Scripts whose names a language writes with a capital first letter when it
// starts a label; other scripts have no case or keep their own.
const CASED_START = /^[\p{Script=Latin}\p{Script=Cyrillic}\p{Script=Greek}\p{Script=Armenian}]/u;

/** The code's name in its own language, its first letter upper-cased by that language's rules for cased scripts. */
export function nativeLanguageName(code: string): string {
  const name = nameOf(code, [code]) ?? code;
  if (!CASED_START.test(name)) return name;
  const first = String.fromCodePoint(name.codePointAt(0)!);
  let upper: string;
  try {
    upper = first.toLocaleUpperCase(code);
  } catch {
    upper = first.toUpperCase();
  }
  return upper + name.slice(first.length);
}

function englishName(code: string): string {
  return languageName(code, "en");
}

const byEnglishName = (a: string, b: string) => englishName(a).localeCompare(englishName(b), "en");

/** Every language some speech model of `models` knows, most widely known first, then by English name. */
export function buildDictationLanguages(models: readonly CatalogModel[]): DictationLanguage[] {
  const counts = new Map<string, number>();
  for (const model of models) {
    if (model.role !== "asr") continue;
    for (const code of new Set(model.languages.map(canonicalLanguage)))
      counts.set(code, (counts.get(code) ?? 0) + 1);
  }
  return [...counts.keys()]
    .sort((a, b) => counts.get(b)! - counts.get(a)! || byEnglishName(a, b))
    .map((code) => ({ code, native: nativeLanguageName(code) }));
}

let dictationList: DictationLanguage[] | null = null;
let dictationIndex: Map<string, number> | null = null;

/** The dictation-language list of the page's catalog (made on first use). */
export function dictationLanguages(): readonly DictationLanguage[] {
  if (!dictationList) {
    dictationList = buildDictationLanguages(modelCatalog.models);
    dictationIndex = new Map(dictationList.map((entry, i) => [entry.code, i]));
  }
  return dictationList;
}

function placeOf(code: string): number {
  dictationLanguages();
  return dictationIndex!.get(code) ?? Infinity;
}

/** The list's entry for the normalised code, or a new one when the list lacks it. */
export function languageEntry(code: string): DictationLanguage {
  const normal = canonicalLanguage(code);
  const place = placeOf(normal);
  return place === Infinity ? { code: normal, native: nativeLanguageName(normal) } : dictationList![place];
}

/** The distinct normalised codes in the list's order (unlisted ones last), then by English name. */
export function sortLanguages(codes: readonly string[]): DictationLanguage[] {
  const distinct = [...new Set(codes.map(canonicalLanguage))];
  return distinct.sort((a, b) => placeOf(a) - placeOf(b) || byEnglishName(a, b)).map(languageEntry);
}

/**
 * The entries a query finds: a candidate name (native, interface language,
 * English, code, aliases) containing it; those where one starts with it come
 * first, each group in list order. An empty query finds everything.
 */
export function searchLanguages(
  query: string,
  interfaceLanguage: string,
  entries: readonly DictationLanguage[],
): DictationLanguage[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [...entries];
  const prefix: DictationLanguage[] = [];
  const inner: DictationLanguage[] = [];
  for (const entry of entries) {
    const candidates = [
      entry.native,
      languageName(entry.code, interfaceLanguage),
      englishName(entry.code),
      entry.code,
      ...(SEARCH_ALIASES[entry.code] ?? []),
    ].map((name) => name.toLowerCase());
    if (candidates.some((name) => name.startsWith(q))) prefix.push(entry);
    else if (candidates.some((name) => name.includes(q))) inner.push(entry);
  }
  return [...prefix, ...inner];
}

interface SystemLanguages {
  languages?: unknown;
}

/** The languages to suggest first: the system's, else the browser's with English, else English. */
export function defaultDictationLanguages(): string[] {
  const system = (globalThis as { __KORVA_SYSTEM_LANGUAGES__?: SystemLanguages }).__KORVA_SYSTEM_LANGUAGES__;
  const listed = Array.isArray(system?.languages)
    ? system.languages.filter((code): code is string => typeof code === "string" && code.trim() !== "")
    : [];
  if (listed.length > 0) return [...new Set(listed.map(canonicalLanguage))];
  const browser = typeof navigator !== "undefined" && navigator.language ? canonicalLanguage(navigator.language) : "en";
  if (browser !== "en" && placeOf(browser) !== Infinity) return [browser, "en"];
  return ["en"];
}

/** Mandarin or Cantonese. */
export function isChinese(code: string): boolean {
  const normal = canonicalLanguage(code);
  return normal === "zh" || normal === "yue";
}

const CJK = /[\p{Script=Han}\p{Script=Hangul}\p{Script=Hiragana}\p{Script=Katakana}]/u;

/** The font class of the CJK subset face when the text needs it. */
export function cjkClass(text: string): string | undefined {
  return CJK.test(text) ? "font-cjk-subset" : undefined;
}
