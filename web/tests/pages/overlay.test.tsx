// @vitest-environment happy-dom
// The recording overlay driven by the core's events, on a fake event channel
// and fake timers.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { OverlayPage, type OverlayDeps } from "../../src/overlay/OverlayPage";
import { barHeight, formatElapsed, pillWidth, smoothLevels } from "../../src/overlay/meter";
import { FakeEvents } from "./fake-events";
import { advance, click, render, type Rendered } from "./render";

const ENGLISH = {
  "overlay.transcribing": "Transcribing...",
  "overlay.processing": "Processing...",
  "overlay.loadingModel": "Loading model...",
} as const;
const NOTICES: Record<string, { title: string; explanation: string | null }> = {
  MicrophoneSilent: {
    title: "Microphone Is Silent",
    explanation: "Your microphone sent only silence. Check that it isn't muted, or choose a different microphone in Settings.",
  },
  TranscriptionFailed: { title: "Transcription Failed", explanation: null },
};

function setup(position: string | Error = "bottom") {
  const events = new FakeEvents();
  const calls: string[] = [];
  const deps: OverlayDeps = {
    listen: events.listen,
    getAppSettings: async () => {
      calls.push("get_app_settings");
      if (position instanceof Error) return { status: "error", error: position.message };
      return { status: "ok", data: { overlay_position: position } };
    },
    cancelOperation: async () => calls.push("cancel_operation"),
    dismissOverlayNotice: async () => calls.push("dismiss_overlay_notice"),
    syncLanguage: async () => void calls.push("sync_language"),
    applyTheme: (theme) => calls.push(`theme ${theme}`),
    useTexts: () => ({ t: (key) => ENGLISH[key], notice: (code) => NOTICES[code] ?? null, direction: "ltr" }),
    NoticeIcon: ({ className }) => <svg className={className} data-testid="notice-icon" />,
  };
  return { events, calls, deps };
}

let page: Rendered | null = null;
beforeEach(() => vi.useFakeTimers());
afterEach(async () => {
  await page?.unmount();
  page = null;
  vi.useRealTimers();
});

async function open(position?: string | Error) {
  const s = setup(position);
  page = await render(<OverlayPage deps={s.deps} />);
  return { ...s, container: page.container };
}

const bars = (c: HTMLElement) => [...c.querySelectorAll<HTMLElement>(".swave > i")].map((b) => b.style.height);
const card = (c: HTMLElement) => c.querySelector<HTMLElement>(".scard");

describe("meter numbers", () => {
  test.each([
    [0, 3],
    [1, 18],
    [4, 18],
    [-0.5, 3],
    [Number.NaN, 3],
    [0.5, 3 + Math.pow(0.5, 0.7) * 15],
  ])("a level of %s draws a bar of %s px", (level, px) => {
    expect(barHeight(level)).toBeCloseTo(px, 6);
  });

  test.each([
    [7, "0:07"],
    [65, "1:05"],
    [125, "2:05"],
    [3660, "61:00"],
  ])("%s seconds read %s", (s, text) => expect(formatElapsed(s)).toBe(text));

  test("a short or missing level array decays the bins it lacks towards 0", () => {
    const full = new Array(16).fill(1);
    expect(smoothLevels(full, [1, 1])).toEqual([1, 1, ...new Array(14).fill(0.7)]);
    expect(smoothLevels(full, null)).toEqual(new Array(16).fill(0.7));
    expect(smoothLevels(full, [1, "loud", null, Number.POSITIVE_INFINITY])).toEqual([1, ...new Array(15).fill(0.7)]);
  });

  test("the notice pill is the title's width raised to a whole pixel plus 49", () => {
    expect(pillWidth(100)).toBe(149);
    expect(pillWidth(100.2)).toBe(150);
  });
});

describe("recording", () => {
  test("the meter arms until the microphone is ready, then follows the levels", async () => {
    const { events, container } = await open();
    await events.send("show-overlay", "recording");
    expect(card(container)?.className).toContain("compact");
    await events.send("mic-level", new Array(16).fill(1));
    expect(container.querySelector(".swave")?.classList.contains("arming")).toBe(true);
    expect(container.querySelector(".sdot")?.classList.contains("arming")).toBe(true);

    await events.send("recording-ready");
    expect(container.querySelector(".sdot")?.className).toBe("sdot ready");
    for (let i = 0; i < 60; i++) await events.send("mic-level", new Array(16).fill(1));
    expect(bars(container)).toEqual(new Array(9).fill("18px"));
    for (let i = 0; i < 80; i++) await events.send("mic-level", []);
    expect(bars(container)).toEqual(new Array(9).fill("3px"));
  });

  test("a new recording starts the meter from silence and unready", async () => {
    const { events, container } = await open();
    await events.send("show-overlay", "recording");
    await events.send("recording-ready");
    await events.send("mic-level", new Array(16).fill(1));
    await events.send("show-overlay", "recording");
    expect(bars(container)).toEqual(new Array(9).fill("3px"));
    expect(container.querySelector(".swave")?.classList.contains("arming")).toBe(true);
  });

  test("cancel calls cancel_operation once and nothing else", async () => {
    const { events, calls, container } = await open();
    await events.send("show-overlay", "recording");
    calls.length = 0;
    await click(container.querySelector('button[aria-label="cancel"]'));
    expect(calls).toEqual(["cancel_operation"]);
  });

  test.each([
    ["transcribing", null, "Transcribing..."],
    ["transcribing", "loading_started", "Loading model..."],
    ["processing", "loading_started", "Processing..."],
  ])("the compact %s card with model event %s reads %s", async (state, modelEvent, label) => {
    const { events, container } = await open();
    if (modelEvent) await events.send("model-state-changed", { event_type: modelEvent, model_id: "m" });
    await events.send("show-overlay", state);
    expect(card(container)?.className).toBe("scard compact cworking");
    expect(container.querySelector(".swork-label")?.textContent).toBe(label);
    expect(container.querySelector('button[aria-label="cancel"]')).not.toBeNull();
  });

  test("hiding removes the card at once when no notice is held", async () => {
    const { events, container } = await open();
    await events.send("show-overlay", "recording");
    await events.send("hide-overlay");
    expect(container.innerHTML).toBe("");
  });
});

