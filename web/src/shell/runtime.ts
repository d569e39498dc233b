// The page runtime every page imports first: the text-translation instance
// with every interface locale, the language settled from the settings or the
// system, the document's language and direction, and the theme functions.
// Importing it starts the language sync; the page goes on rendering in English
// meanwhile and re-renders when the language changes.
import { syncLanguageFromSettings } from "./language";

export {
  LANGUAGE_METADATA,
  SUPPORTED_LANGUAGES,
  applyDocumentLanguage,
  getLanguageDirection,
  i18n,
  listSupportedLanguages,
  resolveSupportedLanguage,
  syncLanguageFromSettings,
  type LanguageMetadata,
  type SupportedLanguage,
} from "./language";
export {
  LEGACY_THEME_STORAGE_KEY,
  THEME_OPTIONS,
  THEME_STORAGE_KEY,
  applyTheme,
  readStoredTheme,
  syncThemeFromSettings,
  type ThemeOption,
} from "./theme";

void syncLanguageFromSettings();
