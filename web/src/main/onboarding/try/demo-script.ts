// The demo's animation as data: the timed steps of a hold run and a tap run,
// what each step does to the drawing, and the heights of the drawn pill's bars.
import type { DemoMode } from "./samples";

export type DemoStepName = "reset" | "point" | "click" | "press" | "lift" | "release" | "land";

export interface DemoScript {
  steps: [number, DemoStepName][];
  length: number;
  still: number;
}

export const DEMO_SCRIPTS: Record<DemoMode, DemoScript> = {
  hold: {
    steps: [
      [0, "reset"],
      [300, "point"],
      [1200, "click"],
      [2400, "press"],
      [4400, "release"],
      [5200, "land"],
    ],
    length: 7200,
    still: 3400,
  },
  tap: {
    steps: [
      [0, "reset"],
      [300, "point"],
      [1200, "click"],
      [2400, "press"],
      [2580, "lift"],
      [5400, "press"],
      [5580, "release"],
      [6180, "land"],
    ],
    length: 8180,
    still: 4000,
  },
};

export interface DemoText {
  value: string;
  language: string;
  landed: boolean;
  key: number;
}

export interface DemoState {
  mode: DemoMode;
  phrase: 0 | 1 | 2;
  pointer: "rest" | "field" | "gone";
  clicks: number;
  focused: boolean;
  keyDown: boolean;
  pill: "hidden" | "rec" | "work";
  text: DemoText;
}

export function initialDemoState(mode: DemoMode): DemoState {
  return {
    mode,
    phrase: 0,
    pointer: "rest",
    clicks: 0,
    focused: false,
    keyDown: false,
    pill: "hidden",
    text: { value: "", language: "en", landed: false, key: 0 },
  };
}

export function applyDemoStep(
  state: DemoState,
  step: DemoStepName,
  context: { mode: DemoMode; animating: boolean; sample: () => { value: string; language: string } },
): DemoState {
  switch (step) {
    case "reset":
      return { ...initialDemoState(context.mode), clicks: state.clicks, text: { ...state.text, value: "", landed: false } };
    case "point":
      return { ...state, pointer: "field" };
    case "click":
      return { ...state, pointer: "field", focused: true, clicks: context.animating ? state.clicks + 1 : state.clicks };
    case "press":
      return {
        ...state,
        keyDown: true,
        pointer: context.animating ? "gone" : "field",
        pill: state.pill === "hidden" ? "rec" : state.pill,
        phrase: 1,
      };
    case "lift":
      return { ...state, keyDown: false };
    case "release":
      return { ...state, keyDown: false, pill: "work", phrase: 2 };
    case "land": {
      const sample = context.sample();
      return { ...state, pill: "hidden", text: { ...sample, landed: context.animating, key: state.text.key + 1 } };
    }
  }
}

/** The state a still frame of a run shows: every step up to the still-frame time, without animation. */
export function stillFrame(from: DemoState, mode: DemoMode, sample: () => { value: string; language: string }): DemoState {
  const script = DEMO_SCRIPTS[mode];
  let state = from;
  for (const [at, step] of script.steps) if (at <= script.still) state = applyDemoStep(state, step, { mode, animating: false, sample });
  return state;
}

export const STILL_BARS = [5, 9, 14, 18, 12, 16, 10, 7, 4];
export const QUIET_BARS = STILL_BARS.map(() => 3);

/** The nine bar heights, in pixels, at `t` seconds into a recording. */
export function barHeights(t: number, random: () => number = Math.random): number[] {
  const p = Math.max(0, 0.5 * Math.sin(9.1 * t) + 0.35 * Math.sin(3.7 * t + 1) + 0.35 * (random() - 0.3));
  const h = Math.min(1, 0.12 + 0.95 * p);
  return Array.from({ length: 9 }, (_, i) =>
    Math.max(3, h * (0.35 + 0.65 * Math.sin((Math.PI * (i + 0.5)) / 9)) * (0.65 + 0.35 * random()) * 18),
  );
}
