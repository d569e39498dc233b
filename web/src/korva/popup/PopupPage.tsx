// The translation popup: one card with the translation of a read message,
// streamed as it arrives, or the back-translation of a written one. It talks
// to the core through events only; the core shows, hides, sizes and places
// the window.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ComponentType } from "react";
import { playDemo } from "./demo";
import { AlertIcon, ArrowIcon, CheckIcon, CloseIcon, CopyIcon } from "./icons";
import { languageDisplayName } from "./language-name";
import { nextState, popupStateFrom, type PopupState } from "./state";
import { originLine, popupText, type PopupTextKey } from "./texts";

type Unlisten = () => void;

export const POPUP_EVENTS = {
  state: "korva://popup",
  shown: "korva://popup-shown",
  hidden: "korva://popup-hidden",
  copied: "korva://popup-copied",
  ready: "korva://popup-ready",
  size: "korva://popup-size",
  hide: "korva://popup-hide",
  copy: "korva://popup-copy",
} as const;

const STICK_DISTANCE = 24;
const COPY_STATUS_MS = 1600;

export interface PopupDeps {
  /** Running inside the application's web view (else a plain browser). */
  inShell: boolean;
  /** Playing the scripted demo instead of listening to the core. */
  demo: boolean;
  listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<void>;
  applyTheme(theme: string): void;
  /** The interface language, re-rendering when it changes. */
  useLanguage(): string;
  /** The browser's clipboard, used outside the web view. */
  writeClipboard(text: string): Promise<void>;
  Mark: ComponentType<{ size?: number; color?: string }>;
}

type CopyStatus = "idle" | "copied" | "failed";

/** The alert's title: a check's own, and a spoken message not transcribed, or not written, is not called a
 *  failed translation. */
function errorTitleKey(kind: PopupState["kind"]): PopupTextKey {
  switch (kind) {
    case "check":
      return "checkTitle";
    case "voice":
      return "voiceErrorTitle";
    case "unwritten":
      return "unwrittenTitle";
    default:
      return "errorTitle";
  }
}

