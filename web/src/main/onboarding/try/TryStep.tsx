// The try step and the done stage, one screen: the person dictates into a
// practice note while the mascot coaches the hold and the tap lesson; a high
// five sends the mascot into the tray and the screen becomes the summary of
// the choices made.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactElement, type ReactNode } from "react";
import { Trans, useTranslation } from "react-i18next";
import { Button, cx, Mascot, MicrophoneDropdown, ToggleSwitch, TrayGlyph, useOutsidePointer } from "../../components";
import { modelDisplayName } from "../../components/model-names";
import type { CatalogModel } from "../../catalog/model-catalog";
import { useTranscribeShortcut } from "./DemoStep";
import { MenuBar, TaskBar, type TrayState } from "./drawing";
import { OnboardingShell as StepFrame, type StepProgress } from "../frame";
import { CaptureKeys, capturePromptKey, Keycaps, languageListText, spaceGuard, spokenShortcut, useShortcutCapture, type ShortcutCapture } from "../../pickers";
import { nextLesson, type LessonState } from "./lessons";
import { drawnOs, prefersReducedMotion, type OsType } from "./os";
import { useTryProgress, useTryProgressStore } from "./progress";
import { runScreenTransition } from "./transition";
import { useTryLessons } from "./useTryLessons";

export type TryStage = "try" | "windup" | "five" | "fly" | "set";
export type FiveHow = "five" | "auto" | "skip";

export const WINDUP_MS = 950;
export const FIVE_MS = 260;
export const FIVE_AFTER_SKIP_MS = 220;
export const FLY_MS = 560;
const CANCEL_GRACE_MS = 800;

/** The seconds a dictation waited, as "{{value}}s": one decimal below 10. */
export function formatWait(seconds: number, language: string): string {
  const digits = seconds < 10 ? 1 : 0;
  return new Intl.NumberFormat(language, { minimumFractionDigits: digits, maximumFractionDigits: digits }).format(seconds);
}

/** The mascot flies from where it stands into the tray glyph, shrinking to the glyph's height. */
function flyIntoTray(mascot: HTMLElement, tray: HTMLElement, os: OsType): Animation | null {
  if (typeof mascot.animate !== "function") return null;
  const from = mascot.getBoundingClientRect();
  const to = tray.getBoundingClientRect();
  const dx = to.left + to.width / 2 - (from.left + from.width / 2);
  const dy = to.top + to.height / 2 - (from.top + from.height / 2);
  const scale = from.height > 0 ? to.height / from.height : 0.2;
  const keyframes: Keyframe[] = [{ transform: "none", opacity: 1, offset: 0 }];
  if (os !== "macos") {
    // Up and over: through a point 40 px above the higher of the two ends.
    const liftY = Math.min(0, dy) - 40;
    keyframes.push({ transform: `translate(${dx * 0.4}px, ${liftY}px) scale(0.7)`, opacity: 1, offset: 0.32 });
  }
  keyframes.push({ transform: `translate(${dx * 0.85}px, ${dy * 0.85}px) scale(${scale * 1.5})`, opacity: 1, offset: 0.7 });
  keyframes.push({ transform: `translate(${dx}px, ${dy}px) scale(${scale})`, opacity: 0, offset: 1 });
  return mascot.animate(keyframes, { duration: FLY_MS, easing: "cubic-bezier(0.22, 1, 0.36, 1)", fill: "forwards" });
}

/** Narrows a bubble's content to the narrowest width that keeps its height (the box around it follows). */
function useSnugWidth(box: React.RefObject<HTMLDivElement | null>, content: unknown) {
  useLayoutEffect(() => {
    const snug = () => {
      const el = box.current;
      if (!el) return;
      el.style.width = "";
      const full = el.getBoundingClientRect();
      if (full.width === 0) return;
      const height = full.height;
      let lo = Math.min(120, full.width);
      let hi = full.width;
      for (let i = 0; i < 8 && hi - lo > 2; i++) {
        const mid = (lo + hi) / 2;
        el.style.width = `${mid}px`;
        if (el.getBoundingClientRect().height > height + 0.5) lo = mid;
        else hi = mid;
      }
      el.style.width = `${Math.ceil(hi)}px`;
    };
    snug();
    // Measured again once the faces have loaded: the fallback face's widths differ.
    let gone = false;
    void document.fonts?.ready.then(() => !gone && snug());
    return () => {
      gone = true;
    };
  }, [box, content]);
}

