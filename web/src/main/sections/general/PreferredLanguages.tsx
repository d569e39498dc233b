// The languages the person speaks: chips of the chosen ones (as many as fit,
// the rest summed up in a counter), an add button, and a picker panel that
// searches the dictation languages. At least one language always stays.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { canonicalLanguage, modelCatalog } from "../../catalog/model-catalog";
import { cx, SettingContainer, Tooltip } from "../../components";
import {
  cjkClass,
  defaultDictationLanguages,
  isComposing,
  LanguageChip,
  languageEntry,
  languageListText,
  useLanguagePicker,
  type DictationLanguage,
} from "../../pickers";
import { useSettings } from "../../stores";

const GAP = 4;

/**
 * How many chips fit from the start: chip i shows when the chips up to it,
 * each with a gap, plus (when chips remain after it) a gap and the counter,
 * fit the width. Without a width yet every chip shows.
 */
export function fitChips(widths: readonly number[], counterWidth: number, available: number): number {
  if (!(available > 0)) return widths.length;
  let used = 0;
  for (let i = 0; i < widths.length; i++) {
    used += widths[i] + GAP;
    const rest = i < widths.length - 1 ? GAP + counterWidth : 0;
    if (used + rest > available) return i;
  }
  return widths.length;
}

/** The chosen languages no curated speech model recognises well (or at all). */
export function weakLanguages(codes: readonly string[]): string[] {
  const max = modelCatalog.methodology.maxLanguageErrorPercent;
  return codes.filter((code) => {
    const wanted = canonicalLanguage(code);
    let lowest = Infinity;
    for (const model of modelCatalog.curatedModels) {
      if (!model.languages.some((l) => canonicalLanguage(l) === wanted)) continue;
      const cell = modelCatalog.data.results[model.id]?.accuracy[wanted];
      if (cell) lowest = Math.min(lowest, cell.error);
    }
    return lowest >= max;
  });
}

function Plus({ dashed = false }: { dashed?: boolean }) {
  return (
    <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true" focusable="false">
      <path d="M8 3v10M3 8h10" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeDasharray={dashed ? "2 2" : undefined} />
    </svg>
  );
}

