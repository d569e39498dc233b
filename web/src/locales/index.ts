// The interface texts of the main window and the recording overlay: one table
// per interface language, each a nested object of groups whose leaves are
// texts, all with the same keys. English is the reference every other table is
// checked against and the language every lookup ends with.
import type { InitOptions, Resource } from "i18next";
import en from "./en/translation.json";
import zh from "./zh/translation.json";
import zhTW from "./zh-TW/translation.json";
import es from "./es/translation.json";
import fr from "./fr/translation.json";
import de from "./de/translation.json";
import ja from "./ja/translation.json";
import ko from "./ko/translation.json";
import vi from "./vi/translation.json";
import pl from "./pl/translation.json";
import it from "./it/translation.json";
import ru from "./ru/translation.json";
import uk from "./uk/translation.json";
import pt from "./pt/translation.json";
import cs from "./cs/translation.json";
import tr from "./tr/translation.json";
import ar from "./ar/translation.json";
import he from "./he/translation.json";
import sv from "./sv/translation.json";
import bg from "./bg/translation.json";
import nl from "./nl/translation.json";
import ne from "./ne/translation.json";
import hi from "./hi/translation.json";
import da from "./da/translation.json";
import ca from "./ca/translation.json";
import id from "./id/translation.json";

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

/** The tables as shipped. Hand an i18n instance a copy (`createLocaleResources`), never these. */
export const LOCALE_TABLES: Readonly<Record<LocaleCode, TextTable>> = {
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

/**
 * The tables as i18next resources, under the translation namespace. Every call
 * gives fresh copies: i18next merges bundles added later (the cross-language
 * texts) into the objects it was given, and that must not reach the shipped
 * tables or another instance.
 */
export function createLocaleResources(): Resource {
  return Object.fromEntries(
    LOCALE_CODES.map((code) => [code, { [TRANSLATION_NAMESPACE]: structuredClone(LOCALE_TABLES[code]) }]),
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
