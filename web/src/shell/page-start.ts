// How each window's page starts its theme and language (the page's own
// screens come after): the main window applies its own theme choice; the
// overlay, popup and picker follow the core's "theme-changed" and keep the web
// view's context menu to themselves.
import { listen } from "./host";
import { applyDocumentLanguage, i18n, resolveSupportedLanguage } from "./language";
import { osPlatform } from "./services";
import { THEME_OPTIONS, applyTheme, readStoredTheme, syncThemeFromSettings, type ThemeOption } from "./theme";

/** Paints in the last stored theme, then applies the settings' theme when they answer. */
export function startStoredTheme(): void {
  applyTheme(readStoredTheme());
  void syncThemeFromSettings();
}

/** The main window: the platform for the style sheets, the stored theme, then the settings' theme. */
export function startMainWindow(): void {
  const platform = osPlatform();
  if (platform) document.documentElement.setAttribute("data-platform", platform);
  startStoredTheme();
  applyDocumentLanguage(i18n.language);
}

/** Applies every theme the core announces from now on. */
export function followThemeChanges(): void {
  listen<string>("theme-changed", (e) => {
    if ((THEME_OPTIONS as readonly unknown[]).includes(e.payload)) applyTheme(e.payload as ThemeOption);
  }).catch((error) => console.warn("Failed to listen to theme changes:", error));
}

/** The small windows have no context menu. */
export function suppressContextMenu(): void {
  window.addEventListener("contextmenu", (e) => e.preventDefault());
}

/** A small window inside the application: stored theme, settings' theme, later changes, no context menu. */
export function startSmallWindow(): void {
  startStoredTheme();
  followThemeChanges();
  suppressContextMenu();
}

/**
 * A page opened outside the application (the popup in a plain browser): the
 * system's colour scheme, and the language of the address's `lang` parameter,
 * else the browser's.
 */
export function startOutsideShell(): void {
  applyTheme("system");
  suppressContextMenu();
  const wanted = new URLSearchParams(window.location.search).get("lang") ?? navigator.language;
  const code = resolveSupportedLanguage(wanted);
  if (code && code !== i18n.language) void i18n.changeLanguage(code);
}
