// The recording overlay: one card that the core's events drive. The core
// alone sizes, places, shows and hides the window; the page only draws what
// the dictation is doing and offers cancel and dismiss.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ComponentType } from "react";
import { BAR_COUNT, LEVEL_BINS, barHeight, formatElapsed, pillWidth, smoothLevels } from "./meter";

export type OverlayState = "recording" | "transcribing" | "processing" | "streaming" | "notice" | "live_notice";

export type OverlayNotice = {
  code: string;
  level: string;
  source?: string;
  detail: string | null;
};

type Unlisten = () => void;

/** What the overlay needs from the page runtime and the core. */
export interface OverlayDeps {
  /** Listens to an application event; resolves once the listener is in place. */
  listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten>;
  /** `get_app_settings`, of which only `overlay_position` is read. */
  getAppSettings(): Promise<
    { status: "ok"; data: { overlay_position?: string | null } } | { status: "error"; error: string }
  >;
  cancelOperation(): Promise<unknown>;
  dismissOverlayNotice(): Promise<unknown>;
  /** Settles the interface language from the settings. */
  syncLanguage(): Promise<void>;
  applyTheme(theme: string): void;
  /** The interface texts, re-rendering on a language change. */
  useTexts(): OverlayTexts;
  NoticeIcon: ComponentType<{ className?: string }>;
}

export interface OverlayTexts {
  t(key: "overlay.transcribing" | "overlay.processing" | "overlay.loadingModel"): string;
  /**
   * The translated title and explanation of a notice, and its detail as shown
   * (none for a reason the explanation words), or null for a code without texts.
   */
  notice(code: string, detail?: string | null): { title: string; explanation: string | null; detail?: string | null } | null;
  direction: "ltr" | "rtl";
}

type LiveText = { committed: string; tentative: string };
const NO_TEXT: LiveText = { committed: "", tentative: "" };
const zeros = (n: number) => new Array<number>(n).fill(0);
const CLEAR_AFTER_HIDE_MS = 300;
const SLOW_LOAD_MS = 2000;
const STICK_DISTANCE = 16;

function CancelButton({ onCancel }: { onCancel: () => void }) {
  return (
    <button
      type="button"
      className="sx"
      aria-label="cancel"
      onClick={(e) => {
        // The card's own click dismisses a notice; cancel is its own action.
        e.stopPropagation();
        onCancel();
      }}
    >
      <svg viewBox="0 0 10 10" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round">
        <path d="M1.5 1.5l7 7M8.5 1.5l-7 7" />
      </svg>
    </button>
  );
}

