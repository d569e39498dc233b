// The try step's coach logic on a fake clock: how a dictation is told apart
// (hold or tap), when a result shows after the watch prompt, and what each
// outcome leaves for the coach to say.
import { describe, expect, it } from "vitest";
import { isSlow, TryLessons, type LessonDeps } from "../../src/main/onboarding/try/lessons";
import type { Lessons } from "../../src/main/onboarding/try/progress";
import type { TranscriptionCompleteEvent } from "../../src/bindings";

class Clock {
  now = 0;
  private timers = new Map<number, { at: number; run: () => void }>();
  private next = 1;
  setTimeout = (run: () => void, ms: number) => {
    const id = this.next++;
    this.timers.set(id, { at: this.now + ms, run });
    return id;
  };
  clearTimeout = (id: unknown) => void this.timers.delete(id as number);
  advance(ms: number) {
    const end = this.now + ms;
    for (;;) {
      const due = [...this.timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      this.timers.delete(due[0]);
      this.now = due[1].at;
      due[1].run();
    }
    this.now = end;
  }
  pending() {
    return this.timers.size;
  }
}

function coach(start: Partial<Lessons> = {}, threshold = 300) {
  const clock = new Clock();
  const passed: Lessons = { hold: false, tap: false, ...start };
  const world = { focused: true, refreshed: 0 };
  const deps: LessonDeps = {
    holdThresholdMs: () => threshold,
    lessons: () => ({ ...passed }),
    passLesson: (way) => void (passed[way] = true),
    noteFocused: () => world.focused,
    refreshMicrophones: () => void world.refreshed++,
    now: () => clock.now,
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clearTimeout,
  };
  return { lessons: new TryLessons(deps), clock, passed, world };
}

const typed = (audio = 2, wait = 0.5): TranscriptionCompleteEvent => ({ outcome: "typed", audio_seconds: audio, wait_seconds: wait });

describe("how the dictation is made", () => {
  it("names a hold only after the threshold plus 150 ms, while the keys are still down", () => {
    const { lessons, clock } = coach({}, 300);
    lessons.onRecording("started");
    expect(lessons.state).toMatchObject({ phase: "listening", keysDown: true, take: null });
    clock.advance(449);
    expect(lessons.state.take).toBeNull();
    clock.advance(1);
    expect(lessons.state).toMatchObject({ take: "hold", keysDown: true });
  });

  it("a quick tap that locks is a tap, and the hold timer never fires", () => {
    const { lessons, clock } = coach();
    lessons.onRecording("started");
    clock.advance(120);
    lessons.onRecording("locked");
    expect(lessons.state).toMatchObject({ take: "tap", keysDown: false });
    clock.advance(1000);
    expect(lessons.state.take).toBe("tap");
  });

  it("a cancel returns to idle from any phase and drops a pending watch prompt", () => {
    const { lessons, clock } = coach();
    lessons.onRecording("started");
    lessons.onRecording("stopped");
    lessons.onRecording("cancelled");
    clock.advance(1000);
    expect(lessons.state).toMatchObject({ phase: "idle", take: null, waiting: false, keysDown: false, result: { kind: "none" } });
    expect(clock.pending()).toBe(0);
  });
});

describe("the watch prompt", () => {
  it("comes up 400 ms after the recording stops", () => {
    const { lessons, clock } = coach();
    lessons.onRecording("started");
    lessons.onRecording("stopped");
    expect(lessons.state).toMatchObject({ phase: "typing", waiting: false });
    clock.advance(400);
    expect(lessons.state.waiting).toBe(true);
  });

  it("a result 100 ms after the prompt came up shows 400 ms later, not at once", () => {
    const { lessons, clock } = coach();
    lessons.onRecording("started");
    clock.advance(500);
    lessons.onRecording("stopped");
    clock.advance(400 + 100);
    lessons.onComplete(typed());
    expect(lessons.state).toMatchObject({ waiting: true, result: { kind: "none" } });
    clock.advance(399);
    expect(lessons.state.waiting).toBe(true);
    clock.advance(1);
    expect(lessons.state).toMatchObject({ waiting: false, phase: "idle", result: { kind: "done", way: "hold" } });
  });

  it("a result before the prompt came up shows at once and cancels the prompt", () => {
    const { lessons, clock } = coach();
    lessons.onRecording("started");
    lessons.onRecording("locked");
    lessons.onRecording("stopped");
    clock.advance(200);
    lessons.onComplete(typed());
    expect(lessons.state.result).toEqual({ kind: "done", way: "tap" });
    clock.advance(400);
    expect(lessons.state.waiting).toBe(false);
  });

  it("a new recording applies a held-back result at once", () => {
    const { lessons, clock, passed } = coach();
    lessons.onRecording("started");
    clock.advance(500);
    lessons.onRecording("stopped");
    clock.advance(450);
    lessons.onComplete(typed());
    lessons.onRecording("started");
    expect(passed.hold).toBe(true);
    expect(lessons.state).toMatchObject({ phase: "listening", waiting: false, result: { kind: "done", way: "hold" } });
  });
});

describe("results", () => {
  it.each([
    ["failed", { kind: "none" }],
    ["silent", { kind: "silent" }],
    ["empty", { kind: "noWords" }],
  ] as const)("%s gives %o and passes no lesson", (outcome, result) => {
    const { lessons, passed } = coach();
    lessons.onRecording("started");
    lessons.onRecording("stopped");
    lessons.onComplete({ outcome, audio_seconds: 1, wait_seconds: 1 });
    expect(lessons.state.result).toEqual(result);
    expect(passed).toEqual({ hold: false, tap: false });
  });

  it("an empty dictation's message lasts 5 s; a silent one refreshes the microphones", () => {
    const { lessons, clock, world } = coach();
    lessons.onComplete({ outcome: "empty", audio_seconds: 1, wait_seconds: 1 });
    clock.advance(4999);
    expect(lessons.state.result.kind).toBe("noWords");
    clock.advance(1);
    expect(lessons.state.result.kind).toBe("none");
    lessons.onComplete({ outcome: "silent", audio_seconds: 1, wait_seconds: 1 });
    expect(world.refreshed).toBe(1);
  });

  it("text typed while the note had no focus is 'nothing landed' until the note is focused again", () => {
    const { lessons, world, passed } = coach();
    world.focused = false;
    lessons.onComplete(typed());
    expect(lessons.state.result.kind).toBe("nothingTyped");
    expect(passed.hold).toBe(false);
    lessons.onNoteFocus();
    expect(lessons.state.result.kind).toBe("none");
  });

  it("the focus counts as it was when the text came, not when it shows", () => {
    const { lessons, clock, world } = coach();
    lessons.onRecording("started");
    lessons.onRecording("stopped");
    clock.advance(450);
    world.focused = false;
    lessons.onComplete(typed());
    world.focused = true;
    clock.advance(500);
    expect(lessons.state.result.kind).toBe("nothingTyped");
  });

  it("the first lesson passed is a high five shown for 2 s; the second is the finale", () => {
    const { lessons, clock, passed } = coach();
    lessons.onRecording("started");
    clock.advance(500);
    lessons.onComplete(typed());
    expect(passed).toEqual({ hold: true, tap: false });
    expect(lessons.state).toMatchObject({ result: { kind: "done", way: "hold" }, fives: 1 });
    clock.advance(2000);
    expect(lessons.state.result.kind).toBe("none");

    lessons.onRecording("started");
    lessons.onRecording("locked");
    lessons.onComplete(typed());
    expect(passed).toEqual({ hold: true, tap: true });
    expect(lessons.state).toMatchObject({ result: { kind: "finale" }, fives: 1 });
  });

  it("passing a lesson again shows nothing new but still sets the slow line", () => {
    const { lessons, clock } = coach({ hold: true });
    lessons.onRecording("started");
    clock.advance(500);
    lessons.onComplete(typed(8, 2));
    expect(lessons.state).toMatchObject({ result: { kind: "none" }, slowWait: 2, fives: 0 });
  });
});

describe("a slow dictation", () => {
  it.each([
    [5, 1, true], // 5 s of audio per second of waiting
    [5, 0.8, false], // 6.25 times faster than the wait is fast enough
    [4.9, 10, false], // too short to judge
    [30, 0, false], // no wait at all counts as 0.05 s
    [12, 2.5, true],
  ])("%s s of audio after %s s of waiting: %s", (audio, wait, slow) => {
    expect(isSlow(audio, wait)).toBe(slow);
  });
});