describe("position", () => {
  test("the setting puts the card at the top; a failed read keeps the last position", async () => {
    const s = setup("top");
    let failing = false;
    const deps: OverlayDeps = {
      ...s.deps,
      getAppSettings: async () => (failing ? Promise.reject(new Error("gone")) : s.deps.getAppSettings()),
    };
    page = await render(<OverlayPage deps={deps} />);
    await s.events.send("show-overlay", "recording");
    expect(page.container.querySelector(".ov-stage")?.classList.contains("top")).toBe(true);
    failing = true;
    await s.events.send("show-overlay", "transcribing");
    expect(page.container.querySelector(".ov-stage")?.classList.contains("top")).toBe(true);
  });

  test("every show syncs the language before reading the settings", async () => {
    const { events, calls } = await open();
    await events.send("show-overlay", "recording");
    expect(calls).toEqual(["sync_language", "get_app_settings"]);
  });
});

describe("notices", () => {
  test("a notice shown after its event is the pill; a click dismisses it once", async () => {
    const { events, calls, container } = await open();
    await events.send("overlay-notice", { code: "MicrophoneSilent", level: "warning", source: "dictation", detail: null });
    await events.send("show-overlay", "notice");
    expect(container.querySelector(".nlabel")?.textContent).toBe("Microphone Is Silent");
    expect(card(container)?.className).toBe("scard compact cnotice level-warning");
    // No control row: the notice row takes the card.
    expect(container.querySelector('button[aria-label="cancel"]')).toBeNull();
    expect(card(container)?.style.width).toBe("49px"); // no layout here: an empty title measures 0
    calls.length = 0;
    await click(card(container));
    expect(calls).toEqual(["dismiss_overlay_notice"]);
  });

  test("a show of recording drops the notice, and a click then dismisses nothing", async () => {
    const { events, calls, container } = await open();
    await events.send("overlay-notice", { code: "MicrophoneSilent", level: "error", source: "dictation", detail: null });
    await events.send("show-overlay", "notice");
    await events.send("show-overlay", "recording");
    expect(container.querySelector(".nlabel")).toBeNull();
    calls.length = 0;
    await click(card(container));
    expect(calls).toEqual([]);
  });

  test("a notice that comes within 300 ms after a hide survives the clear", async () => {
    const { events, container } = await open();
    await events.send("overlay-notice", { code: "MicrophoneSilent", level: "error", source: "dictation", detail: null });
    await events.send("show-overlay", "notice");
    await events.send("hide-overlay");
    // Held while it fades out.
    expect(container.querySelector(".ov-stage")?.className).toBe("ov-stage ov-fade");
    await advance(200, vi);
    await events.send("overlay-notice", { code: "TranscriptionFailed", level: "error", source: "dictation", detail: "boom" });
    await advance(1000, vi);
    expect(container.querySelector(".nlabel")?.textContent).toBe("Transcription Failed");
  });

  test("without a new notice the hide clears the held one after 300 ms", async () => {
    const { events, container } = await open();
    await events.send("overlay-notice", { code: "MicrophoneSilent", level: "error", source: "dictation", detail: null });
    await events.send("show-overlay", "notice");
    await events.send("hide-overlay");
    await advance(299, vi);
    expect(container.querySelector(".nlabel")).not.toBeNull();
    await advance(1, vi);
    expect(container.innerHTML).toBe("");
  });

  test.each([
    ["an unknown code with a detail shows the detail", { code: "SomethingNew", detail: "disk full" }, "disk full"],
    ["an unknown code without a detail shows the code", { code: "SomethingNew", detail: null }, "SomethingNew"],
  ])("%s", async (_, notice, title) => {
    const { events, container } = await open();
    await events.send("overlay-notice", { level: "error", source: "dictation", ...notice });
    await events.send("show-overlay", "notice");
    expect(container.querySelector(".nlabel")?.textContent).toBe(title);
  });

  test("a stored notice is ignored in the other states", async () => {
    const { events, container } = await open();
    await events.send("show-overlay", "transcribing");
    await events.send("overlay-notice", { code: "MicrophoneSilent", level: "error", source: "dictation", detail: null });
    expect(container.querySelector(".nlabel")).toBeNull();
    expect(container.querySelector(".swork-label")?.textContent).toBe("Transcribing...");
  });
});

