// The interface texts of the main window and the recording overlay: one table
// per interface language, each a nested object of groups whose leaves are
// texts, all with the same keys. English is the reference every other table is
// checked against and the language every lookup ends with.
import type { InitOptions, Resource } from "i18next";
import { decodeTableText } from "./table-code";
import { fillShape, type TableNode } from "./table-shape";
import en from "./en/translation.json?raw&lazy";
import zh from "./zh/translation.json?raw&lazy";
import zhTW from "./zh-TW/translation.json?raw&lazy";
import es from "./es/translation.json?raw&lazy";
import fr from "./fr/translation.json?raw&lazy";
import de from "./de/translation.json?raw&lazy";
import ja from "./ja/translation.json?raw&lazy";
import ko from "./ko/translation.json?raw&lazy";
import vi from "./vi/translation.json?raw&lazy";
import pl from "./pl/translation.json?raw&lazy";
import it from "./it/translation.json?raw&lazy";
import ru from "./ru/translation.json?raw&lazy";
import uk from "./uk/translation.json?raw&lazy";
import pt from "./pt/translation.json?raw&lazy";
import cs from "./cs/translation.json?raw&lazy";
import tr from "./tr/translation.json?raw&lazy";
import ar from "./ar/translation.json?raw&lazy";
import he from "./he/translation.json?raw&lazy";
import sv from "./sv/translation.json?raw&lazy";
import bg from "./bg/translation.json?raw&lazy";
import nl from "./nl/translation.json?raw&lazy";
import ne from "./ne/translation.json?raw&lazy";
import hi from "./hi/translation.json?raw&lazy";
import da from "./da/translation.json?raw&lazy";
import ca from "./ca/translation.json?raw&lazy";
import id from "./id/translation.json?raw&lazy";

/** A locale table: groups nested by key segment, texts at the leaves. */
export interface TextTable {
  readonly [segment: string]: string | TextTable;
}

/** The namespace the tables are registered under. */
export const TRANSLATION_NAMESPACE = "translation";

/** The table every other one must match, and the last language of every lookup. */
export const REFERENCE_LANGUAGE = "en";

/** Every interface language with a table, in the order the language lists show them. */
export const LOCALE_CODES = [
  "en", "zh", "zh-TW", "es", "fr", "de", "ja", "ko", "vi", "pl", "it", "ru", "uk",
  "pt", "cs", "tr", "ar", "he", "sv", "bg", "nl", "ne", "hi", "da", "ca", "id",
] as const;

export type LocaleCode = (typeof LOCALE_CODES)[number];

// The tables are compiled in as text (web/table-text-plugin.ts): English's as
// compact JSON, every other one as the JSON list of its texts in English's key
// order with its characters above U+00FF written in ASCII (./table-code), each
// behind a function that returns it. A table is read and parsed
// when its language is first looked up: every page registers all of them at
// start, and a text the page has not asked for yet costs it little to load.
const TABLE_TEXTS: Readonly<Record<LocaleCode, () => string>> = {
  en,
  zh,
  "zh-TW": zhTW,
  es,
  fr,
  de,
  ja,
  ko,
  vi,
  pl,
  it,
  ru,
  uk,
  pt,
  cs,
  tr,
  ar,
  he,
  sv,
  bg,
  nl,
  ne,
  hi,
  da,
  ca,
  id,
};

// English's groups and keys, which every other table's texts are put into.
// Parsed once and never handed out, so no instance's changes reach it.
let referenceShape: TableNode | undefined;

function parseTable(code: LocaleCode): TextTable {
  if (code === REFERENCE_LANGUAGE) return JSON.parse(TABLE_TEXTS[code]()) as TextTable;
  const texts = JSON.parse(decodeTableText(TABLE_TEXTS[code]())) as string[];
  // An empty list is a table without texts: every lookup falls back.
  if (texts.length === 0) return {};
  referenceShape ??= JSON.parse(TABLE_TEXTS[REFERENCE_LANGUAGE]()) as TableNode;
  return fillShape(referenceShape, texts) as TextTable;
}

