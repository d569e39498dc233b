// The pieces of the language pickers: chips of chosen languages, the row of
// chips with its search field, and the list of languages to add.
import type { KeyboardEvent, ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { cx } from "../components";
import { cjkClass, languageEntry, type DictationLanguage } from "./languages";
import type { LanguagePicker } from "./useLanguagePicker";

function Cross({ size }: { size: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 16 16" aria-hidden="true" focusable="false">
      <path d="M4.5 4.5 L11.5 11.5 M11.5 4.5 L4.5 11.5" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" />
    </svg>
  );
}

export function LanguageChip({
  code,
  removeLabel,
  onRemove,
  locked = false,
  variant = "pill",
}: {
  code: string;
  removeLabel: string;
  onRemove: () => void;
  locked?: boolean;
  variant?: "pill" | "soft";
}) {
  const native = languageEntry(code).native;
  const name = (
    <span lang={code} className={cjkClass(native)}>
      {native}
    </span>
  );
  const shape =
    variant === "pill"
      ? "h-[28px] px-3 rounded-full border-[1.5px] border-line-strong font-semibold text-sm"
      : "h-[26px] px-2 rounded-md bg-wash text-xs";
  if (locked)
    return (
      <span data-chip={code} className={cx("inline-flex items-center gap-1.5 shrink-0", shape)}>
        {name}
      </span>
    );
  return (
    <button
      type="button"
      data-chip={code}
      aria-label={removeLabel}
      onMouseDown={(e) => e.preventDefault()}
      onClick={onRemove}
      className={cx("inline-flex items-center gap-1.5 shrink-0 hover:border-plum", shape)}
    >
      {name}
      <span
        className={cx(
          "inline-flex items-center justify-center text-ink-2",
          variant === "pill" ? "w-[18px] h-[18px] rounded-full bg-wash" : "w-[14px] h-[14px]",
        )}
      >
        <Cross size={variant === "pill" ? 12 : 10} />
      </span>
    </button>
  );
}

export function LanguageOption({
  language,
  name,
  highlighted = false,
  onPick,
}: {
  language: DictationLanguage;
  name: string;
  highlighted?: boolean;
  onPick: () => void;
}) {
  return (
    <button
      type="button"
      data-language={language.code}
      data-highlighted={highlighted || undefined}
      onMouseDown={(e) => e.preventDefault()}
      onClick={onPick}
      className={cx(
        "w-full h-[46px] px-3 flex flex-col justify-center items-start text-start rounded-md border-[1.5px] hover:bg-wash",
        highlighted ? "border-line-strong bg-wash" : "border-transparent",
      )}
    >
      <span lang={language.code} className={cx("font-bold text-sm leading-tight", cjkClass(language.native))}>
        {language.native}
      </span>
      <span className="text-xs text-ink-2 leading-tight">{name !== language.native ? name : "\u00a0"}</span>
    </button>
  );
}

export function LanguageInputRow({
  picker,
  className,
  inputClassName,
  onKeyDown,
}: {
  picker: LanguagePicker;
  className?: string;
  inputClassName?: string;
  onKeyDown?: (event: KeyboardEvent<HTMLInputElement>) => void;
}) {
  const { t } = useTranslation();
  return (
    <div
      className={cx("flex flex-wrap items-center gap-1.5 min-h-[46px] px-2 py-1.5 rounded-lg border border-line cursor-text", className)}
      onClick={() => picker.inputRef.current?.focus()}
    >
      {picker.languages.map((code) => (
        <LanguageChip
          key={code}
          code={code}
          removeLabel={t("languagePicker.remove", { language: picker.nameOf(code) })}
          onRemove={() => picker.toggle(code)}
          locked={!picker.removable}
        />
      ))}
      <input
        ref={picker.inputRef}
        type="text"
        aria-label={t("languagePicker.search")}
        placeholder={picker.languages.length > 0 ? t("languagePicker.addAnother") : t("languagePicker.search")}
        autoComplete="off"
        spellCheck={false}
        value={picker.query}
        onChange={(e) => picker.setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (!picker.onKeyDown(e)) onKeyDown?.(e);
        }}
        className={cx("flex-1 min-w-[8rem] bg-transparent text-sm outline-none py-1", inputClassName)}
      />
    </div>
  );
}

export function LanguageOptions({
  picker,
  highlightFirst = false,
  noMatch,
}: {
  picker: LanguagePicker;
  highlightFirst?: boolean;
  noMatch: ReactNode;
}) {
  const { t, i18n } = useTranslation();
  if (picker.available.length === 0) {
    const chosenMatches = picker.matches.filter((entry) => picker.languages.includes(entry.code));
    if (picker.query.trim() !== "" && chosenMatches.length > 0) {
      const names = chosenMatches.map((entry) => picker.nameOf(entry.code));
      let list: string;
      try {
        list = new Intl.ListFormat(i18n.language || "en", { type: "conjunction" }).format(names);
      } catch {
        list = names.join(", ");
      }
      return <p className="text-sm text-ink-2 px-1 py-2">{t("languagePicker.alreadyAdded", { count: names.length, languages: list })}</p>;
    }
    return <>{noMatch}</>;
  }
  const highlight = highlightFirst || picker.query.trim() !== "";
  return (
    <div className="flex flex-col gap-0.5" role="list">
      {picker.available.map((language, i) => (
        <LanguageOption
          key={language.code}
          language={language}
          name={picker.nameOf(language.code)}
          highlighted={highlight && i === 0}
          onPick={() => picker.toggle(language.code)}
        />
      ))}
    </div>
  );
}
