// The language picker: the user sets or corrects the language of the
// conversation in front, by typing, the arrow keys or the mouse. Each opening
// gets exactly one answer (a code, or null for a cancel); the core closes the
// window.
import { Fragment, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ComponentType } from "react";
import { PICKER_OPEN_EVENT } from "../languages";
import { buildRows, pickerContextFrom, type LanguageEntry, type PickerContext } from "./rows";
/** A focus loss sooner than this after the opening is the window settling, not the user leaving. */
const FOCUS_LOSS_GRACE_MS = 400;

type Unlisten = () => void;

export type PickerTextKey =
  | "picker.titleWrite"
  | "picker.titleCorrect"
  | "picker.hintWrite"
  | "picker.search"
  | "picker.recent"
  | "picker.all"
  | "picker.none"
  | "picker.current"
  | "picker.footer";

export interface PickerDeps {
  pickerContext(): Promise<unknown>;
  pickerChoose(language: string | null): Promise<unknown>;
  listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten>;
  /** Focus changes of the picker's own window. */
  onWindowFocus(handler: (focused: boolean) => void): Promise<Unlisten>;
  applyTheme(theme: string): void;
  /** The product texts and the interface language, re-rendering on a change. */
  useTexts(): { t(key: PickerTextKey, values?: Record<string, string>): string; language: string };
  buildLanguageList(language: string, extraCodes: string[]): LanguageEntry[];
  matchesLanguageQuery(entry: LanguageEntry, query: string): boolean;
  Mark: ComponentType<{ size?: number }>;
  now(): number;
  /** Holds the window's showing until the returned function is called. */
  holdShowing(): () => void;
}

function SearchIcon() {
  return (
    <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" aria-hidden="true">
      <circle cx="11" cy="11" r="7" />
      <path d="m20 20-3.5-3.5" />
    </svg>
  );
}

function CheckIcon() {
  return (
    <svg width="12" height="12" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2.5" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d="M20 6 9 17l-5-5" />
    </svg>
  );
}

