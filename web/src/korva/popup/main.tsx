// Entry of the popup window's page. Inside the application it follows the
// core's events; in a plain browser, or with ?demo, it plays its demo feed.
import "../../styles/popup.css";
import { useTranslation } from "react-i18next";
import { KorvaMark } from "../brand/KorvaLogo";
import { emit, hasHost, listen } from "../../shell/host";
import { mountPage } from "../../shell/mount";
import { startOutsideShell, startStoredTheme, suppressContextMenu } from "../../shell/page-start";
import { applyTheme, type ThemeOption } from "../../shell/runtime";
import { PopupPage, type PopupDeps } from "./PopupPage";

const inShell = hasHost();
const demo = !inShell || new URLSearchParams(window.location.search).has("demo");

const deps: PopupDeps = {
  inShell,
  demo,
  listen: (event, handler) => listen(event, (e) => handler(e.payload as never)),
  emit: (event, payload) => emit(event, payload),
  applyTheme: (theme) => applyTheme(theme as ThemeOption),
  useLanguage: () => useTranslation().i18n.language,
  writeClipboard: (text) => navigator.clipboard.writeText(text),
  Mark: KorvaMark,
};

if (inShell) {
  // The page follows "theme-changed" itself.
  startStoredTheme();
  suppressContextMenu();
} else {
  startOutsideShell();
}
mountPage(<PopupPage deps={deps} />);
