// The demo step: a drawn laptop on which someone clicks into an app, presses
// the shortcut, talks, and the words land, in turns of a hold run and a tap
// run, with the person's own shortcut and languages.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { Trans, useTranslation } from "react-i18next";
import { Button, cx } from "../../components";
import { useSettings } from "../../stores";
import { applyDemoStep, barHeights, DEMO_SCRIPTS, initialDemoState, QUIET_BARS, stillFrame, STILL_BARS, type DemoState } from "./demo-script";
import { PointerArrow, TaskBar, type TrayState } from "./drawing";
import { OnboardingShell as StepFrame, type StepProgress } from "../frame";
import { CaptureKeys, capturePromptKey, Keycaps, spaceGuard, useShortcutCapture } from "../../pickers";
import { prefersReducedMotion, type OsType } from "./os";
import { useTryProgress, useTryProgressStore } from "./progress";
import { demoSample, type DemoMode } from "./samples";
import { runScreenTransition } from "./transition";

const other = (mode: DemoMode): DemoMode => (mode === "hold" ? "tap" : "hold");
const STILL_RUN_MS = 5000;

/** The person's shortcut for dictation ("" when there is none). */
export function useTranscribeShortcut(): string {
  // Reading through useSettings starts the store's loading if nothing has yet.
  const { settings } = useSettings();
  const bindings = settings?.bindings as Record<string, { current_binding?: string } | undefined> | undefined;
  return bindings?.transcribe?.current_binding ?? "";
}

/** Runs the demo's scripts in turn until the step goes away. */
function useDemoRuns(reduced: boolean) {
  const progress = useTryProgressStore();
  const [state, setState] = useState<DemoState>(() => initialDemoState("hold"));
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);

  const stop = useCallback(() => {
    for (const timer of timers.current) clearTimeout(timer);
    timers.current = [];
  }, []);

  const start = useCallback(
    (mode: DemoMode) => {
      stop();
      const sample = () => {
        const { languages, script } = progress.getState();
        return demoSample(mode, languages, script);
      };
      const later = (ms: number, run: () => void) => timers.current.push(setTimeout(run, ms));
      if (reduced) {
        setState((s) => stillFrame(applyDemoStep(s, "reset", { mode, animating: false, sample }), mode, sample));
        later(STILL_RUN_MS, () => start(other(mode)));
        return;
      }
      const script = DEMO_SCRIPTS[mode];
      for (const [at, step] of script.steps) later(at, () => setState((s) => applyDemoStep(s, step, { mode, animating: true, sample })));
      later(script.length, () => start(other(mode)));
    },
    [progress, reduced, stop],
  );

  const pause = useCallback(
    (mode: DemoMode) => {
      stop();
      setState((s) => applyDemoStep(s, "reset", { mode, animating: false, sample: () => ({ value: "", language: "en" }) }));
    },
    [stop],
  );

  useEffect(() => {
    start("hold");
    return stop;
  }, [start, stop]);

  return { state, start, pause };
}