export function PickerPage({ deps }: { deps: PickerDeps }) {
  const { t, language } = deps.useTexts();
  const [context, setContext] = useState<PickerContext | null>(null);
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(0);
  const [opening, setOpening] = useState(0);
  const openedAt = useRef(0);
  const openedKey = useRef<string | null>(null);
  const answered = useRef(false);
  const showing = useRef<(() => void) | null>(null);
  const search = useRef<HTMLInputElement | null>(null);
  const list = useRef<HTMLDivElement | null>(null);
  const depsRef = useRef(deps);
  depsRef.current = deps;

  const open = useCallback((payload: unknown) => {
    const next = pickerContextFrom(payload);
    if (!next) return;
    const key = JSON.stringify(next);
    // The opening event and the page's own ask can both announce one opening:
    // the second keeps what the person has typed since the first.
    if (!answered.current && openedKey.current === key) return;
    // The page's first opening keeps what was typed while it was still
    // loading; any later one starts from an empty search.
    if (openedKey.current !== null) setQuery("");
    openedKey.current = key;
    // The window shows this opening once its list is on the page, not the
    // last opening's or an empty page.
    showing.current?.();
    showing.current = depsRef.current.holdShowing();
    setContext(next);
    setActive(0);
    openedAt.current = depsRef.current.now();
    answered.current = false;
    setOpening((n) => n + 1);
  }, []);

  const answer = useCallback((code: string | null) => {
    if (answered.current) return;
    answered.current = true;
    setContext(null);
    // Not retried: the core has its own time-out for an unanswered picker.
    void depsRef.current.pickerChoose(code).catch(() => undefined);
  }, []);

  useEffect(() => {
    const d = depsRef.current;
    let gone = false;
    const stops: Unlisten[] = [];
    const keep = (p: Promise<Unlisten>) =>
      p.then((stop) => (gone ? stop() : stops.push(stop))).catch(() => undefined);
    keep(d.listen(PICKER_OPEN_EVENT, open));
    keep(
      d.listen<unknown>("theme-changed", (theme) => {
        if (typeof theme === "string") depsRef.current.applyTheme(theme);
      }),
    );
    keep(
      d.onWindowFocus((focused) => {
        if (focused) search.current?.focus();
        else if (depsRef.current.now() - openedAt.current > FOCUS_LOSS_GRACE_MS) answer(null);
      }),
    );
    // An opening announced before the page listened is not lost.
    d.pickerContext().then(
      (ctx) => {
        if (!gone && ctx !== null && ctx !== undefined) open(ctx);
      },
      () => undefined,
    );
    return () => {
      gone = true;
      for (const stop of stops) stop();
    };
  }, [open, answer]);

  // The opening is on the page: its window may show it.
  useEffect(() => {
    showing.current?.();
    showing.current = null;
  }, [opening]);

  // A fresh opening puts the caret in the search field on the next frame.
  useEffect(() => {
    if (opening === 0) return;
    const id = requestAnimationFrame(() => search.current?.focus());
    return () => cancelAnimationFrame(id);
  }, [opening]);

  const entries = useMemo(
    () => (context ? deps.buildLanguageList(language, [...context.recent, ...(context.current ? [context.current] : [])]) : []),
    // The list functions are module functions: the inputs alone decide.
    [language, context],
  );
  const rows = useMemo(
    () => (context ? buildRows(entries, context, query, deps.matchesLanguageQuery) : []),
    [entries, context, query],
  );

  const rowCount = rows.length;
  useEffect(() => {
    setActive((i) => Math.min(i, Math.max(rowCount - 1, 0)));
  }, [rowCount]);

  useLayoutEffect(() => {
    const row = list.current?.querySelector<HTMLElement>(`[data-index="${active}"]`);
    row?.scrollIntoView?.({ block: "nearest" });
  }, [active, rows]);

  // Keys count wherever the focus is in the page, not only in the field.
  const keyState = useRef({ context, rows, active });
  keyState.current = { context, rows, active };
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      const { context: ctx, rows: current, active: index } = keyState.current;
      // A letter typed before the caret reached the search field (the window
      // just opened) is searched for all the same.
      if (
        e.key.length === 1 &&
        !e.ctrlKey &&
        !e.metaKey &&
        !e.altKey &&
        !e.isComposing &&
        document.activeElement !== search.current
      ) {
        e.preventDefault();
        setQuery((q) => q + e.key);
        search.current?.focus();
        return;
      }
      if (!ctx) return;
      if (e.key === "ArrowDown") {
        e.preventDefault();
        setActive(Math.max(Math.min(index + 1, current.length - 1), 0));
      } else if (e.key === "ArrowUp") {
        e.preventDefault();
        setActive(Math.max(index - 1, 0));
      } else if (e.key === "Enter") {
        e.preventDefault();
        const row = current[index];
        if (row) answer(row.entry.code);
      } else if (e.key === "Escape") {
        e.preventDefault();
        answer(null);
      }
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [answer]);

  if (!context) return <div />;

  const Mark = deps.Mark;
  const where = [context.app, context.title].filter((part) => part !== "").join(" · ");
  const searching = query.trim() !== "";
  return (
    <div className="korva-picker">
      <div className="korva-picker-head">
        <Mark size={34} />
        <div className="korva-picker-heading">
          <h1 className="korva-picker-title">
            {t(context.intent === "correct" ? "picker.titleCorrect" : "picker.titleWrite")}
          </h1>
          {where !== "" && (
            <div className="korva-picker-where" title={where}>
              {where}
            </div>
          )}
          {context.intent === "write" && <div className="korva-picker-hint">{t("picker.hintWrite")}</div>}
        </div>
      </div>
      <label className="korva-picker-search">
        <SearchIcon />
        <input
          ref={search}
          type="text"
          value={query}
          placeholder={t("picker.search")}
          aria-label={t("picker.search")}
          spellCheck={false}
          autoComplete="off"
          onChange={(e) => {
            setQuery(e.target.value);
            setActive(0);
          }}
        />
      </label>
      <div className="korva-picker-list" role="listbox" ref={list} aria-label={t("picker.search")}>
        {rows.length === 0 ? (
          <div className="korva-picker-empty">{t("picker.none", { query })}</div>
        ) : (
          rows.map((row, index) => {
            const startsRecent = row.section === "recent" && index === 0;
            const startsAll =
              row.section === "all" && !searching && index > 0 && rows[index - 1].section === "recent";
            const isActive = index === active;
            return (
              <Fragment key={`${row.section}-${row.entry.code}`}>
                {startsRecent && <div className="korva-picker-section">{t("picker.recent")}</div>}
                {startsAll && <div className="korva-picker-section">{t("picker.all")}</div>}
                <button
                  type="button"
                  role="option"
                  className="korva-picker-item"
                  aria-selected={isActive}
                  data-active={isActive ? "true" : "false"}
                  data-index={index}
                  data-code={row.entry.code}
                  tabIndex={-1}
                  onMouseMove={() => setActive(index)}
                  onClick={() => answer(row.entry.code)}
                >
                  <span className="korva-picker-name">{row.entry.name}</span>
                  {row.entry.native !== row.entry.name && (
                    <span className="korva-picker-native" lang={row.entry.code}>
                      {row.entry.native}
                    </span>
                  )}
                  {row.entry.code === context.current && (
                    <span className="korva-picker-current">
                      <CheckIcon />
                      {t("picker.current")}
                    </span>
                  )}
                </button>
              </Fragment>
            );
          })
        )}
      </div>
      <div className="korva-picker-foot">{t("picker.footer")}</div>
    </div>
  );
}