describe("live card", () => {
  async function streaming() {
    const s = await open();
    await s.events.send("show-overlay", "streaming");
    return s;
  }

  test("the timer waits for the microphone and reads 2:05 after 125 s of an open card", async () => {
    const { events, container } = await streaming();
    await events.send("stream-text-event", { committed: "hello", tentative: "wor" });
    await advance(5000, vi);
    expect(container.querySelector(".stimer")?.textContent).toBe("0:00");
    await events.send("recording-ready");
    await advance(125_000, vi);
    expect(container.querySelector(".stimer")?.textContent).toBe("2:05");
    expect(container.querySelector(".stext-cap p")?.textContent).toBe("hello wor");
    expect(container.querySelector(".scaret")).not.toBeNull();
  });

  test("the card opens with text and shows the working row while working", async () => {
    const { events, container } = await streaming();
    expect(card(container)?.className).toBe("scard");
    expect(container.querySelector(".stimer")).toBeNull();
    await events.send("stream-phase-event", { phase: "working", kind: "polishing" });
    expect(card(container)?.className).toBe("scard working");
    expect(container.querySelector(".swork-label")?.textContent).toBe("Processing...");
    // A phase without kind keeps the last kind.
    await events.send("stream-phase-event", { phase: "working" });
    expect(container.querySelector(".swork-label")?.textContent).toBe("Processing...");
    await events.send("stream-text-event", { committed: "done", tentative: "" });
    expect(card(container)?.className).toBe("scard open");
    expect(container.querySelector(".scaret")).toBeNull();
  });

  test("a model load of 2 s opens the card with its line, and the card stays open afterwards", async () => {
    const { events, container } = await streaming();
    await events.send("model-state-changed", { event_type: "loading_started" });
    await advance(1999, vi);
    expect(card(container)?.className).toBe("scard");
    await advance(1, vi);
    expect(card(container)?.className).toBe("scard open");
    expect(container.querySelector(".sloading")?.textContent).toBe("Loading model...");
    await events.send("model-state-changed", { event_type: "loading_completed" });
    expect(container.querySelector(".sloading")).toBeNull();
    expect(card(container)?.className).toBe("scard open");
    await events.send("stream-phase-event", { phase: "working", kind: "transcribing" });
    expect(card(container)?.className).toBe("scard working");
  });

  test("a live notice without text shows its explanation, else its detail, else a closed pill", async () => {
    const { events, container } = await streaming();
    await events.send("overlay-notice", { code: "MicrophoneSilent", level: "warning", source: "dictation", detail: null });
    await events.send("show-overlay", "live_notice");
    expect(card(container)?.className).toBe("scard open cnotice level-warning");
    expect(container.querySelector(".ndetail")?.textContent).toContain("Your microphone sent only silence");

    await events.send("overlay-notice", { code: "TranscriptionFailed", level: "error", source: "dictation", detail: "engine crashed" });
    expect(container.querySelector(".ndetail")?.textContent).toBe("engine crashed");

    await events.send("overlay-notice", { code: "TranscriptionFailed", level: "error", source: "dictation", detail: null });
    expect(card(container)?.className).toBe("scard cnotice level-error");
    expect(card(container)?.style.width).toBe("49px");
  });

  test("a new live take rebuilds the card and starts the count again", async () => {
    const { events, container } = await streaming();
    await events.send("recording-ready");
    await events.send("stream-text-event", { committed: "one", tentative: "" });
    await advance(3000, vi);
    const first = card(container);
    await events.send("show-overlay", "streaming");
    expect(card(container)).not.toBe(first);
    expect(card(container)?.className).toBe("scard");
    await events.send("recording-ready");
    await events.send("stream-text-event", { committed: "two", tentative: "" });
    expect(container.querySelector(".stimer")?.textContent).toBe("0:00");
  });

  test("on hide the live card leaves instead of vanishing while a live notice is held", async () => {
    const { events, container } = await streaming();
    await events.send("overlay-notice", { code: "MicrophoneSilent", level: "error", source: "dictation", detail: null });
    await events.send("show-overlay", "live_notice");
    await events.send("hide-overlay");
    expect(card(container)?.classList.contains("leaving")).toBe(true);
  });
});

test("a theme-changed event applies its theme", async () => {
  const { events, calls } = await open();
  await events.send("theme-changed", "dark");
  expect(calls).toContain("theme dark");
});

test("leaving the page removes every listener", async () => {
  const { events } = await open();
  await advance(0, vi);
  expect(events.listening("show-overlay")).toBe(1);
  await page!.unmount();
  page = null;
  expect(events.listening("show-overlay")).toBe(0);
});