function ShortcutKeys({
  shortcut,
  os,
  state,
  capture,
  onPressed,
}: {
  shortcut: string;
  os: OsType;
  state: LessonState;
  capture: ShortcutCapture;
  onPressed: () => void;
}) {
  const { t } = useTranslation();
  const [tip, setTip] = useState(false);
  if (state.phase !== "idle")
    return (
      <span className="try-keys">
        <Keycaps binding={shortcut} osType={os} size="line" pressed={state.keysDown} />
      </span>
    );
  return (
    <span className="try-keys relative">
      <button
        type="button"
        className="try-keys-change group"
        aria-label={t("onboarding.try.changeKeys", { keys: spokenShortcut(shortcut, os) })}
        onMouseDown={(e) => e.preventDefault()}
        onMouseEnter={() => setTip(true)}
        onMouseLeave={() => setTip(false)}
        onFocus={(e) => setTip(e.currentTarget.matches(":focus-visible"))}
        onBlur={() => setTip(false)}
        {...spaceGuard}
        onClick={() => {
          setTip(false);
          onPressed();
          void capture.start();
        }}
      >
        <Keycaps binding={shortcut} osType={os} size="line" lift />
      </button>
      {tip && (
        <span className="try-tip" aria-hidden="true">
          {t("onboarding.demo.change")}
        </span>
      )}
    </span>
  );
}

type Say = { main: ReactNode; sub?: ReactNode; ask?: ReactNode; problem?: boolean; cheer?: boolean; dim?: boolean };

function CoachBubble({ say, snugKey }: { say: Say; snugKey: unknown }) {
  const box = useRef<HTMLDivElement>(null);
  useSnugWidth(box, snugKey);
  return (
    <div className="try-bubble" data-shape={say.problem ? "problem" : undefined} aria-live="polite">
      <div className="try-eased">
        <div className="try-eased-inner" ref={box}>
          <div className="try-say" data-dim={say.dim ? "" : undefined}>
            <div className="try-say-main">{say.main}</div>
            {say.sub && <div className="try-say-sub">{say.sub}</div>}
            {say.ask && <div className="try-ask">{say.ask}</div>}
          </div>
        </div>
      </div>
    </div>
  );
}

