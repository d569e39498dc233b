// The try step's coach logic: it watches the dictation pipeline's recording
// and completion events and turns them into how the person is dictating
// (holding or tapping), the "Watch the note." prompt and the result of each
// dictation, passing the hold and tap lessons in the onboarding progress.
// Timers and clock are injected so the timings can be tested exactly.
import type { RecordingPhase, TranscriptionCompleteEvent } from "../../../bindings";
import type { LessonWay, Lessons } from "./progress";

export type TryResult =
  | { kind: "none" }
  | { kind: "done"; way: LessonWay }
  | { kind: "silent" }
  | { kind: "noWords" }
  | { kind: "nothingTyped" }
  | { kind: "finale" };

export interface LessonState {
  take: LessonWay | null;
  phase: "idle" | "listening" | "typing";
  waiting: boolean;
  keysDown: boolean;
  result: TryResult;
  slowWait: number | null;
  fives: number;
}

export interface LessonDeps {
  holdThresholdMs: () => number;
  lessons: () => Lessons;
  passLesson: (way: LessonWay) => void;
  /** Whether the practice note has the keyboard focus and the page has the focus. */
  noteFocused: () => boolean;
  refreshMicrophones: () => void;
  now: () => number;
  setTimeout: (run: () => void, ms: number) => unknown;
  clearTimeout: (timer: unknown) => void;
}

/** The watch prompt comes up this long after the recording stops… */
export const WATCH_DELAY_MS = 400;
/** …and a result waits until it has been up this long. */
export const WATCH_MIN_MS = 500;
export const NO_WORDS_MS = 5000;
export const DONE_MS = 2000;
/** A hold is told apart from a tap this long after the threshold. */
export const HOLD_MARGIN_MS = 150;

/** A dictation of 5 s or more whose audio ran less than 6 times faster than the wait for its text. */
export function isSlow(audioSeconds: number, waitSeconds: number): boolean {
  return audioSeconds >= 5 && audioSeconds / Math.max(waitSeconds, 0.05) < 30 / 5;
}

export function nextLesson(lessons: Lessons): LessonWay | null {
  return !lessons.hold ? "hold" : !lessons.tap ? "tap" : null;
}

export class TryLessons {
  private current: LessonState = {
    take: null,
    phase: "idle",
    waiting: false,
    keysDown: false,
    result: { kind: "none" },
    slowWait: null,
    fives: 0,
  };
  private locked = false;
  private waitingSince = 0;
  private holdTimer: unknown = null;
  private watchTimer: unknown = null;
  private resultTimer: unknown = null;
  private deferred: { timer: unknown; apply: () => void } | null = null;
  private listeners = new Set<() => void>();

  constructor(private readonly deps: LessonDeps) {}

  get state(): LessonState {
    return this.current;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private update(change: Partial<LessonState>): void {
    this.current = { ...this.current, ...change };
    for (const listener of [...this.listeners]) listener();
  }

  private clear(timer: unknown): null {
    if (timer !== null) this.deps.clearTimeout(timer);
    return null;
  }

  private applyDeferredNow(): void {
    const deferred = this.deferred;
    if (!deferred) return;
    this.deferred = null;
    this.deps.clearTimeout(deferred.timer);
    deferred.apply();
  }

  onRecording(phase: RecordingPhase): void {
    switch (phase) {
      case "started":
        this.applyDeferredNow();
        this.resultTimer = this.clear(this.resultTimer);
        this.holdTimer = this.clear(this.holdTimer);
        this.locked = false;
        this.update({ keysDown: true, phase: "listening" });
        this.holdTimer = this.deps.setTimeout(() => {
          this.holdTimer = null;
          if (!this.locked) this.update({ take: "hold" });
        }, this.deps.holdThresholdMs() + HOLD_MARGIN_MS);
        break;
      case "locked":
        this.locked = true;
        this.holdTimer = this.clear(this.holdTimer);
        this.update({ keysDown: false, take: "tap" });
        break;
      case "cancelled":
        this.holdTimer = this.clear(this.holdTimer);
        this.watchTimer = this.clear(this.watchTimer);
        this.update({ keysDown: false, waiting: false, phase: "idle", take: null, result: { kind: "none" } });
        break;
      case "stopped":
        this.holdTimer = this.clear(this.holdTimer);
        this.watchTimer = this.clear(this.watchTimer);
        this.update({ keysDown: false, phase: "typing" });
        this.watchTimer = this.deps.setTimeout(() => {
          this.watchTimer = null;
          this.waitingSince = this.deps.now();
          this.update({ waiting: true });
        }, WATCH_DELAY_MS);
        break;
    }
  }

  onComplete(event: TranscriptionCompleteEvent): void {
    this.watchTimer = this.clear(this.watchTimer);
    const way: LessonWay = this.current.take ?? (this.locked ? "tap" : "hold");
    const focused = this.deps.noteFocused();
    const apply = () => this.apply(event, way, focused);
    const shownFor = this.deps.now() - this.waitingSince;
    if (!this.current.waiting || shownFor >= WATCH_MIN_MS) {
      apply();
      return;
    }
    this.applyDeferredNow();
    const timer = this.deps.setTimeout(() => {
      this.deferred = null;
      apply();
    }, WATCH_MIN_MS - shownFor);
    this.deferred = { timer, apply };
  }

  private showFor(result: TryResult, ms: number): void {
    this.resultTimer = this.clear(this.resultTimer);
    this.update({ result });
    this.resultTimer = this.deps.setTimeout(() => {
      this.resultTimer = null;
      this.update({ result: { kind: "none" } });
    }, ms);
  }

  private apply(event: TranscriptionCompleteEvent, way: LessonWay, focused: boolean): void {
    this.update({ waiting: false, phase: "idle", take: null });
    switch (event.outcome) {
      case "failed":
        this.update({ result: { kind: "none" } });
        return;
      case "silent":
        this.update({ result: { kind: "silent" } });
        this.deps.refreshMicrophones();
        return;
      case "empty":
        this.showFor({ kind: "noWords" }, NO_WORDS_MS);
        return;
      case "typed":
        break;
    }
    if (!focused) {
      this.update({ result: { kind: "nothingTyped" } });
      return;
    }
    const before = this.deps.lessons();
    const passedBefore = before[way];
    if (!passedBefore) this.deps.passLesson(way);
    if (isSlow(event.audio_seconds, event.wait_seconds)) this.update({ slowWait: event.wait_seconds });
    if (passedBefore) this.update({ result: { kind: "none" } });
    else if (nextLesson({ ...before, [way]: true }) === null) this.update({ result: { kind: "finale" } });
    else {
      this.update({ fives: this.current.fives + 1 });
      this.showFor({ kind: "done", way }, DONE_MS);
    }
  }

  /** The note (or the window, with the note focused) got the focus back. */
  onNoteFocus(): void {
    if (this.current.result.kind === "nothingTyped") this.update({ result: { kind: "none" } });
  }

  clearResult(): void {
    this.resultTimer = this.clear(this.resultTimer);
    this.update({ result: { kind: "none" } });
  }

  /** One more slap of the mascot. */
  slap(): void {
    this.update({ fives: this.current.fives + 1 });
  }

  dispose(): void {
    this.holdTimer = this.clear(this.holdTimer);
    this.watchTimer = this.clear(this.watchTimer);
    this.resultTimer = this.clear(this.resultTimer);
    if (this.deferred) this.deps.clearTimeout(this.deferred.timer);
    this.deferred = null;
    this.listeners.clear();
  }
}