export function PreferredLanguages() {
  const { t, i18n } = useTranslation();
  const ui = i18n.language || "en";
  const { settings, updateSetting } = useSettings();
  const languages = useMemo(() => (settings?.spoken_languages as string[] | undefined) ?? [], [settings?.spoken_languages]);
  const [open, setOpen] = useState(false);
  const suggestion = languages.length === 0 ? (defaultDictationLanguages()[0] ?? null) : null;
  const picker = useLanguagePicker({
    languages,
    onChange: (next) => void updateSetting("spoken_languages", next),
    keepOne: true,
    suggestion,
  });

  // The order of the panel is fixed while it is open: what was chosen then comes first.
  const [openedWith, setOpenedWith] = useState<string[]>([]);
  const toggleOpen = () => {
    if (!open) setOpenedWith(languages);
    else picker.setQuery("");
    setOpen(!open);
  };
  const close = (refocus: boolean) => {
    setOpen(false);
    picker.setQuery("");
    if (refocus) addButton.current?.focus();
  };

  // Fit the chips into the control's width.
  const control = useRef<HTMLDivElement>(null);
  const measure = useRef<HTMLDivElement>(null);
  const addButton = useRef<HTMLButtonElement>(null);
  const [shown, setShown] = useState(languages.length);
  const refit = () => {
    const box = control.current;
    const ruler = measure.current;
    if (!box || !ruler) return;
    const chips = [...ruler.querySelectorAll<HTMLElement>("[data-measure-chip]")].map((el) => el.getBoundingClientRect().width);
    const counter = ruler.querySelector<HTMLElement>("[data-measure-counter]")?.getBoundingClientRect().width ?? 0;
    setShown(fitChips(chips, counter, box.getBoundingClientRect().width));
  };
  useLayoutEffect(refit, [languages, ui]);
  useEffect(() => {
    const box = control.current;
    if (!box) return;
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => refit());
    observer?.observe(box);
    let gone = false;
    void document.fonts?.ready.then(() => !gone && refit());
    return () => {
      gone = true;
      observer?.disconnect();
    };
  }, []);

  const hidden = languages.slice(shown);
  const hiddenText = hidden.length > 0 ? languageListText(hidden, ui) : "";

  const ordered: DictationLanguage[] = useMemo(() => {
    const first = openedWith.filter((code) => picker.matches.some((m) => m.code === code)).map(languageEntry);
    return [...first, ...picker.matches.filter((m) => !openedWith.includes(m.code))];
  }, [openedWith, picker.matches]);
  const typing = picker.query.trim() !== "";
  const highlighted =
    languages.length === 0 ? (suggestion && !typing ? suggestion : typing ? ordered[0]?.code : null) : typing
      ? ordered.find((entry) => !languages.includes(entry.code))?.code
      : null;

  const onSearchKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (isComposing(e)) return;
    if (e.key === "Escape") {
      e.preventDefault();
      close(true);
      return;
    }
    picker.onKeyDown(e);
  };

  const weak = weakLanguages(languages);

  return (
    <div
      onBlur={(e) => {
        if (open && !e.currentTarget.contains(e.relatedTarget as Node | null)) close(false);
      }}
    >
      <SettingContainer title={t("settings.general.preferredLanguages.title")} description={t("settings.general.preferredLanguages.description")} grouped grow>
        <div className="relative flex-1 min-w-0 flex items-center gap-1 justify-end">
          <div ref={control} className="flex-1 min-w-0 flex items-center justify-end gap-1 overflow-hidden" data-chips="">
            {languages.slice(0, shown).map((code) => (
              <LanguageChip
                key={code}
                code={code}
                variant="soft"
                locked={languages.length <= 1}
                removeLabel={t("languagePicker.remove", { language: picker.nameOf(code) })}
                onRemove={() => picker.toggle(code)}
              />
            ))}
            {hidden.length > 0 && (
              <Tooltip text={hiddenText}>
                <button
                  type="button"
                  data-counter=""
                  aria-label={hiddenText}
                  onClick={toggleOpen}
                  className="h-[26px] px-2 rounded-md bg-wash text-xs font-semibold shrink-0"
                >
                  {"+" + hidden.length}
                </button>
              </Tooltip>
            )}
          </div>
          <button
            ref={addButton}
            type="button"
            aria-expanded={open}
            aria-label={languages.length > 0 ? t("languagePicker.addAnother") : undefined}
            onClick={toggleOpen}
            className="h-[26px] px-2 rounded-md border border-line text-xs inline-flex items-center gap-1 shrink-0 hover:border-logo-primary"
          >
            <Plus />
            {languages.length === 0 && <span>{t("languagePicker.search")}</span>}
          </button>
          {/* Invisible copies that give each chip's and the counter's natural width. */}
          <div ref={measure} aria-hidden="true" className="absolute invisible pointer-events-none flex gap-1 top-0 start-0 w-max">
            {languages.map((code) => (
              <span key={code} data-measure-chip="" className="inline-flex">
                <LanguageChip code={code} variant="soft" locked={languages.length <= 1} removeLabel="" onRemove={() => {}} />
              </span>
            ))}
            <span data-measure-counter="" className="h-[26px] px-2 text-xs font-semibold">
              {"+" + languages.length}
            </span>
          </div>
          {open && (
            <div className="absolute z-40 top-full mt-1 end-0 w-[248px] rounded-lg border border-line bg-background shadow-lg p-2 flex flex-col gap-1" data-language-panel="">
              <input
                ref={picker.inputRef}
                autoFocus
                type="text"
                aria-label={t("languagePicker.search")}
                placeholder={t("languagePicker.search")}
                autoComplete="off"
                spellCheck={false}
                value={picker.query}
                onChange={(e) => picker.setQuery(e.target.value)}
                onKeyDown={onSearchKey}
                className="w-full rounded-md border border-line bg-wash text-sm px-2 py-1.5 focus:border-logo-primary focus:outline-none"
              />
              <div className="max-h-[16rem] overflow-y-auto flex flex-col" role="listbox" aria-multiselectable="true">
                {ordered.length === 0 ? (
                  <p className="text-sm text-ink-2 px-2 py-2">{t("settings.general.preferredLanguages.noMatch", { query: picker.query.trim() })}</p>
                ) : (
                  ordered.map((entry) => {
                    const selected = languages.includes(entry.code);
                    const name = picker.nameOf(entry.code);
                    return (
                      <button
                        key={entry.code}
                        type="button"
                        role="option"
                        aria-selected={selected}
                        data-language={entry.code}
                        data-highlighted={highlighted === entry.code || undefined}
                        disabled={selected && languages.length <= 1}
                        onMouseDown={(e) => e.preventDefault()}
                        onClick={() => picker.toggle(entry.code)}
                        className={cx(
                          "w-full flex items-center justify-between gap-2 px-2 py-1.5 rounded-md text-start hover:bg-wash disabled:opacity-60 disabled:cursor-not-allowed",
                          highlighted === entry.code && "bg-logo-primary/15",
                        )}
                      >
                        <span className="min-w-0">
                          <span lang={entry.code} className={cx("block text-sm truncate", selected && "font-bold", cjkClass(entry.native))}>
                            {entry.native}
                          </span>
                          {name !== entry.native && <span className="block text-xs text-ink-2 truncate">{name}</span>}
                        </span>
                        {selected && (
                          <svg width="12" height="12" viewBox="0 0 16 16" aria-hidden="true" focusable="false" className="shrink-0">
                            <path d="M3 8.5 L6.5 12 L13 4.5" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
                          </svg>
                        )}
                      </button>
                    );
                  })
                )}
              </div>
            </div>
          )}
        </div>
      </SettingContainer>
      {weak.length > 0 && (
        <p className="text-xs text-ink-2 text-end px-4 pb-2" data-weak-note="">
          {t("settings.general.preferredLanguages.weak", { languages: languageListText(weak, ui) })}
        </p>
      )}
    </div>
  );
}
