// The demo's data: which sentence lands for each run, what a still frame
// shows, and the drawn pill's bar heights.
import { describe, expect, it } from "vitest";
import { barHeights, DEMO_SCRIPTS, initialDemoState, stillFrame, STILL_BARS } from "../../src/main/onboarding/try/demo-script";
import { demoSample, splitSentences } from "../../src/main/onboarding/try/samples";

describe("sample text", () => {
  it.each([
    ["hold", ["fr"], "zh-Hans", "Est-ce qu'on peut décaler la revue de design de demain à quinze heures ?", "fr"],
    // Only one language: the tap run takes its second sentence.
    ["tap", ["fr"], "zh-Hans", "J'aimerais un peu plus de temps pour finir les maquettes.", "fr"],
    ["tap", ["de", "ja"], "zh-Hans", "モックアップを仕上げる時間がもう少し欲しいです。", "ja"],
    ["hold", ["yue"], "zh-HK", "聽日嘅設計評審可唔可以改到三點？", "yue"],
    ["tap", ["en", "zh"], "zh-Hant", "我想多留點時間把樣稿做完。", "zh"],
    ["hold", [], "zh-Hans", "Yes! Running ten minutes late, save me a seat.", "en"],
    // A language without a sample shows the mode's English line.
    ["hold", ["fi"], "zh-Hans", "Yes! Running ten minutes late, save me a seat.", "en"],
  ] as const)("%s with %j (%s)", (mode, languages, script, value, language) => {
    expect(demoSample(mode, [...languages], script)).toEqual({ value, language });
  });

  it("splits after each sentence end and drops the spaces after it", () => {
    expect(splitSentences("Eins. Zwei!  Drei？四。")).toEqual(["Eins.", "Zwei!", "Drei？", "四。"]);
  });
});

describe("still frames", () => {
  const sample = () => ({ value: "landed", language: "en" });
  it.each([
    ["hold", { keyDown: true, pill: "rec", phrase: 1, pointer: "field", focused: true, clicks: 0 }],
    ["tap", { keyDown: false, pill: "rec", phrase: 1, pointer: "field", focused: true, clicks: 0 }],
  ] as const)("%s: every step up to the still time, without the animation's ripples", (mode, expected) => {
    const frame = stillFrame(initialDemoState(mode), mode, sample);
    expect(frame).toMatchObject({ mode, ...expected });
    expect(frame.text.value).toBe("");
  });

  it("the runs end after their last step", () => {
    for (const script of Object.values(DEMO_SCRIPTS)) expect(script.length).toBeGreaterThan(script.steps[script.steps.length - 1][0]);
  });
});

describe("pill bars", () => {
  it("are between 3 and 18 px, tallest in the middle for a fixed loudness", () => {
    const bars = barHeights(0.3, () => 1);
    expect(bars).toHaveLength(9);
    for (const h of bars) expect(h).toBeGreaterThanOrEqual(3);
    for (const h of bars) expect(h).toBeLessThanOrEqual(18);
    expect(Math.max(...bars)).toBe(bars[4]);
    // Quiet moments keep the outer bars at the 3 px floor.
    const quiet = barHeights(0, () => 0);
    expect(quiet[0]).toBe(3);
    expect(quiet[4]).toBeCloseTo(3.51, 1);
    expect(STILL_BARS).toEqual([5, 9, 14, 18, 12, 16, 10, 7, 4]);
  });
});