export function OverlayPage({ deps }: { deps: OverlayDeps }) {
  const texts = deps.useTexts();

  const [visible, setVisible] = useState(false);
  const [overlayState, setOverlayState] = useState<OverlayState>("recording");
  const [micReady, setMicReady] = useState(false);
  const [levels, setLevels] = useState<number[]>(() => zeros(LEVEL_BINS));
  const [liveText, setLiveText] = useState<LiveText>(NO_TEXT);
  const [phase, setPhase] = useState<"listening" | "working">("listening");
  const [workKind, setWorkKind] = useState<"transcribing" | "polishing">("transcribing");
  const [elapsed, setElapsed] = useState(0);
  const [liveTake, setLiveTake] = useState(0);
  const [modelLoading, setModelLoading] = useState(false);
  const [slowLoad, setSlowLoad] = useState(false);
  const [loadingSeen, setLoadingSeen] = useState(false);
  const [position, setPosition] = useState<"top" | "bottom">("bottom");
  const [overflowing, setOverflowing] = useState(false);
  const [notice, setNotice] = useState<OverlayNotice | null>(null);
  const [measuredPill, setMeasuredPill] = useState<number | null>(null);

  const stickToBottom = useRef(true);
  const clearTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const loadingTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const textArea = useRef<HTMLDivElement | null>(null);
  const probe = useRef<HTMLSpanElement | null>(null);
  const depsRef = useRef(deps);
  depsRef.current = deps;

  const cancelClear = () => {
    if (clearTimer.current !== null) clearTimeout(clearTimer.current);
    clearTimer.current = null;
  };

  useEffect(() => {
    let gone = false;
    const unlisteners: Unlisten[] = [];
    const d = depsRef.current;

    const show = async (next: OverlayState) => {
      cancelClear();
      if (next !== "notice" && next !== "live_notice") setNotice(null);
      if (next === "recording" || next === "streaming") {
        setMicReady(false);
        setLevels(zeros(LEVEL_BINS));
        setLiveText(NO_TEXT);
      }
      try {
        await d.syncLanguage();
      } catch {
        // The runtime logs its own failures; the show goes on in the language it has.
      }
      try {
        const settings = await d.getAppSettings();
        if (settings.status === "ok") setPosition(settings.data.overlay_position === "top" ? "top" : "bottom");
      } catch {
        // A failed read keeps the previous position.
      }
      if (gone) return;
      setOverlayState(next);
      if (next === "streaming") {
        setPhase("listening");
        setWorkKind("transcribing");
        setElapsed(0);
        setLoadingSeen(false);
        setLiveTake((n) => n + 1);
        stickToBottom.current = true;
        setOverflowing(false);
      }
      setVisible(true);
    };

    const handlers: [string, (payload: never) => void][] = [
      [
        "overlay-notice",
        (payload: OverlayNotice) => {
          cancelClear();
          setNotice(payload && typeof payload === "object" ? payload : null);
        },
      ],
      ["show-overlay", (payload: OverlayState) => void show(payload)],
      [
        "hide-overlay",
        () => {
          setVisible(false);
          setMicReady(false);
          cancelClear();
          clearTimer.current = setTimeout(() => {
            clearTimer.current = null;
            setNotice(null);
            setLiveText(NO_TEXT);
          }, CLEAR_AFTER_HIDE_MS);
        },
      ],
      [
        "recording-ready",
        () => {
          setElapsed(0);
          setMicReady(true);
        },
      ],
      ["mic-level", (payload: unknown) => setLevels((old) => smoothLevels(old, payload))],
      [
        "stream-text-event",
        (payload: LiveText) =>
          setLiveText({ committed: payload?.committed ?? "", tentative: payload?.tentative ?? "" }),
      ],
      [
        "stream-phase-event",
        (payload: { phase: "listening" | "working"; kind?: "transcribing" | "polishing" | null }) => {
          if (payload?.phase === "listening" || payload?.phase === "working") setPhase(payload.phase);
          if (payload?.kind === "transcribing" || payload?.kind === "polishing") setWorkKind(payload.kind);
        },
      ],
      [
        "model-state-changed",
        (payload: { event_type?: string }) => {
          const type = payload?.event_type;
          if (type === "loading_started") {
            if (loadingTimer.current !== null) clearTimeout(loadingTimer.current);
            setModelLoading(true);
            setSlowLoad(false);
            loadingTimer.current = setTimeout(() => {
              loadingTimer.current = null;
              setSlowLoad(true);
            }, SLOW_LOAD_MS);
          } else if (type === "loading_completed" || type === "loading_failed") {
            if (loadingTimer.current !== null) clearTimeout(loadingTimer.current);
            loadingTimer.current = null;
            setModelLoading(false);
            setSlowLoad(false);
          }
        },
      ],
      [
        "theme-changed",
        (payload: unknown) => {
          if (typeof payload === "string") d.applyTheme(payload);
        },
      ],
    ];

    // All in the same turn: the events that reached the page before it
    // listened (a take that starts while the page is still loading) are handed
    // to the listeners in place then, so none of them may wait for another.
    for (const [event, handler] of handlers) {
      void d.listen(event, handler as (payload: unknown) => void).then(
        (stop) => (gone ? stop() : unlisteners.push(stop)),
        // A listener the shell refused leaves that event unheard.
        () => undefined,
      );
    }

    return () => {
      gone = true;
      for (const stop of unlisteners) stop();
      cancelClear();
      if (loadingTimer.current !== null) clearTimeout(loadingTimer.current);
      loadingTimer.current = null;
    };
  }, []);

  // A load that has run 2 s is seen by the live take it happens in, and by
  // the next one when it is still running then.
  useEffect(() => {
    if (slowLoad && overlayState === "streaming") setLoadingSeen(true);
  }, [slowLoad, overlayState, liveTake]);

  const timerRuns = overlayState === "streaming" && visible && micReady;
  useEffect(() => {
    if (!timerRuns) return;
    const id = setInterval(() => setElapsed((s) => s + 1), 1000);
    return () => clearInterval(id);
  }, [timerRuns]);

  const heldNotice = notice !== null && (overlayState === "notice" || overlayState === "live_notice") ? notice : null;
  const noticeTexts = heldNotice ? texts.notice(heldNotice.code, heldNotice.detail) : null;
  // A code without texts still says something: its detail, else the code.
  const noticeTitle = heldNotice ? (noticeTexts?.title ?? heldNotice.detail ?? heldNotice.code) : "";

  useLayoutEffect(() => {
    if (!heldNotice || !probe.current) return;
    setMeasuredPill(pillWidth(probe.current.getBoundingClientRect().width));
  }, [noticeTitle, visible, heldNotice !== null]);

  // After every change of the live text, and when the text area appears (text
  // that came while a show was still reading the settings lands in a card
  // that opens only afterwards).
  const laidOut = useRef<{ text: LiveText | null; area: HTMLDivElement | null }>({ text: null, area: null });
  useLayoutEffect(() => {
    const area = textArea.current;
    if (laidOut.current.text === liveText && laidOut.current.area === area) return;
    laidOut.current = { text: liveText, area };
    if (!area) return;
    setOverflowing(area.scrollHeight > area.clientHeight + 1);
    if (stickToBottom.current) area.scrollTop = area.scrollHeight;
  });

  const onTextScroll = useCallback(() => {
    const area = textArea.current;
    if (!area) return;
    stickToBottom.current = area.scrollHeight - area.scrollTop - area.clientHeight <= STICK_DISTANCE;
  }, []);

  const cancel = () => void deps.cancelOperation().catch(() => undefined);
  const onCardClick = () => {
    if (heldNotice) void deps.dismissOverlayNotice().catch(() => undefined);
  };

  if (!visible && !heldNotice) return null;

  const stageClass = ["ov-stage", position === "top" ? "top" : ""];
  const noticeClasses = heldNotice ? ["cnotice", heldNotice.level === "warning" ? "level-warning" : "level-error"] : [];
  const NoticeIcon = deps.NoticeIcon;
  const noticeRow = heldNotice && (
    <div className="sbase snotice">
      <NoticeIcon className="nglyph" />
      <span className="nlabel">{noticeTitle}</span>
      <span className="nlabel nprobe" ref={probe} aria-hidden="true">
        {noticeTitle}
      </span>
    </div>
  );
  const listeningRow = (withTimer: boolean) => (
    <div className="sbase">
      <div className="sbase-l">
        <span className={`sdot ${micReady ? "ready" : "arming"}`} />
      </div>
      <div className={`swave${micReady ? "" : " arming"}`} data-testid="meter">
        {levels.slice(0, BAR_COUNT).map((level, i) => (
          <i key={i} style={{ height: `${barHeight(level)}px` }} />
        ))}
      </div>
      <div className="sbase-r">
        {withTimer && <span className="stimer">{formatElapsed(elapsed)}</span>}
        <CancelButton onCancel={cancel} />
      </div>
    </div>
  );
  const workingRow = (label: string) => (
    <div className="sbase">
      <div className="sbase-l">
        <span className="sspinner" />
      </div>
      <span className="swork-label">{label}</span>
      <div className="sbase-r">
        <CancelButton onCancel={cancel} />
      </div>
    </div>
  );
  const loadingLabel = texts.t("overlay.loadingModel");

  const liveNotice = overlayState === "live_notice" && heldNotice !== null;
  if (overlayState === "streaming" || liveNotice) {
    const hasText = liveText.committed !== "" || liveText.tentative !== "";
    const working = !liveNotice && phase === "working";
    const detail = liveNotice
      ? (!hasText ? (noticeTexts?.explanation ?? null) : null) ??
        (noticeTexts?.detail !== undefined ? noticeTexts.detail : heldNotice!.detail) ??
        null
      : null;
    const loadingLine = !liveNotice && slowLoad && !working && !hasText;
    const open = liveNotice ? hasText || detail !== null : hasText || loadingLine || (loadingSeen && !working);
    const caret = !working && !loadingLine && !liveNotice;
    const cardClass = [
      "scard",
      open ? "open" : "",
      working && !hasText ? "working" : "",
      visible ? "" : "leaving",
      ...(liveNotice ? noticeClasses : []),
    ];
    const label =
      workKind === "polishing"
        ? texts.t("overlay.processing")
        : modelLoading
          ? loadingLabel
          : texts.t("overlay.transcribing");
    return (
      <div className={stageClass.filter(Boolean).join(" ")} dir={texts.direction}>
        <div
          key={liveTake}
          className={cardClass.filter(Boolean).join(" ")}
          style={liveNotice && !open && measuredPill !== null ? { width: `${measuredPill}px` } : undefined}
          onClick={onCardClick}
          data-testid="card"
        >
          <div className="stext">
            <div className="stext-clip">
              {open && (
                <div
                  className={`stext-cap${overflowing ? " overflowing" : ""}`}
                  ref={textArea}
                  onScroll={onTextScroll}
                >
                  <p>
                    {loadingLine && <span className="sloading">{loadingLabel}</span>}
                    {detail !== null && <span className="ndetail">{detail}</span>}
                    {liveText.committed}
                    {liveText.committed !== "" ? " " : ""}
                    {liveText.tentative !== "" && <span className="tentative">{liveText.tentative}</span>}
                    {caret && <span className="scaret" />}
                  </p>
                </div>
              )}
            </div>
          </div>
          {liveNotice ? noticeRow : working ? workingRow(label) : listeningRow(open)}
        </div>
      </div>
    );
  }

  const busy = overlayState === "transcribing" || overlayState === "processing";
  const compactClass = ["scard", "compact", busy && visible ? "cworking" : "", ...noticeClasses];
  const busyLabel =
    overlayState === "processing"
      ? texts.t("overlay.processing")
      : modelLoading
        ? loadingLabel
        : texts.t("overlay.transcribing");
  return (
    <div className={[...stageClass, "ov-fade", visible ? "show" : ""].filter(Boolean).join(" ")} dir={texts.direction}>
      <div
        className={compactClass.filter(Boolean).join(" ")}
        style={heldNotice && measuredPill !== null ? { width: `${measuredPill}px` } : undefined}
        onClick={onCardClick}
        data-testid="card"
      >
        {heldNotice ? noticeRow : busy ? workingRow(busyLabel) : listeningRow(false)}
      </div>
    </div>
  );
}