export function TryStep({
  progress,
  os,
  finished = false,
  model,
  onChangeModel,
  onEdit,
  onBack,
  onArrive,
  onUnfinish,
  onDone,
}: {
  progress?: StepProgress;
  os: OsType;
  finished?: boolean;
  model: Pick<CatalogModel, "id" | "name" | "description"> | null;
  onChangeModel: () => void;
  onEdit: (step: "welcome" | "model") => void;
  onBack?: () => void;
  onArrive: () => void;
  onUnfinish: () => void;
  onDone: () => void;
}) {
  const { t, i18n } = useTranslation();
  const note = useRef<HTMLTextAreaElement>(null);
  const mascot = useRef<HTMLSpanElement>(null);
  const tray = useRef<HTMLSpanElement>(null);
  const screen = useRef<HTMLDivElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const [reduced] = useState(prefersReducedMotion);
  const [stage, setStage] = useState<TryStage>(finished ? "set" : "try");
  const [how, setHow] = useState<FiveHow | null>(null);
  const [caught, setCaught] = useState(0);
  const { state, lessons } = useTryLessons(note);
  const passed = useTryProgress((p) => p.lessons);
  const languages = useTryProgress((p) => p.languages);
  const atLogin = useTryProgress((p) => p.atLogin);
  const progressStore = useTryProgressStore();
  const shortcut = useTranscribeShortcut();
  const focusNote = useCallback(() => note.current?.focus({ preventScroll: true }), []);
  const preview = useTryProgress((p) => p.preview);
  const capture = useShortcutCapture("transcribe", os, { escapeCancels: true, onDone: focusNote, inert: preview });
  const todo = nextLesson(passed);
  const done = stage === "fly" || stage === "set";
  const arrive = useRef(onArrive);
  arrive.current = onArrive;

  const highFive = useCallback(
    (kind: FiveHow) => {
      if (stage !== "try") return;
      setHow(kind);
      if (reduced) {
        setStage("set");
        arrive.current();
        return;
      }
      setStage(kind === "auto" ? "windup" : "five");
    },
    [stage, reduced],
  );

  // A lesson passed that leaves none to do: the mascot winds up by itself.
  useEffect(() => {
    if (state.result.kind !== "finale") return;
    lessons.clearResult();
    highFive("auto");
  }, [state.result.kind, lessons, highFive]);

  useEffect(() => {
    if (stage === "windup") {
      const timer = setTimeout(() => setStage("five"), WINDUP_MS);
      return () => clearTimeout(timer);
    }
    if (stage === "five") {
      const timer = setTimeout(() => setStage("fly"), how === "skip" ? FIVE_AFTER_SKIP_MS : FIVE_MS);
      return () => clearTimeout(timer);
    }
    if (stage === "fly") {
      arrive.current();
      const from = mascot.current;
      const to = tray.current;
      const flight = from && to ? flyIntoTray(from, to, os) : null;
      if (!flight) {
        setStage("set");
        return;
      }
      const timer = setTimeout(() => {
        setCaught((n) => n + 1);
        setStage("set");
      }, FLY_MS);
      return () => {
        clearTimeout(timer);
        flight.cancel();
      };
    }
  }, [stage, how, os]);

  // The panel's arrow points at the tray glyph.
  useLayoutEffect(() => {
    if (stage !== "set" || !screen.current || !tray.current) return;
    const s = screen.current.getBoundingClientRect();
    const g = tray.current.getBoundingClientRect();
    const rtl = getComputedStyle(screen.current).direction === "rtl";
    const fromEnd = rtl ? g.left + g.width / 2 - s.left : s.right - (g.left + g.width / 2);
    screen.current.style.setProperty("--try-tail", `${Math.max(24, fromEnd - 12)}px`);
  }, [stage]);

  const trayState: TrayState = state.phase === "listening" ? "recording" : state.phase === "typing" ? "transcribing" : "idle";
  const keys = <ShortcutKeys shortcut={shortcut} os={os} state={state} capture={capture} onPressed={() => undefined} />;
  const said = coachSay({ t, stage, how, state, todo, capture, os, keys, onHighFive: () => highFive("five"), onPicked: () => {
    lessons.clearResult();
    focusNote();
  } });
  // While the text is on its way, before the watch prompt, the coach steps back.
  const say: Say = { ...said, dim: state.phase === "typing" && !state.waiting };
  const mood = stage === "windup" ? "windup" : state.phase === "listening" ? "listen" : say.problem ? "oops" : todo ? "point" : "ready";

  const modelName = model ? modelDisplayName(t, model) : "";
  const back =
    stage === "try"
      ? () => runScreenTransition("out", os, () => onBack?.())
      : stage === "set"
        ? () => {
            setStage("try");
            setCaught(0);
            setHow(null);
            onUnfinish();
          }
        : undefined;

  let primary: ReactNode = null;
  if (done)
    primary = (
      <Button size="lg" onClick={onDone}>
        {t("onboarding.done.finish")}
      </Button>
    );
  else if (stage === "try" && todo)
    primary = (
      <Button size="lg" variant="outline" onClick={() => highFive(passed.hold || passed.tap ? "five" : "skip")}>
        {t(passed.hold || passed.tap ? "onboarding.try.finish" : "onboarding.try.skip")}
      </Button>
    );

  const titleLeaving = stage === "windup" || stage === "five";
  return (
    <StepFrame progress={progress} onBack={back && (stage === "try" ? onBack && back : back)} hint={done ? t("onboarding.done.hint") : ""} primary={primary}>
      <div className="try-main" data-stage={stage}>
        <header>
          <h1 key={done ? "done" : "try"} className={cx("font-display text-title font-[650] m-0", titleLeaving && "try-leaving", how && done && "try-swap")}>
            {t(done ? "onboarding.done.title" : "onboarding.try.title")}
          </h1>
          <p key={done ? "done-sub" : "try-sub"} className={cx("text-base text-ink-2 mt-1 try-swap", titleLeaving && "try-leaving")}>
            {done ? (
              <Trans
                i18nKey={os === "macos" ? "onboarding.done.subMac" : "onboarding.done.subTray"}
                components={{ keys: <Keycaps binding={shortcut} osType={os} size="line" pressed={state.keysDown} className="try-sub-keys" /> }}
              />
            ) : (
              t("onboarding.try.subtitle")
            )}
          </p>
        </header>
        <div ref={screen} className="try-screen is-try" data-os={drawnOs(os)}>
          {drawnOs(os) === "mac" ? (
            <MenuBar tray={trayState} trayRef={tray} caught={caught} />
          ) : (
            <TaskBar os={os} tray={trayState} trayRef={tray} caught={caught} />
          )}
          <div
            className="try-notes"
            onMouseDown={(e) => {
              if (e.target !== note.current) {
                e.preventDefault();
                focusNote();
              }
            }}
          >
            <div className="try-note">
              <h2 className="try-note-title">{t("onboarding.demo.noteTitle")}</h2>
              <textarea
                ref={note}
                className="try-note-page"
                aria-label={t("onboarding.try.noteLabel")}
                placeholder={t("onboarding.try.placeholder")}
                spellCheck={false}
              />
            </div>
          </div>
          {stage !== "set" && (
            <div className="try-guide" data-how={how ?? undefined}>
              <button
                type="button"
                className="try-glove"
                data-mood={mood}
                aria-label={t("onboarding.try.highFive")}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => {
                  if (stage === "try" && !todo) highFive("five");
                  else lessons.slap();
                }}
              >
                <span className="try-pose" ref={mascot}>
                  <Mascot key={state.fives} size={88} animation={state.fives > 0 ? "slap" : "wave"} />
                </span>
              </button>
              {stage !== "fly" && <CoachBubble say={say} snugKey={JSON.stringify([stage, state.result, state.phase, state.take, state.waiting, todo, capture.capturing, capture.partial])} />}
            </div>
          )}
          {stage === "set" && (
            <SummaryPanel
              panelRef={panel}
              os={os}
              languages={languages}
              modelName={modelName}
              shortcut={shortcut}
              atLogin={atLogin}
              onAtLogin={(value) => progressStore.getState().set({ atLogin: value })}
              onEdit={onEdit}
              capture={capture}
            />
          )}
        </div>
        <div className="try-after">
          {state.slowWait !== null && model && (
            <span key={state.slowWait}>
              <Trans
                i18nKey="onboarding.try.slowLine"
                values={{ name: modelName, wait: t("onboarding.try.seconds", { value: formatWait(state.slowWait, i18n.language) }) }}
                components={{
                  faster: (
                    <button type="button" className="underline hover:text-text" onClick={() => (done ? onEdit("model") : onChangeModel())} />
                  ),
                }}
              />
            </span>
          )}
        </div>
      </div>
    </StepFrame>
  );
}

