// The cross-language library of the main window and the picker: the product
// texts (namespace "korva", English and French) and the names of the four
// cross-language bindings in the interface texts, the wrapper of the `korva_`
// commands, the conversation-memory event names, and the translation languages
// with their names, order and search. Importing it registers the texts with
// the page's i18n instance.
import { i18n } from "../../shell/language";
import { invoke } from "../../shell/host";
import type {
  KorvaOverview,
  PickerContext,
  Register,
  SttChoice,
  SttProvider,
  TestTranslation,
  TranscriptionMode,
  VoiceOverview,
} from "../../bindings";
import { TRANSLATION_NAMESPACE, mergeIntoTable } from "../../locales";
import en from "./texts/en.json";
import fr from "./texts/fr.json";
import { TRANSLATION_ADDITIONS } from "./additions";

export { onFocusChanged } from "../../shell/services";

/** The namespace of the product texts. */
export const KORVA_NAMESPACE = "korva";

// Deep merges that overwrite what is there: the product texts, then the
// additions to the interface texts.
for (const [language, table] of [["en", en], ["fr", fr]] as const) {
  i18n.addResourceBundle(language, KORVA_NAMESPACE, structuredClone(table), true, true);
}
// French's table is merged into when the page first reads it: a page shown
// in English does not parse it at start.
for (const [language, table] of Object.entries(TRANSLATION_ADDITIONS)) {
  const bundle: object | undefined = i18n.store.data[language];
  if (!bundle || !mergeIntoTable(bundle, structuredClone(table))) {
    i18n.addResourceBundle(language, TRANSLATION_NAMESPACE, structuredClone(table), true, true);
  }
}

// ---------------------------------------------------------------------------
// Commands. Each method sends one command and gives its promise unchanged:
// it resolves with the result and rejects with the command's error text.

export const korvaApi = {
  getOverview: () => invoke<KorvaOverview>("korva_get_overview"),
  setUserLanguage: (language: string | null) => invoke<null>("korva_set_user_language", { language }),
  setConversationLanguage: (id: string, language: string) =>
    invoke<boolean>("korva_set_conversation_language", { id, language }),
  forgetConversation: (id: string) => invoke<null>("korva_forget_conversation", { id }),
  clearConversations: () => invoke<null>("korva_clear_conversations"),
  setConversationTone: (id: string, register: Register | null) =>
    invoke<boolean>("korva_set_conversation_tone", { id, register }),
  setReadContext: (enabled: boolean) => invoke<null>("korva_set_read_context", { enabled }),
  setBackTranslation: (enabled: boolean) => invoke<null>("korva_set_back_translation", { enabled }),
  testTranslation: (text: string, targetLanguage: string) =>
    invoke<TestTranslation>("korva_test_translation", { text, targetLanguage }),
  pickerContext: () => invoke<PickerContext | null>("korva_picker_context"),
  pickerChoose: (language: string | null) => invoke<null>("korva_picker_choose", { language }),
  getVoice: () => invoke<VoiceOverview>("korva_get_voice"),
  setSpokenLanguage: (language: string | null) => invoke<null>("korva_set_spoken_language", { language }),
  setTranscriptionMode: (mode: TranscriptionMode) => invoke<null>("korva_set_transcription_mode", { mode }),
  setOnlineTranscription: (choice: SttChoice) => invoke<null>("korva_set_online_transcription", { choice }),
  setTranscriptionKey: (provider: SttProvider, key: string) =>
    invoke<null>("korva_set_transcription_key", { provider, key }),
};

/** Emitted by the core after the conversation memory or the voice settings changed. */
export const MEMORY_CHANGED_EVENT = "korva://memory-changed";
/** Sent to the picker page with a `PickerContext` when the picker opens. */
export const PICKER_OPEN_EVENT = "korva://picker-open";

// ---------------------------------------------------------------------------
// Translation languages.

/** The languages offered wherever a conversation's, the person's or a test's language is picked. */
export const TRANSLATION_LANGUAGES = [
  "en", "fr", "es", "pt", "pt-BR", "de", "it", "nl", "ja", "ko", "zh", "zh-TW", "ru", "uk", "pl", "cs", "tr",
  "ar", "he", "hi", "id", "vi", "th", "sv", "da", "no", "fi", "el", "ro", "hu", "bg", "ca", "ms", "tl", "fa",
] as const;

export interface LanguageEntry {
  code: string;
  /** In the interface language. */
  name: string;
  /** In the language itself. */
  native: string;
}

/** `text` with its first character upper-cased by the rules of `locale`; the rest unchanged. */
export function capitalizeFirst(text: string, locale: string): string {
  const first = text.codePointAt(0);
  if (first === undefined) return text;
  const head = String.fromCodePoint(first);
  let upper: string;
  try {
    upper = head.toLocaleUpperCase(locale);
  } catch {
    upper = head.toUpperCase();
  }
  return upper + text.slice(head.length);
}

function nameIn(locales: string[], code: string, capitalizeIn: string): string {
  try {
    const names = new Intl.DisplayNames(locales, { type: "language", languageDisplay: "dialect", fallback: "none" });
    const name = names.of(code);
    if (name && name.toLowerCase() !== code.toLowerCase()) return capitalizeFirst(name, capitalizeIn);
  } catch {
    // A code or locale the platform refuses: named by its code.
  }
  return code.toUpperCase();
}

/** The name of `code` in the interface language (English where the platform lacks that language), else the code in upper case. */
export function languageDisplayName(code: string, interfaceLanguage: string): string {
  return nameIn([interfaceLanguage, "en"], code, interfaceLanguage);
}

/** The name of `code` in that language itself, else the code in upper case. */
export function languageNativeName(code: string): string {
  return nameIn([code], code, code);
}

/**
 * The translation languages and then the extra codes not yet listed, named in
 * the interface language and sorted by that name with the interface language's
 * collation (equal names keep their order).
 */
export function buildLanguageList(interfaceLanguage: string, extraCodes: readonly string[] = []): LanguageEntry[] {
  const codes: string[] = [...TRANSLATION_LANGUAGES];
  for (const code of extraCodes) if (!codes.includes(code)) codes.push(code);
  const entries = codes.map((code) => ({
    code,
    name: languageDisplayName(code, interfaceLanguage),
    native: languageNativeName(code),
  }));
  let collator: Intl.Collator;
  try {
    collator = new Intl.Collator(interfaceLanguage);
  } catch {
    collator = new Intl.Collator("en");
  }
  return entries.sort((a, b) => collator.compare(a.name, b.name));
}

/** Text as a search compares it: decomposed, without diacritics, lower case. */
export function foldForSearch(text: string): string {
  return text.normalize("NFD").replace(/\p{Diacritic}/gu, "").toLowerCase();
}

/** Whether `entry` matches the search text: within its names (folded), or at the start of its code. */
export function matchesLanguageQuery(entry: LanguageEntry, query: string): boolean {
  const q = foldForSearch(query.trim());
  if (q === "") return true;
  return (
    foldForSearch(entry.name).includes(q) ||
    foldForSearch(entry.native).includes(q) ||
    entry.code.toLowerCase().startsWith(q)
  );
}
