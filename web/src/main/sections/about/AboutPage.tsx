// The About section: interface language and theme, the version, the data
// and log folders with buttons that open them, and the acknowledgment.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands, type Result } from "../../../bindings";
import { appVersion } from "../../../shell/services";
import {
  SUPPORTED_LANGUAGES,
  THEME_OPTIONS,
  applyTheme,
  i18n,
  resolveSupportedLanguage,
  type ThemeOption,
} from "../../../shell/runtime";
import { Button, Dropdown, SettingContainer, SettingsGroup } from "../../components";
import { useMainStores, useSettings } from "../../stores";

/** What the footer shows too when the version query fails: the build's own version. */
export const FALLBACK_VERSION = "0.11.1";

const CJK = /[\p{Script=Han}\p{Script=Hangul}\p{Script=Hiragana}\p{Script=Katakana}]/u;

function AppLanguageSelector() {
  const { t } = useTranslation();
  const { settings, updateSetting } = useSettings();
  const stored = typeof settings?.app_language === "string" ? resolveSupportedLanguage(settings.app_language) : null;
  const options = SUPPORTED_LANGUAGES.map((l) => ({
    value: l.code,
    label: `${l.nativeName} (${l.name})`,
    className: CJK.test(l.nativeName) ? "font-cjk-subset" : undefined,
  }));
  return (
    <SettingContainer title={t("appLanguage.title")} description={t("appLanguage.description")} grouped>
      <Dropdown
        options={options}
        selectedValue={stored ?? i18n.language}
        onSelect={async (code) => {
          // The interface follows at once; the store's write comes after.
          await i18n.changeLanguage(code);
          await updateSetting("app_language", code);
        }}
      />
    </SettingContainer>
  );
}

function ThemeSelector() {
  const { t } = useTranslation();
  const { settings, updateSetting } = useSettings();
  const stored = typeof settings?.theme === "string" && (THEME_OPTIONS as readonly string[]).includes(settings.theme) ? settings.theme : "system";
  return (
    <SettingContainer title={t("theme.title")} description={t("theme.description")} grouped>
      <Dropdown
        options={THEME_OPTIONS.map((v) => ({ value: v, label: t("theme.options." + v) }))}
        selectedValue={stored}
        onSelect={(v) => {
          applyTheme(v as ThemeOption);
          void updateSetting("theme", v);
        }}
      />
    </SettingContainer>
  );
}

function VersionRow() {
  const { t } = useTranslation();
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let gone = false;
    appVersion()
      .then((v) => !gone && setVersion(v))
      .catch((e) => {
        console.error("Failed to get app version:", e);
        if (!gone) setVersion(FALLBACK_VERSION);
      });
    return () => {
      gone = true;
    };
  }, []);
  return (
    <SettingContainer title={t("settings.about.version.title")} description={t("settings.about.version.description")} grouped>
      <span className="font-mono text-sm" data-version="">
        {version === null ? "" : "v" + version}
      </span>
    </SettingContainer>
  );
}

type Folder = { state: "loading" } | { state: "error"; text: string } | { state: "ready"; path: string };

function useFolder(query: () => Promise<{ status: "ok"; data: string } | { status: "error"; error: string }>, fallback: string): Folder {
  const [folder, setFolder] = useState<Folder>({ state: "loading" });
  useEffect(() => {
    let gone = false;
    query()
      .then((result) => {
        if (gone) return;
        setFolder(result.status === "ok" ? { state: "ready", path: result.data } : { state: "error", text: String(result.error) });
      })
      .catch((e) => {
        if (!gone) setFolder({ state: "error", text: e instanceof Error ? e.message : fallback });
      });
    return () => {
      gone = true;
    };
    // The query is one of two fixed commands: asked once per showing.
  }, []);
  return folder;
}

/**
 * Opens a folder through the core. Where no program can open a folder the
 * click would otherwise do nothing visible: the failure is logged and shown
 * as a notice with the core's text.
 */
function useOpenFolder(open: () => Promise<Result<null, string>>, logText: string): () => void {
  const { t } = useTranslation();
  const { notify } = useMainStores();
  return () => {
    const failed = (error: unknown) => {
      console.error(logText, error);
      notify({
        title: t("settings.about.openFolderFailed"),
        detail: error instanceof Error ? error.message : String(error),
        key: "open-folder",
      });
    };
    open()
      .then((r) => {
        if (r.status === "error") failed(r.error);
      })
      .catch(failed);
  };
}

function PathBox({ path, onOpen }: { path: string; onOpen: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="flex items-center gap-2">
      <div className="flex-1 min-w-0 font-mono text-xs break-all select-text bg-wash border border-line rounded-md px-2 py-1.5" data-path="">
        {path}
      </div>
      <Button variant="secondary" size="sm" disabled={path === ""} onClick={onOpen}>
        {t("common.open")}
      </Button>
    </div>
  );
}

function AppDataDirectory() {
  const { t } = useTranslation();
  const folder = useFolder(() => commands.getAppDirPath(), "Failed to load app directory");
  const openFolder = useOpenFolder(() => commands.openAppDataDir(), "Failed to open app data directory:");
  if (folder.state === "loading")
    return (
      <div className="px-4 py-3 flex flex-col gap-2 animate-pulse" data-loading="app-dir">
        <div className="h-3 w-1/3 rounded bg-line" />
        <div className="h-3 w-2/3 rounded bg-line" />
      </div>
    );
  if (folder.state === "error")
    return (
      <div className="m-3 p-3 rounded-md border border-error text-error text-sm" role="alert">
        {t("errors.loadDirectory", { error: folder.text })}
      </div>
    );
  return (
    <SettingContainer
      title={t("settings.about.appDataDirectory.title")}
      description={t("settings.about.appDataDirectory.description")}
      layout="stacked"
      grouped
    >
      <PathBox
        path={folder.path}
        onOpen={openFolder}
      />
    </SettingContainer>
  );
}

function LogDirectory() {
  const { t } = useTranslation();
  const folder = useFolder(() => commands.getLogDirPath(), "Failed to load log directory");
  const openFolder = useOpenFolder(() => commands.openLogDir(), "Failed to open log directory:");
  return (
    <SettingContainer
      title={t("settings.debug.logDirectory.title")}
      description={t("settings.debug.logDirectory.description")}
      layout="stacked"
      grouped
    >
      {folder.state === "loading" ? (
        <div className="h-3 w-2/3 rounded bg-line animate-pulse" data-loading="log-dir" />
      ) : folder.state === "error" ? (
        <div className="p-2 rounded-md border border-error text-error text-xs" role="alert">
          {t("errors.loadDirectory", { error: folder.text })}
        </div>
      ) : (
        <PathBox
          path={folder.path}
          onOpen={openFolder}
        />
      )}
    </SettingContainer>
  );
}

export function AboutPage() {
  const { t } = useTranslation();
  return (
    <div className="max-w-3xl w-full mx-auto flex flex-col gap-6" data-section-page="about">
      <SettingsGroup title={t("settings.about.title")}>
        <AppLanguageSelector />
        <ThemeSelector />
        <VersionRow />
        <AppDataDirectory />
        <LogDirectory />
      </SettingsGroup>
      <SettingsGroup title={t("settings.about.acknowledgments.title")}>
        <SettingContainer
          title={t("settings.about.acknowledgments.ggml.title")}
          description={t("settings.about.acknowledgments.ggml.description")}
          layout="stacked"
          grouped
        >
          <p className="text-xs text-ink-2">{t("settings.about.acknowledgments.ggml.details")}</p>
        </SettingContainer>
      </SettingsGroup>
    </div>
  );
}
