// The settings of the selected speech model: the language it listens for
// (with Auto, which may need the shared language detector) and translation
// to English, each only when the model can do it.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { commands, type LanguageStatus } from "../../../bindings";
import { appEvents } from "../../../bindings/runtime";
import { canonicalLanguage, modelCatalog } from "../../catalog/model-catalog";
import {
  cx,
  formatSize,
  InfoTip,
  ResetButton,
  RingProgress,
  SettingContainer,
  SettingsGroup,
  Spinner,
  ToggleSetting,
  Tooltip,
  useOutsidePointer,
} from "../../components";
import { dictationLanguages, isComposing, languageListText, languageName, searchLanguages, sortLanguages } from "../../pickers";
import { useLanguageDetectorState, useModels, useSettings } from "../../stores";

const AUTO = "auto";

export function ModelSettingsGroup() {
  const { t } = useTranslation();
  const { settings, isUpdating, updateSetting } = useSettings();
  const currentId = useModels((s) => s.currentModel);
  const model = useModels((s) => s.models.find((m) => m.id === s.currentModel));
  if (!currentId || !model || !(model.supports_language_selection || model.supports_translation)) return null;
  return (
    <SettingsGroup title={t("settings.modelSettings.title", { model: model.name })}>
      {model.supports_language_selection && <LanguageSelector modelId={model.id} supportedLanguages={model.supported_languages} />}
      {model.supports_translation && (
        <ToggleSetting
          label={t("settings.advanced.translateToEnglish.label")}
          description={t("settings.advanced.translateToEnglish.description")}
          checked={Boolean(settings?.translate_to_english)}
          isUpdating={isUpdating("translate_to_english")}
          onChange={(v) => void updateSetting("translate_to_english", v)}
          grouped
        />
      )}
    </SettingsGroup>
  );
}

/** The note that explains why Auto cannot be chosen, or null when it can. */
export function autoNote(status: LanguageStatus | null, ui: string, t: (key: string, options?: Record<string, unknown>) => string): string | null {
  if (!status) return null;
  if (status.kind === "detector_missing") return t("settings.general.language.detectorMissing");
  if (status.kind !== "auto_unavailable") return null;
  const reason = status.reason;
  if (reason.kind === "one_language") return t("settings.general.language.autoUnavailable.oneLanguage");
  if (reason.kind === "no_match") return t("settings.general.language.autoUnavailable.noMatch");
  return t("settings.general.language.autoUnavailable.undetectable", {
    languages: languageListText(reason.languages.map(canonicalLanguage), ui),
  });
}

/** The value the selector shows: the core's answer once there is one, else the setting. */
export function shownLanguage(status: LanguageStatus | null, setting: unknown): string {
  if (!status) return typeof setting === "string" && setting !== "" ? (setting === AUTO ? AUTO : canonicalLanguage(setting)) : AUTO;
  switch (status.kind) {
    case "auto":
      return AUTO;
    case "detector_missing":
      return canonicalLanguage(status.fallback);
    default:
      return canonicalLanguage(status.language);
  }
}