function PillBars({ live, still }: { live: boolean; still: boolean }) {
  const bars = useRef<(HTMLSpanElement | null)[]>([]);
  useEffect(() => {
    const paint = (heights: number[]) => heights.forEach((h, i) => bars.current[i]?.style.setProperty("height", `${h}px`));
    if (!live) {
      paint(still ? STILL_BARS : QUIET_BARS);
      return;
    }
    let frame = 0;
    const began = performance.now();
    const tick = (now: number) => {
      paint(barHeights((now - began) / 1000));
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [live, still]);
  return (
    <span className="demo-pill-bars">
      {STILL_BARS.map((_, i) => (
        <span key={i} ref={(el) => void (bars.current[i] = el)} style={{ height: "3px" }} />
      ))}
    </span>
  );
}

const Close = () => (
  <svg className="demo-pill-close" width="10" height="10" viewBox="0 0 10 10" aria-hidden="true" focusable="false">
    <path d="M2 2 L8 8 M8 2 L2 8" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
  </svg>
);

function DemoPill({ pill, reduced }: { pill: DemoState["pill"]; reduced: boolean }) {
  const { t } = useTranslation();
  return (
    <div className="demo-pill" data-state={pill}>
      <div className="demo-pill-layer is-rec">
        <span className="demo-pill-dot" />
        <PillBars live={pill === "rec" && !reduced} still={pill === "rec" && reduced} />
        <Close />
      </div>
      <div className="demo-pill-layer is-work">
        <span className="demo-pill-spin" />
        <span>{t("overlay.transcribing")}</span>
        <Close />
      </div>
    </div>
  );
}

const TRAY: Record<DemoState["pill"], TrayState> = { hidden: "idle", rec: "recording", work: "transcribing" };

function Laptop({ state, os, shortcut, dimmed, reduced }: { state: DemoState; os: OsType; shortcut: string; dimmed: boolean; reduced: boolean }) {
  const { t } = useTranslation();
  const screen = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLDivElement>(null);
  const pointer = useRef<HTMLDivElement>(null);

  // The pointer glides to a point inside the field, or rests near the bottom end.
  useLayoutEffect(() => {
    const s = screen.current?.getBoundingClientRect();
    const f = field.current?.getBoundingClientRect();
    if (!s || !pointer.current || state.pointer === "gone") return;
    let x = s.width * 0.8;
    let y = s.height * 0.86;
    if (state.pointer === "field" && f) {
      x = f.left - s.left + Math.min(58, f.width * 0.3);
      y = f.top - s.top + f.height / 2;
    }
    pointer.current.style.transform = `translate(${x}px, ${y}px)`;
  }, [state.pointer, state.mode]);

  const text = state.text.value ? (
    <span key={state.text.key} lang={state.text.language} className={state.text.landed ? "demo-landed" : undefined}>
      {state.text.value}
    </span>
  ) : null;
  const caret = <span className="demo-caret" />;

  return (
    <div className="demo-laptop is-demo" role="img" aria-label={t("onboarding.demo.screenLabel")}>
      <div className="demo-lid">
        <span className="demo-cam" />
        <div ref={screen} className={cx("demo-screen", dimmed && "is-dimmed")}>
          <div className="demo-app">
            <div className="demo-app-head">{t(state.mode === "hold" ? "onboarding.demo.apps.messages" : "onboarding.demo.apps.notes")}</div>
            <div className="demo-app-body" data-mode={state.mode}>
              {state.mode === "hold" ? (
                <>
                  <div className="demo-them">{t("onboarding.demo.chat")}</div>
                  <div ref={field} className="demo-field" data-focused={state.focused ? "" : undefined}>
                    {text}
                    {caret}
                  </div>
                </>
              ) : (
                <>
                  <div className="demo-note-title">{t("onboarding.demo.noteTitle")}</div>
                  <div ref={field} className="demo-field" data-focused={state.focused ? "" : undefined}>
                    {text}
                    {caret}
                  </div>
                </>
              )}
            </div>
          </div>
          <div className="demo-pill-wrap">
            <DemoPill pill={state.pill} reduced={reduced} />
          </div>
          <div className="demo-keys">{shortcut && <Keycaps binding={shortcut} osType={os} size="screen" pressed={state.keyDown} />}</div>
          <TaskBar os={os} tray={TRAY[state.pill]} />
          <div ref={pointer} className="demo-pointer" data-p={state.pointer} data-settled={reduced ? "" : undefined}>
            <PointerArrow />
            {state.clicks > 0 && !reduced && <span key={state.clicks} className="demo-click" />}
          </div>
        </div>
      </div>
      <div className="demo-base">
        <span className="demo-notch" />
      </div>
      <div className="demo-floor" />
    </div>
  );
}

function Instruction({ mode, phrase, capture }: { mode: DemoMode; phrase: number; capture: { capturing: boolean; partial: string } }) {
  const { t } = useTranslation();
  const part = (i: number) => <span className={cx("demo-phrase", phrase === i && "is-on")} />;
  const cell = "col-start-1 row-start-1";
  return (
    <p className="grid text-base text-ink-2 mt-2">
      {(["hold", "tap"] as const).map((m) => (
        <span key={m} className={cx(cell, m === mode && !capture.capturing ? "demo-swap" : "invisible")} aria-hidden={m !== mode || capture.capturing}>
          <Trans i18nKey={`onboarding.demo.${m}`} components={[part(0), part(1), part(2)]} />
        </span>
      ))}
      {(["onboarding.demo.pressKeys", "onboarding.demo.addKey"] as const).map((key) => {
        const shown = capture.capturing && capturePromptKey(capture.partial) === key;
        return (
          <span key={key} className={cx(cell, !shown && "invisible")} role={shown ? "status" : undefined} aria-hidden={!shown}>
            {t(key)}
          </span>
        );
      })}
    </p>
  );
}

export function DemoStep({
  progress,
  os,
  onBack,
  onContinue,
}: {
  progress?: StepProgress;
  os: OsType;
  onBack?: () => void;
  onContinue: () => void;
}) {
  const { t } = useTranslation();
  const [reduced] = useState(prefersReducedMotion);
  const { state, start, pause } = useDemoRuns(reduced);
  const shortcut = useTranscribeShortcut();
  const preview = useTryProgress((p) => p.preview);
  const capture = useShortcutCapture("transcribe", os, { onDone: () => start("hold"), escapeCancels: true, inert: preview });

  const onChange = async () => {
    if (capture.capturing) {
      capture.cancel();
      return;
    }
    pause(state.mode);
    if (!(await capture.start())) start(state.mode);
  };

  return (
    <StepFrame
      progress={progress}
      onBack={onBack}
      primary={
        <Button size="lg" onClick={() => runScreenTransition("in", os, onContinue)}>
          {t("onboarding.demo.tryIt")}
        </Button>
      }
    >
      <div className="flex flex-col items-center h-full text-center px-7">
        <header className="mt-2">
          <h1 className="font-display text-title font-[650] m-0">{t("onboarding.demo.title")}</h1>
          <Instruction mode={state.mode} phrase={state.phrase} capture={capture} />
        </header>
        <div className="mt-5">
          <Laptop state={state} os={os} shortcut={shortcut} dimmed={capture.capturing} reduced={reduced} />
        </div>
        <button
          type="button"
          className="group mt-4 inline-flex items-center gap-2 text-sm text-ink-2 rounded-md px-2 py-1 hover:text-text"
          onClick={(e) => {
            if (e.detail > 0) e.currentTarget.blur();
            void onChange();
          }}
          {...spaceGuard}
        >
          <span>{t("onboarding.demo.yourShortcut")}</span>
          {capture.capturing ? (
            <>
              <CaptureKeys partial={capture.partial} osType={os} />
              <span className="underline">{t("onboarding.demo.cancel")}</span>
            </>
          ) : (
            <>
              {shortcut && <Keycaps binding={shortcut} osType={os} lift />}
              <span className="underline">{t("onboarding.demo.change")}</span>
            </>
          )}
        </button>
      </div>
    </StepFrame>
  );
}
