// Entry of the recording overlay window's page: the page runtime, the
// overlay's sheet and the card, wired to the core's events and commands.
import "../styles/overlay.css";
import { useTranslation } from "react-i18next";
import { commands } from "../bindings";
import { NoticeIcon, noticeTextsFor, shownDetail } from "../korva/notices";
import { listen } from "../shell/host";
import { mountPage } from "../shell/mount";
import { startStoredTheme, suppressContextMenu } from "../shell/page-start";
import { applyTheme, getLanguageDirection, syncLanguageFromSettings, type ThemeOption } from "../shell/runtime";
import { OverlayPage, type OverlayDeps, type OverlayTexts } from "./OverlayPage";

function useTexts(): OverlayTexts {
  const { t, i18n } = useTranslation();
  return {
    t: (key) => t(key),
    notice: (code, detail) => {
      const entry = noticeTextsFor(code);
      return entry
        ? { title: t(entry.titleKey), explanation: entry.explanation?.(t, detail) ?? null, detail: shownDetail(code, detail) }
        : null;
    },
    direction: getLanguageDirection(i18n.language),
  };
}

const deps: OverlayDeps = {
  listen: (event, handler) => listen(event, (e) => handler(e.payload as never)),
  getAppSettings: () => commands.getAppSettings(),
  cancelOperation: () => commands.cancelOperation(),
  dismissOverlayNotice: () => commands.dismissOverlayNotice(),
  syncLanguage: () => syncLanguageFromSettings(),
  applyTheme: (theme) => applyTheme(theme as ThemeOption),
  useTexts,
  NoticeIcon,
};

// The page follows "theme-changed" itself, among its other listeners.
startStoredTheme();
suppressContextMenu();
mountPage(<OverlayPage deps={deps} />);