function LanguageSelector({ modelId, supportedLanguages }: { modelId: string; supportedLanguages: string[] }) {
  const { t, i18n } = useTranslation();
  const ui = i18n.language || "en";
  const { settings, isUpdating, updateSetting, resetSetting } = useSettings();
  const detector = useLanguageDetectorState();
  const [status, setStatus] = useState<LanguageStatus | null>(null);
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const root = useRef<HTMLDivElement>(null);

  const selected = settings?.selected_language;
  const spoken = (settings?.spoken_languages as string[] | undefined) ?? [];
  const detection = settings?.language_detection;
  const spokenKey = spoken.join(",");

  // Read again on every change that can change the answer; an older answer
  // arriving late is dropped.
  const asked = useRef(0);
  useEffect(() => {
    const read = () => {
      const ticket = ++asked.current;
      commands.getLanguageStatus(modelId).then(
        (answer) => ticket === asked.current && setStatus(answer),
        (e) => console.error("Failed to get the language status:", e),
      );
    };
    read();
    let stop: (() => void) | null = null;
    let gone = false;
    void appEvents.listen("model-download-complete", read).then((unlisten) => (gone ? unlisten() : (stop = unlisten)));
    return () => {
      gone = true;
      stop?.();
    };
  }, [modelId, selected, spokenKey, detection]);

  const value = shownLanguage(status, selected);
  const note = autoNote(status, ui, t);
  const title = t("settings.general.language.title");

  const candidates = useMemo(() => {
    const codes = supportedLanguages.length > 0 ? supportedLanguages : dictationLanguages().map((e) => e.code);
    const sorted = sortLanguages(codes);
    const mine = spoken.map(canonicalLanguage);
    const front = mine.map((code) => sorted.find((e) => e.code === code)).filter((e) => e !== undefined);
    return [...new Set([...front, ...sorted])];
    // spokenKey stands for the spoken list's content, which is a new array on every read.
  }, [supportedLanguages, spokenKey]);

  const q = query.trim().toLowerCase();
  const showAuto = AUTO.includes(q);
  const matches = searchLanguages(query, ui, candidates);
  const autoDisabled = note !== null;
  const entries = [...(showAuto ? [AUTO] : []), ...matches.map((e) => e.code)];

  const close = () => {
    setOpen(false);
    setQuery("");
  };
  useOutsidePointer(open, root, close);

  const choose = (code: string) => {
    void updateSetting("selected_language", code);
    close();
  };

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (isComposing(e)) return;
    if (e.key === "Escape") {
      e.preventDefault();
      close();
    } else if (e.key === "Enter") {
      e.preventDefault();
      const first = entries.find((code) => code !== AUTO || !autoDisabled);
      if (first) choose(first);
    }
  };

  const busy = isUpdating("selected_language");
  const detectorSize = formatSize(modelCatalog.languageDetectorSize / 1048576, ui);

  const autoEntry = () => {
    const isSelected = value === AUTO;
    const base = cx(
      "w-full flex items-center justify-between gap-2 px-3 py-1.5 text-start text-sm hover:bg-wash",
      isSelected && "text-logo-primary font-bold",
    );
    if (status?.kind === "detector_missing") {
      if (detector.downloading)
        return (
          <div key={AUTO} className={base} data-entry={AUTO}>
            <span>{t("settings.general.language.auto")}</span>
            <span className="flex items-center gap-1.5 text-xs">
              <RingProgress value={detector.percent / 100} size={18} />
              {detector.percent}%
              <button
                type="button"
                aria-label={t("settings.general.language.stopDetectorDownload")}
                onClick={() => void detector.cancel()}
                className="p-0.5 rounded hover:bg-wash"
              >
                <svg width="10" height="10" viewBox="0 0 16 16" aria-hidden="true" focusable="false">
                  <path d="M3 3 L13 13 M13 3 L3 13" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
                </svg>
              </button>
            </span>
          </div>
        );
      return (
        <Tooltip key={AUTO} title={t("settings.general.language.detectorMissingTitle")} text={note ?? ""}>
          <button type="button" className={base} data-entry={AUTO} onClick={() => void detector.download()}>
            <span>{t("settings.general.language.auto")}</span>
            <span className="flex items-center gap-1 text-xs text-ink-2">
              {detectorSize}
              <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true" focusable="false">
                <path d="M8 3v10M3 8h10" fill="none" stroke="currentColor" strokeWidth="1.6" strokeDasharray="2 2" />
              </svg>
            </span>
          </button>
        </Tooltip>
      );
    }
    return (
      <div key={AUTO} className="flex items-center" data-entry={AUTO}>
        <button type="button" role="option" aria-selected={isSelected} disabled={autoDisabled} className={cx(base, "disabled:opacity-50 disabled:cursor-not-allowed")} onClick={() => choose(AUTO)}>
          {t("settings.general.language.auto")}
        </button>
        {autoDisabled && (
          <span className="pe-2">
            <InfoTip title={t("settings.general.language.autoUnavailable.title")} text={note!} />
          </span>
        )}
      </div>
    );
  };

  return (
    <SettingContainer title={title} description={t("settings.general.language.description")} grouped>
      <div className="flex items-center gap-1">
        <div ref={root} className="relative">
          <button
            type="button"
            disabled={busy}
            aria-haspopup="listbox"
            aria-expanded={open}
            data-language-selector=""
            onClick={() => (open ? close() : setOpen(true))}
            className="min-w-[200px] flex items-center justify-between gap-2 px-3 py-1.5 rounded-md border border-line bg-wash text-sm hover:border-logo-primary disabled:opacity-50"
          >
            <span className="truncate">{value === AUTO ? t("settings.general.language.auto") : languageName(value, ui)}</span>
            <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true" focusable="false">
              <path d="M3 4.5 L6 7.5 L9 4.5" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
            </svg>
          </button>
          {busy && (
            <span className="absolute inset-0 flex items-center justify-center">
              <Spinner />
            </span>
          )}
          {open && (
            <div className="absolute z-40 top-full mt-1 end-0 w-[16rem] rounded-md border border-line bg-background shadow-lg py-1" data-language-list="">
              <div className="px-2 pb-1">
                <input
                  autoFocus
                  type="text"
                  value={query}
                  placeholder={t("settings.general.language.searchPlaceholder")}
                  aria-label={t("settings.general.language.searchPlaceholder")}
                  autoComplete="off"
                  spellCheck={false}
                  onChange={(e) => setQuery(e.target.value)}
                  onKeyDown={onKey}
                  className="w-full rounded-md border border-line bg-wash text-sm px-2 py-1 focus:border-logo-primary focus:outline-none"
                />
              </div>
              <div role="listbox" className="max-h-[12rem] overflow-y-auto">
                {entries.length === 0 ? (
                  <p className="px-3 py-2 text-sm text-ink-3">{t("settings.general.language.noResults")}</p>
                ) : (
                  entries.map((code) =>
                    code === AUTO ? (
                      autoEntry()
                    ) : (
                      <button
                        key={code}
                        type="button"
                        role="option"
                        aria-selected={value === code}
                        data-entry={code}
                        onClick={() => choose(code)}
                        className={cx(
                          "w-full px-3 py-1.5 text-start text-sm hover:bg-wash",
                          value === code && "text-logo-primary font-bold",
                        )}
                      >
                        {languageName(code, ui)}
                      </button>
                    ),
                  )
                )}
              </div>
            </div>
          )}
        </div>
        <ResetButton onClick={() => void resetSetting("selected_language")} disabled={busy} ariaLabel={t("common.resetSetting", { setting: title })} />
      </div>
    </SettingContainer>
  );
}