function coachSay({
  t,
  stage,
  how,
  state,
  todo,
  capture,
  os,
  keys,
  onHighFive,
  onPicked,
}: {
  t: (key: string, options?: Record<string, unknown>) => string;
  stage: TryStage;
  how: FiveHow | null;
  state: LessonState;
  todo: "hold" | "tap" | null;
  capture: ShortcutCapture;
  os: OsType;
  keys: ReactElement;
  onHighFive: () => void;
  onPicked: () => void;
}): Say {
  const withKeys = (key: string) => <Trans i18nKey={key} components={{ keys }} />;
  if ((stage === "windup" || stage === "five" || stage === "fly") && how === "auto") return { main: t("onboarding.try.giveFive"), cheer: true };
  if (capture.capturing)
    return {
      main: (
        <>
          {t(capturePromptKey(capture.partial))}{" "}
          <span className="try-slot">
            <CaptureKeys partial={capture.partial} osType={os} size="line" />
          </span>
          <button type="button" className="try-cancel underline" onMouseDown={(e) => e.preventDefault()} onClick={capture.cancel}>
            {t("onboarding.demo.cancel")}
          </button>
        </>
      ),
    };
  if (state.phase === "typing" && state.waiting) return { main: t("onboarding.try.watch") };
  if (state.phase === "listening" && state.take)
    return { main: withKeys(state.take === "tap" ? "onboarding.try.tapAgain" : "onboarding.try.letGo") };
  const result = state.result;
  if (result.kind === "done")
    return result.way === "hold"
      ? { main: t("onboarding.try.doneHold"), sub: t("onboarding.try.doneHoldNext"), cheer: true }
      : { main: t("onboarding.try.doneTap"), sub: t("onboarding.try.doneTapNext"), cheer: true };
  if (result.kind === "silent")
    return {
      main: t("onboarding.try.silent"),
      sub: t("onboarding.try.silentSub"),
      ask: (
        <div className="try-mic-pick">
          <MicrophoneDropdown placement="above" onPicked={onPicked} />
        </div>
      ),
      problem: true,
    };
  if (result.kind === "nothingTyped") return { main: t("onboarding.try.nothingTyped"), sub: t("onboarding.try.nothingTypedSub"), problem: true };
  if (result.kind === "noWords") return { main: t("onboarding.try.noWords"), sub: t("onboarding.try.noWordsSub"), problem: true };
  if (todo) return { main: withKeys(todo === "hold" ? "onboarding.try.hold" : "onboarding.try.tapNext") };
  return {
    main: t("onboarding.try.giveFive"),
    ask: (
      <Button className="try-five" disabled={stage !== "try"} onClick={onHighFive}>
        <TrayGlyph state="idle" size={16} />
        {t("onboarding.try.highFive")}
      </Button>
    ),
  };
}

