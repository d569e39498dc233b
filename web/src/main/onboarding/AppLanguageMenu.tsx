// The welcome step's menu of interface languages. Choosing one switches the
// page's language at once and, outside a preview, stores it; a preview's end
// switches back (the guided flow's business).
import { useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { Trans, useTranslation } from "react-i18next";
import { SUPPORTED_LANGUAGES, i18n } from "../../shell/runtime";
import { cx } from "../components";
import { useMainStores } from "../stores";

const isComposing = (e: KeyboardEvent) => e.nativeEvent.isComposing || e.keyCode === 229;

function Globe() {
  return (
    <svg width="16" height="16" viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <g fill="none" stroke="currentColor" strokeWidth="1.6">
        <circle cx="12" cy="12" r="9" />
        <path d="M3 12h18M12 3c2.5 2.6 3.8 5.6 3.8 9s-1.3 6.4-3.8 9c-2.5-2.6-3.8-5.6-3.8-9S9.5 5.6 12 3z" />
      </g>
    </svg>
  );
}

/** The index of the supported language a code stands for (the page's language may be a longer tag). */
function indexOf(code: string): number {
  const exact = SUPPORTED_LANGUAGES.findIndex((l) => l.code === code);
  if (exact >= 0) return exact;
  const base = SUPPORTED_LANGUAGES.findIndex((l) => l.code === code.split("-")[0]);
  return Math.max(0, base);
}

export function AppLanguageMenu({ preview }: { preview: boolean }) {
  const { t, i18n: instance } = useTranslation();
  const { settings } = useMainStores();
  const current = indexOf(instance.language);
  const [open, setOpen] = useState(false);
  const [highlight, setHighlight] = useState(current);
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const root = useRef<HTMLDivElement>(null);
  const listId = useId();

  const show = () => {
    setHighlight(current);
    setOpen(true);
  };
  const close = (focusButton: boolean) => {
    setOpen(false);
    if (focusButton) button.current?.focus();
  };
  const choose = (index: number) => {
    const code = SUPPORTED_LANGUAGES[index].code;
    close(true);
    if (code === instance.language) return;
    void i18n.changeLanguage(code);
    if (!preview) void settings.getState().updateSetting("app_language", code);
  };

  // Opening puts the current language in the middle of the list and the focus
  // on the list, before the list is first painted: keys typed as soon as it
  // shows go to it, not to the button.
  useLayoutEffect(() => {
    if (!open) return;
    list.current?.focus({ preventScroll: true });
    const item = list.current?.querySelector<HTMLElement>(`[data-index="${current}"]`);
    item?.scrollIntoView?.({ block: "center" });
  }, [open, current]);

  useEffect(() => {
    if (!open) return;
    list.current?.querySelector<HTMLElement>(`[data-index="${highlight}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [open, highlight]);

  // A press outside closes it.
  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      if (!root.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("pointerdown", onDown);
    return () => document.removeEventListener("pointerdown", onDown);
  }, [open]);

  const onButtonKey = (e: KeyboardEvent) => {
    if (isComposing(e)) return;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      show();
    }
  };

  const onListKey = (e: KeyboardEvent) => {
    if (isComposing(e)) return;
    const last = SUPPORTED_LANGUAGES.length - 1;
    switch (e.key) {
      case "ArrowDown":
        e.preventDefault();
        setHighlight((h) => Math.min(last, h + 1));
        return;
      case "ArrowUp":
        e.preventDefault();
        setHighlight((h) => Math.max(0, h - 1));
        return;
      case "Home":
        e.preventDefault();
        setHighlight(0);
        return;
      case "End":
        e.preventDefault();
        setHighlight(last);
        return;
      case "Enter":
      case " ":
        e.preventDefault();
        choose(highlight);
        return;
      case "Escape":
        e.preventDefault();
        close(true);
        return;
      case "Tab":
        // The focus moves on as usual.
        setOpen(false);
        return;
    }
    if (e.key.length === 1 && !e.ctrlKey && !e.altKey && !e.metaKey) {
      const letter = e.key.toLocaleLowerCase();
      for (let step = 1; step <= SUPPORTED_LANGUAGES.length; step++) {
        const index = (highlight + step) % SUPPORTED_LANGUAGES.length;
        if (SUPPORTED_LANGUAGES[index].nativeName.toLocaleLowerCase().startsWith(letter)) {
          setHighlight(index);
          break;
        }
      }
    }
  };

  const label = t("onboarding.welcome.appLanguage");
  return (
    <div ref={root} className="relative">
      <button
        ref={button}
        type="button"
        aria-label={label}
        title={label}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        onClick={() => (open ? close(false) : show())}
        onKeyDown={onButtonKey}
        className="inline-flex items-center gap-2 rounded-full border border-line px-3 py-1 text-sm text-ink-2 hover:text-text hover:border-line-strong"
      >
        <Globe />
        <span>
          <Trans
            i18nKey="onboarding.welcome.menusIn"
            values={{ language: SUPPORTED_LANGUAGES[current].nativeName }}
            components={{ b: <b className="text-text" /> }}
          />
        </span>
        <svg
          width="12"
          height="12"
          viewBox="0 0 12 12"
          aria-hidden="true"
          focusable="false"
          className={cx("transition-transform duration-150", open && "rotate-180")}
        >
          <path d="M3 4.5 6 7.5 9 4.5" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
        </svg>
      </button>
      {open && (
        <ul
          ref={list}
          id={listId}
          role="listbox"
          aria-label={label}
          tabIndex={-1}
          aria-activedescendant={`${listId}-${highlight}`}
          onKeyDown={onListKey}
          className="absolute end-0 top-full mt-1 z-20 max-h-[320px] w-[220px] overflow-y-auto rounded-lg border border-line bg-background shadow-lg py-1 text-start focus:outline-none"
        >
          {SUPPORTED_LANGUAGES.map((language, index) => (
            <li
              key={language.code}
              id={`${listId}-${index}`}
              role="option"
              data-index={index}
              lang={language.code}
              aria-selected={index === current}
              onPointerMove={() => setHighlight(index)}
              onClick={() => choose(index)}
              className={cx(
                "flex items-center justify-between px-3 py-1.5 text-sm cursor-pointer",
                index === highlight && "bg-wash",
                index === current && "font-bold",
              )}
            >
              {language.nativeName}
              {index === current && <span aria-hidden="true">✓</span>}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