// How texts go into the table of each bundle `createLocaleResources` made.
const tableMergers = new WeakMap<object, (texts: TextTable) => void>();

// `texts` into `table`, group into group; a text replaces what is there. The
// same merge as i18next's deep, overwriting bundle addition.
function mergeTexts(table: Record<string, unknown>, texts: TextTable): void {
  for (const [segment, value] of Object.entries(texts)) {
    const there = table[segment];
    if (typeof value === "object" && there !== null && typeof there === "object") {
      mergeTexts(there as Record<string, unknown>, value);
    } else {
      table[segment] = value;
    }
  }
}

// A property that parses its table on first read and keeps what is assigned
// to it later (i18next assigns the bundles it merges into). Texts merged in
// before that read wait and go in as the table is parsed, in their order and
// before anyone sees it. Gives the function that merges texts in.
function lazyTable(target: object, key: string, code: LocaleCode): (texts: TextTable) => void {
  let table: TextTable | undefined;
  const waiting: TextTable[] = [];
  Object.defineProperty(target, key, {
    enumerable: true,
    configurable: true,
    get: () => {
      if (table === undefined) {
        table = parseTable(code);
        for (const texts of waiting.splice(0)) mergeTexts(table as Record<string, unknown>, texts);
      }
      return table;
    },
    set: (value: TextTable) => {
      table = value;
      waiting.length = 0;
    },
  });
  return (texts) => {
    if (table === undefined) waiting.push(texts);
    else mergeTexts(table as Record<string, unknown>, texts);
  };
}

/**
 * Merges `texts` deeply into the table of a language bundle made by
 * `createLocaleResources`, overwriting the texts it holds, without parsing a
 * table the page has not read yet: those take the texts when first read.
 * False for a bundle not made here, which the caller merges itself.
 */
export function mergeIntoTable(bundle: object, texts: TextTable): boolean {
  const merge = tableMergers.get(bundle);
  merge?.(texts);
  return merge !== undefined;
}

/** The tables as shipped, read only. Hand an i18n instance its own (`createLocaleResources`), never these. */
export const LOCALE_TABLES: Readonly<Record<LocaleCode, TextTable>> = (() => {
  const tables = {};
  for (const code of LOCALE_CODES) lazyTable(tables, code, code);
  return tables as Record<LocaleCode, TextTable>;
})();

/**
 * The tables as i18next resources, under the translation namespace. Every call
 * gives tables of its own, each parsed when first read: i18next merges bundles
 * added later (the cross-language texts) into the objects it was given, and
 * that must not reach the shipped tables or another instance.
 */
export function createLocaleResources(): Resource {
  return Object.fromEntries(
    LOCALE_CODES.map((code) => {
      const bundle = {};
      tableMergers.set(bundle, lazyTable(bundle, TRANSLATION_NAMESPACE, code));
      return [code, bundle];
    }),
  );
}

/**
 * The lookup options of the page's i18n instance (resources apart). A key is
 * looked up in the interface language, then, for a code with a region (zh-TW),
 * in its base language, then in English; with a `count`, the key with the
 * count's plural suffix in the language being tried ("_one", "_other", ...)
 * comes before the bare key, both before the next language.
 */
export const I18N_OPTIONS = {
  lng: REFERENCE_LANGUAGE,
  fallbackLng: REFERENCE_LANGUAGE,
  // Try the region's base language between a regional code and English.
  load: "all",
  ns: [TRANSLATION_NAMESPACE],
  defaultNS: TRANSLATION_NAMESPACE,
  // Values go in as they are: the UI framework escapes what it renders.
  interpolation: { escapeValue: false },
  // An empty text is a missing one: fall back rather than show nothing.
  returnEmptyString: false,
  // The tables are compiled in, so the instance is ready when init returns and
  // components render at once.
  initAsync: false,
} as const satisfies InitOptions;