function SummaryPanel({
  panelRef,
  os,
  languages,
  modelName,
  shortcut,
  atLogin,
  onAtLogin,
  onEdit,
  capture,
}: {
  panelRef: React.RefObject<HTMLDivElement | null>;
  os: OsType;
  languages: string[];
  modelName: string;
  shortcut: string;
  atLogin: boolean;
  onAtLogin: (value: boolean) => void;
  onEdit: (step: "welcome" | "model") => void;
  capture: ShortcutCapture;
}) {
  const { t, i18n } = useTranslation();
  const keybox = useRef<HTMLSpanElement>(null);
  const cancelledAt = useRef(-Infinity);
  const listText = languageListText(languages, i18n.language);
  useOutsidePointer(capture.capturing, keybox, () => {
    cancelledAt.current = performance.now();
    capture.cancel();
  });
  const chevron = (
    <svg className="try-panel-chevron" width="14" height="14" viewBox="0 0 16 16" aria-hidden="true" focusable="false">
      <path d="M6 3.5 L10.5 8 L6 12.5" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
    </svg>
  );
  return (
    <div ref={panelRef} className="try-panel">
      <div className="try-panel-head">
        <TrayGlyph state="idle" size={16} />
        <span className="try-panel-name">{t("onboarding.done.panel.name")}</span>
        <span className="try-panel-ready">{t("onboarding.done.panel.ready")}</span>
      </div>
      <button type="button" className="try-panel-row" aria-label={t("onboarding.done.panel.changeLanguages", { languages: listText })} onClick={() => onEdit("welcome")}>
        <span className="try-panel-label">{t("onboarding.done.panel.languages")}</span>
        <span className="try-panel-value">{listText}</span>
        {chevron}
      </button>
      <button type="button" className="try-panel-row" aria-label={t("onboarding.done.panel.changeModel", { model: modelName })} onClick={() => onEdit("model")}>
        <span className="try-panel-label">{t("onboarding.done.panel.model")}</span>
        <span className="try-panel-value">{modelName}</span>
        {chevron}
      </button>
      <button
        type="button"
        className="try-panel-row"
        data-capturing={capture.capturing ? "" : undefined}
        aria-label={capture.capturing ? t("onboarding.demo.pressKeys") : t("onboarding.try.changeKeys", { keys: spokenShortcut(shortcut, os) })}
        {...spaceGuard}
        onClick={() => {
          if (capture.capturing || performance.now() - cancelledAt.current < CANCEL_GRACE_MS) return;
          void capture.start();
        }}
      >
        <span className="try-panel-label">{t("onboarding.done.panel.shortcut")}</span>
        <span ref={keybox} className="try-panel-keybox">
          {capture.capturing ? (
            <CaptureKeys partial={capture.partial} osType={os} size="line" slotLabel="Press keys..." />
          ) : (
            <Keycaps binding={shortcut} osType={os} size="line" className="try-panel-keys" />
          )}
        </span>
      </button>
      <div className="try-panel-rule" />
      <label className="try-panel-row is-switch">
        <span className="try-panel-label">{t("onboarding.done.atLogin")}</span>
        <ToggleSwitch checked={atLogin} onChange={onAtLogin} ariaLabel={t("onboarding.done.atLogin")} />
      </label>
    </div>
  );
}
