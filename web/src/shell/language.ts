// The page's interface language: the one text-translation instance of the
// page with every interface locale registered, the choice of the language at
// start-up (the stored setting, else the system's locale), and the document's
// `lang` and `dir`. Each window's page has its own instance; pages agree only
// through the settings.
import i18next, { type i18n as I18n } from "i18next";
import { initReactI18next } from "react-i18next";
import { commands } from "../bindings";
import { I18N_OPTIONS, TRANSLATION_NAMESPACE, createLocaleResources } from "../locales";
import { osLocale } from "./services";

export interface LanguageMetadata {
  name: string;
  nativeName: string;
  priority: number;
  direction?: "rtl";
}

/** Every interface language with its names, its place in the lists and, for right-to-left ones, its direction. */
export const LANGUAGE_METADATA: Readonly<Record<string, LanguageMetadata>> = {
  en: { name: "English", nativeName: "English", priority: 1 },
  zh: { name: "Simplified Chinese", nativeName: "简体中文", priority: 2 },
  "zh-TW": { name: "Traditional Chinese", nativeName: "繁體中文", priority: 3 },
  es: { name: "Spanish", nativeName: "Español", priority: 4 },
  fr: { name: "French", nativeName: "Français", priority: 5 },
  de: { name: "German", nativeName: "Deutsch", priority: 6 },
  ja: { name: "Japanese", nativeName: "日本語", priority: 7 },
  ko: { name: "Korean", nativeName: "한국어", priority: 8 },
  vi: { name: "Vietnamese", nativeName: "Tiếng Việt", priority: 9 },
  pl: { name: "Polish", nativeName: "Polski", priority: 10 },
  it: { name: "Italian", nativeName: "Italiano", priority: 11 },
  ru: { name: "Russian", nativeName: "Русский", priority: 12 },
  uk: { name: "Ukrainian", nativeName: "Українська", priority: 13 },
  pt: { name: "Portuguese", nativeName: "Português", priority: 14 },
  cs: { name: "Czech", nativeName: "Čeština", priority: 15 },
  tr: { name: "Turkish", nativeName: "Türkçe", priority: 16 },
  ar: { name: "Arabic", nativeName: "العربية", priority: 17, direction: "rtl" },
  he: { name: "Hebrew", nativeName: "עברית", priority: 18, direction: "rtl" },
  sv: { name: "Swedish", nativeName: "Svenska", priority: 19 },
  bg: { name: "Bulgarian", nativeName: "Български", priority: 20 },
  nl: { name: "Dutch", nativeName: "Nederlands", priority: 21 },
  ne: { name: "Nepali", nativeName: "नेपाली", priority: 22 },
  hi: { name: "Hindi", nativeName: "हिन्दी", priority: 23 },
  da: { name: "Danish", nativeName: "Dansk", priority: 24 },
  ca: { name: "Catalan", nativeName: "Català", priority: 25 },
  id: { name: "Indonesian", nativeName: "Bahasa Indonesia", priority: 26 },
};

export interface SupportedLanguage {
  code: string;
  name: string;
  nativeName: string;
  priority?: number;
}

/**
 * The offered languages for the codes of the registered tables: by priority,
 * then the ones without metadata (named by their code) by name, each with a
 * console warning.
 */
export function listSupportedLanguages(codes: readonly string[]): SupportedLanguage[] {
  const list = codes.map((code): SupportedLanguage => {
    const meta = LANGUAGE_METADATA[code];
    if (!meta) {
      console.warn(`Language metadata lacks the code ${code}`);
      return { code, name: code, nativeName: code };
    }
    return { code, name: meta.name, nativeName: meta.nativeName, priority: meta.priority };
  });
  return list.sort((a, b) => {
    if (a.priority !== undefined && b.priority !== undefined) return a.priority - b.priority;
    if (a.priority !== undefined) return -1;
    if (b.priority !== undefined) return 1;
    return a.name < b.name ? -1 : a.name > b.name ? 1 : 0;
  });
}

const resources = createLocaleResources();

/** The interface languages offered to the person, English first. */
export const SUPPORTED_LANGUAGES: readonly SupportedLanguage[] = listSupportedLanguages(Object.keys(resources));

/** The page's one text-translation instance. */
export const i18n: I18n = i18next.createInstance();
void i18n.use(initReactI18next).init({
  ...I18N_OPTIONS,
  resources,
  defaultNS: TRANSLATION_NAMESPACE,
  // Components render at once; the texts are compiled in.
  react: { useSuspense: false },
});

/**
 * The supported interface language a tag stands for, or null: the tag itself
 * when it names one (any case, "_" or "-"), Chinese by script and region
 * (Traditional for Hant, Taiwan, Hong Kong and Macau unless Hans is named),
 * Cantonese as Traditional Chinese unless Hans is named, else the base language.
 */
export function resolveSupportedLanguage(tag: string | null | undefined): string | null {
  if (!tag) return null;
  const normalized = tag.toLowerCase().replaceAll("_", "-");
  const subtags = normalized.split("-");
  const base = subtags[0];
  const hant = subtags.includes("hant");
  const hans = subtags.includes("hans");
  const traditionalRegion = subtags.some((s) => s === "tw" || s === "hk" || s === "mo");
  const byCode = (candidate: string) =>
    SUPPORTED_LANGUAGES.find((l) => l.code.toLowerCase() === candidate)?.code ?? null;
  const whole = byCode(normalized);
  if (whole) return whole;
  let candidate = base;
  if (base === "zh" && (hant || (traditionalRegion && !hans))) candidate = "zh-tw";
  else if (base === "yue") candidate = hans ? "zh" : "zh-tw";
  return byCode(candidate);
}

/** "rtl" for the right-to-left interface languages (Arabic, Hebrew, any of their tags), "ltr" for every other code. */
export function getLanguageDirection(code: string | null | undefined): "rtl" | "ltr" {
  if (!code) return "ltr";
  const base = code.split("-")[0].toLowerCase();
  return LANGUAGE_METADATA[base]?.direction === "rtl" ? "rtl" : "ltr";
}

/** Sets the root element's `dir` and `lang` for `code`. */
export function applyDocumentLanguage(code: string): void {
  if (typeof document === "undefined") return;
  const root = document.documentElement;
  root.setAttribute("dir", getLanguageDirection(code));
  root.setAttribute("lang", code);
}

async function changeTo(code: string | null): Promise<void> {
  if (code && code !== i18n.language) await i18n.changeLanguage(code);
}

/**
 * Settles the interface language: the stored `app_language` when there is one
 * (a tag outside the interface languages changes nothing, and the system is not
 * asked), else the system's locale. The system's locale may be asked only in
 * the popup and picker windows; elsewhere the refusal is a failure like any
 * other: a console warning, and the language stays.
 */
export async function syncLanguageFromSettings(): Promise<void> {
  try {
    const settings = await commands.getAppSettings();
    const stored = settings.status === "ok" ? settings.data.app_language : undefined;
    if (typeof stored === "string" && stored !== "") {
      await changeTo(resolveSupportedLanguage(stored));
      return;
    }
    await changeTo(resolveSupportedLanguage(await osLocale()));
  } catch (error) {
    console.warn("Failed to sync language from settings:", error);
  }
}

// The document follows every change of language.
i18n.on("languageChanged", (code: string) => applyDocumentLanguage(code));