export function PopupPage({ deps }: { deps: PopupDeps }) {
  const language = deps.useLanguage() || "en";
  const text = (key: PopupTextKey, values?: Record<string, string | number>) => popupText(language, key, values);

  const [state, setState] = useState<PopupState | null>(null);
  const [shown, setShown] = useState(true);
  const [showCount, setShowCount] = useState(0);
  const [copyStatus, setCopyStatus] = useState<CopyStatus>("idle");

  const stick = useRef(true);
  const body = useRef<HTMLDivElement | null>(null);
  const frame = useRef<HTMLDivElement | null>(null);
  const copyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const depsRef = useRef(deps);
  depsRef.current = deps;
  const currentJob = state?.job ?? null;

  const receive = useCallback((payload: unknown) => {
    const incoming = popupStateFrom(payload);
    if (incoming) setState((current) => nextState(current, incoming));
  }, []);

  const setStatus = useCallback((status: CopyStatus) => {
    if (copyTimer.current !== null) clearTimeout(copyTimer.current);
    setCopyStatus(status);
    copyTimer.current = setTimeout(() => {
      copyTimer.current = null;
      setCopyStatus("idle");
    }, COPY_STATUS_MS);
  }, []);

  // Listeners, then the ready signal once all four are in place: the core
  // answers it with its latest state, so nothing sent before is lost.
  useEffect(() => {
    const d = depsRef.current;
    let gone = false;
    const unlisteners: Unlisten[] = [];
    const keep = (stop: Unlisten) => {
      if (gone) stop();
      else unlisteners.push(stop);
    };
    if (d.demo) {
      const stop = playDemo(receive, () => {
        setShown(true);
        setShowCount((n) => n + 1);
      });
      return () => stop();
    }
    void Promise.all([
      d.listen(POPUP_EVENTS.state, receive),
      d.listen(POPUP_EVENTS.shown, () => {
        setShown(true);
        setShowCount((n) => n + 1);
      }),
      d.listen(POPUP_EVENTS.hidden, () => setShown(false)),
      d.listen<{ ok?: boolean }>(POPUP_EVENTS.copied, (payload) => setStatus(payload?.ok === true ? "copied" : "failed")),
    ])
      .then((stops) => {
        stops.forEach(keep);
        if (!gone && d.inShell) void d.emit(POPUP_EVENTS.ready).catch(() => undefined);
      })
      .catch(() => {
        // Without its listeners the page cannot show anything the core sends.
      });
    return () => {
      gone = true;
      for (const stop of unlisteners) stop();
    };
  }, [receive, setStatus]);

  useEffect(() => {
    if (!deps.inShell || deps.demo) return;
    let stop: Unlisten | null = null;
    let gone = false;
    void deps
      .listen<unknown>("theme-changed", (theme) => {
        if (typeof theme === "string") depsRef.current.applyTheme(theme);
      })
      .then((s) => (gone ? s() : (stop = s)))
      .catch(() => undefined);
    return () => {
      gone = true;
      stop?.();
    };
  }, [deps.inShell, deps.demo]);

  useEffect(
    () => () => {
      if (copyTimer.current !== null) clearTimeout(copyTimer.current);
    },
    [],
  );

  // A new job starts clean: no copy status, following from the top.
  useLayoutEffect(() => {
    if (currentJob === null) return;
    if (copyTimer.current !== null) clearTimeout(copyTimer.current);
    copyTimer.current = null;
    setCopyStatus("idle");
    stick.current = true;
    if (body.current) body.current.scrollTop = 0;
  }, [currentJob]);

  useLayoutEffect(() => {
    if (stick.current && body.current) body.current.scrollTop = body.current.scrollHeight;
  }, [state?.text]);

  const close = useCallback(() => {
    if (depsRef.current.inShell) void depsRef.current.emit(POPUP_EVENTS.hide).catch(() => undefined);
    else setShown(false);
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        close();
      }
    };
    window.addEventListener("keydown", onKey);
    const onBlur = () => {
      if (depsRef.current.inShell) close();
    };
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("blur", onBlur);
    };
  }, [close]);

  // The frame's size goes to the core, which fits the window to it.
  useEffect(() => {
    if (!deps.inShell || !frame.current || typeof ResizeObserver === "undefined") return;
    const element = frame.current;
    const observer = new ResizeObserver(() => {
      const box = element.getBoundingClientRect();
      if (box.width > 0 && box.height > 0) {
        void depsRef.current
          .emit(POPUP_EVENTS.size, { width: Math.ceil(box.width), height: Math.ceil(box.height) })
          .catch(() => undefined);
      }
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [deps.inShell]);

  const copy = () => {
    if (!state || state.text === "") return;
    if (deps.inShell) {
      void deps.emit(POPUP_EVENTS.copy, { text: state.text }).catch(() => undefined);
      return;
    }
    deps.writeClipboard(state.text).then(
      () => setStatus("copied"),
      () => setStatus("failed"),
    );
  };

  const onBodyScroll = () => {
    const el = body.current;
    if (el) stick.current = el.scrollHeight - el.scrollTop - el.clientHeight < STICK_DISTANCE;
  };

  const Mark = deps.Mark;
  let card = null;
  if (state && shown) {
    const streaming = !state.done && state.error === null;
    const check = state.kind === "check";
    const origin = originLine(language, state);
    const showSource = state.source_lang !== null || streaming;
    card = (
      <div
        key={showCount}
        className="korva-card"
        data-kind={state.kind}
        aria-live="polite"
        aria-busy={streaming}
        data-testid="popup-card"
      >
        <div className="korva-head">
          <div className="korva-langs" role="group" aria-label={text("languages")}>
            <Mark size={20} color="var(--ip-mark)" />
            {check ? (
              <span className="korva-pill korva-title">{text("checkTitle")}</span>
            ) : (
              <>
                {showSource && (
                  <>
                    <span className="korva-pill" title={state.source_lang ?? undefined}>
                      {state.source_lang === null ? text("detecting") : languageDisplayName(state.source_lang, language)}
                    </span>
                    <span className="korva-arrow">
                      <ArrowIcon />
                    </span>
                  </>
                )}
                <span className="korva-pill korva-pill-target" title={state.target_lang}>
                  {languageDisplayName(state.target_lang, language)}
                </span>
              </>
            )}
          </div>
          <div className="korva-actions">
            <button
              type="button"
              className="korva-button"
              title={text("copy")}
              aria-label={text("copy")}
              disabled={state.text === ""}
              data-status={copyStatus}
              onClick={copy}
            >
              {copyStatus === "copied" ? <CheckIcon /> : <CopyIcon />}
              {copyStatus !== "idle" && (
                <span className="korva-button-label">{text(copyStatus === "copied" ? "copied" : "copyFailed")}</span>
              )}
            </button>
            <button type="button" className="korva-button" title={text("close")} aria-label={text("close")} onClick={close}>
              <CloseIcon />
            </button>
          </div>
        </div>
        {/* Texts of any language, whatever the interface's: each takes the
            direction of its own words. */}
        {origin !== null && (
          <div className="korva-origin" dir="auto">
            {origin}
          </div>
        )}
        <div className="korva-body" ref={body} onScroll={onBodyScroll}>
          {state.text !== "" ? (
            <p className="korva-text" lang={state.target_lang} dir="auto">
              {state.text}
              {streaming && <span className="korva-caret" aria-hidden="true" />}
            </p>
          ) : state.error === null ? (
            <p className="korva-placeholder">
              {text(check ? "checking" : "translating")}
              <span className="korva-caret" aria-hidden="true" />
            </p>
          ) : null}
          {state.error !== null && (
            <div className="korva-error" role="alert">
              <AlertIcon />
              <div>
                <div className="korva-error-title">{text(errorTitleKey(state.kind))}</div>
                <div className="korva-error-text" dir="auto">
                  {state.error}
                </div>
              </div>
            </div>
          )}
        </div>
        {check && <div className="korva-foot">{text("checkHint")}</div>}
      </div>
    );
  }

  return (
    <div className={`korva-stage${deps.demo && !deps.inShell ? " demo" : ""}`}>
      <div className="korva-frame" ref={frame} data-testid="popup-frame">
        {card}
      </div>
    </div>
  );
}
