// The colour theme of a page: the root element's `data-theme` ("light",
// "dark", or absent to follow the system) and its copy in the page's web
// storage, which lets a page paint in the last theme before the settings
// answer.
import { commands } from "../bindings";

/** The theme values, in the order the theme selector offers them. */
export const THEME_OPTIONS = ["system", "light", "dark"] as const;
export type ThemeOption = (typeof THEME_OPTIONS)[number];

export const THEME_STORAGE_KEY = "korva.theme";
/** Read while the current key is absent; never written or removed. */
export const LEGACY_THEME_STORAGE_KEY = "pelto.theme";

function isTheme(value: unknown): value is ThemeOption {
  return typeof value === "string" && (THEME_OPTIONS as readonly string[]).includes(value);
}

/** Applies `theme` to the root element and stores it; a storage failure is ignored. */
export function applyTheme(theme: ThemeOption): void {
  const root = document.documentElement;
  if (theme === "system") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", theme);
  try {
    window.localStorage.setItem(THEME_STORAGE_KEY, theme);
  } catch {
    // No web storage: the theme still applies to this page.
  }
}

/** The stored theme ("korva.theme", else the legacy key when it is absent), "system" when none is valid. */
export function readStoredTheme(): ThemeOption {
  try {
    const storage = window.localStorage;
    const current = storage.getItem(THEME_STORAGE_KEY);
    const value = current !== null ? current : storage.getItem(LEGACY_THEME_STORAGE_KEY);
    return isTheme(value) ? value : "system";
  } catch {
    return "system";
  }
}

/** Applies the settings' theme ("system" when the field is absent); an error answer changes nothing. */
export async function syncThemeFromSettings(): Promise<void> {
  try {
    const settings = await commands.getAppSettings();
    if (settings.status !== "ok") return;
    const theme = settings.data.theme;
    applyTheme(isTheme(theme) ? theme : "system");
  } catch (error) {
    console.warn("Failed to sync theme from settings:", error);
  }
}
