// @vitest-environment happy-dom
// The translation popup on a fake event channel: job ordering, the texts of
// each card, copying, closing, the ready signal and the demo feed.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { DEMO_SAMPLES, STALE_TEXT } from "../../src/korva/popup/demo";
import { languageDisplayName } from "../../src/korva/popup/language-name";
import { PopupPage, POPUP_EVENTS, type PopupDeps } from "../../src/korva/popup/PopupPage";
import type { PopupState } from "../../src/korva/popup/state";
import { originLine } from "../../src/korva/popup/texts";
import { FakeEvents } from "./fake-events";
import { advance, click, render, type Rendered } from "./render";

const state = (over: Partial<PopupState> = {}): PopupState => ({
  job: 1,
  source_lang: "es",
  target_lang: "en",
  text: "",
  done: false,
  error: null,
  kind: "read",
  message_count: 0,
  contact: null,
  ...over,
});

function setup(over: Partial<PopupDeps> = {}, language = "en") {
  const events = new FakeEvents();
  const clipboard: string[] = [];
  const deps: PopupDeps = {
    inShell: true,
    demo: false,
    listen: events.listen,
    emit: events.emit,
    applyTheme: () => undefined,
    useLanguage: () => language,
    writeClipboard: async (t) => void clipboard.push(t),
    Mark: () => <svg data-testid="mark" />,
    ...over,
  };
  return { events, deps, clipboard };
}

let page: Rendered | null = null;
beforeEach(() => vi.useFakeTimers());
afterEach(async () => {
  await page?.unmount();
  page = null;
  vi.useRealTimers();
});

async function open(over: Partial<PopupDeps> = {}, language = "en") {
  const s = setup(over, language);
  page = await render(<PopupPage deps={s.deps} />);
  await advance(0, vi);
  return { ...s, container: page.container };
}

const q = (c: HTMLElement, sel: string) => c.querySelector<HTMLElement>(sel);
const texts = (c: HTMLElement, sel: string) => [...c.querySelectorAll(sel)].map((e) => e.textContent);

test("the ready signal goes once, after the four listeners are in place", async () => {
  const { events } = await open();
  expect(events.emitted.filter((e) => e.event === POPUP_EVENTS.ready)).toHaveLength(1);
  for (const name of [POPUP_EVENTS.state, POPUP_EVENTS.shown, POPUP_EVENTS.hidden, POPUP_EVENTS.copied]) {
    expect(events.listening(name)).toBe(1);
  }
});

test("outside the web view the page neither signals ready nor reports sizes", async () => {
  const { events } = await open({ inShell: false });
  expect(events.emitted).toEqual([]);
});

test("states of jobs 5, 5, 4, 6 leave the card on job 6, and job 4 never shows", async () => {
  const { events, container } = await open();
  const seen: string[] = [];
  for (const [job, text] of [
    [5, "five"],
    [5, "five more"],
    [4, "four"],
    [6, "six"],
  ] as const) {
    await events.send(POPUP_EVENTS.state, state({ job, text }));
    seen.push(q(container, ".korva-text")!.textContent!);
  }
  expect(seen).toEqual(["five", "five more", "five more", "six"]);
});

describe("the card", () => {
  test.each([
    ["streaming with an unknown source", { source_lang: null }, ["Detecting…", "English"]],
    ["done with an unknown source", { source_lang: null, done: true, text: "hi" }, ["English"]],
    ["failed with an unknown source", { source_lang: null, error: "x" }, ["English"]],
    ["a known source", { source_lang: "de", done: true, text: "hi" }, ["German", "English"]],
    ["a code the engine cannot name", { source_lang: "qqq", target_lang: "xx", done: true, text: "hi" }, ["QQQ", "XX"]],
  ])("pills of a read, %s", async (_, over, pills) => {
    const { events, container } = await open();
    await events.send(POPUP_EVENTS.state, state(over));
    expect(texts(container, ".korva-pill")).toEqual(pills);
  });

  test.each([
    [{ message_count: 3, contact: null }, "3 latest messages on screen"],
    [{ message_count: 1, contact: "Ana" }, "Last message from Ana"],
    [{ message_count: 2, contact: "Ana" }, "2 latest messages from Ana"],
    [{ message_count: 1, contact: null }, "Last message on screen"],
  ])("the origin line of %o reads %s", async (over, line) => {
    const { events, container } = await open();
    await events.send(POPUP_EVENTS.state, state(over));
    expect(q(container, ".korva-origin")?.textContent).toBe(line);
  });

  test("no origin line for a count of 0 or for a check", async () => {
    const { events, container } = await open();
    await events.send(POPUP_EVENTS.state, state({ message_count: 0, contact: "Ana" }));
    expect(q(container, ".korva-origin")).toBeNull();
    await events.send(POPUP_EVENTS.state, state({ job: 2, kind: "check", message_count: 3 }));
    expect(q(container, ".korva-origin")).toBeNull();
  });

  test("a check shows its title, its placeholder before the first text and its foot line, and no pills", async () => {
    const { events, container } = await open();
    await events.send(POPUP_EVENTS.state, state({ kind: "check" }));
    expect(texts(container, ".korva-pill")).toEqual(["What your message says"]);
    expect(q(container, ".korva-placeholder")?.textContent).toBe("Translating it back…");
    expect(q(container, ".korva-foot")?.textContent).toBe("Esc or keep typing to close · nothing is sent");
    expect(q(container, ".korva-card")?.dataset.kind).toBe("check");
  });

  test("an unknown kind reads as a read", async () => {
    const { events, container } = await open();
    await events.send(POPUP_EVENTS.state, { ...state(), kind: "shout" });
    expect(q(container, ".korva-card")?.dataset.kind).toBe("read");
    expect(q(container, ".korva-placeholder")?.textContent).toBe("Translating…");
  });

  test("an error shows in an alert beside the text, and the caret stops", async () => {
    const { events, container } = await open();
    await events.send(POPUP_EVENTS.state, state({ text: "Salut, alors", error: "No answer." }));
    expect(q(container, ".korva-text")?.textContent).toBe("Salut, alors");
    expect(q(container, ".korva-caret")).toBeNull();
    expect(q(container, '[role="alert"]')?.textContent).toBe("Translation failedNo answer.");
    expect(q(container, ".korva-card")?.getAttribute("aria-busy")).toBe("false");
  });

  test.each([
    ["en", "voice", "Voice message not transcribed"],
    ["fr-CA", "voice", "Message vocal non transcrit"],
    ["en", "unwritten", "Voice message not written"],
    ["fr-CA", "unwritten", "Message vocal non écrit"],
    ["en", "read", "Translation failed"],
    ["fr-CA", "read", "Traduction impossible"],
    ["en", "check", "What your message says"],
  ] as const)("in %s the error of a %s is titled %s", async (language, kind, title) => {
    const { events, container } = await open({}, language);
    await events.send(POPUP_EVENTS.state, state({ source_lang: null, done: true, error: "korva heard nothing.", kind }));
    expect(q(container, ".korva-error-title")?.textContent).toBe(title);
    expect(q(container, ".korva-card")?.dataset.kind).toBe(kind);
  });

  test("text that looks like markup stays text", async () => {
    const { events, container } = await open();
    const hostile = '<img src=x onerror="window.__owned=1"><b>bold</b>';
    await events.send(POPUP_EVENTS.state, state({ text: hostile, error: "<i>err</i>", contact: "<u>A</u>", message_count: 1 }));
    expect(q(container, ".korva-text")?.textContent).toBe(hostile);
    expect(container.querySelector("img, b, i, u")).toBeNull();
    expect(q(container, ".korva-origin")?.textContent).toBe("Last message from <u>A</u>");
  });

  test("French interface texts, and the plural rules of the language", () => {
    expect(originLine("fr", { kind: "read", message_count: 3, contact: "Ana" })).toBe("3 derniers messages de Ana");
    // In French 0 and 1 are "one"; a count of 0 has no line anyway.
    expect(originLine("fr", { kind: "read", message_count: 1, contact: null })).toBe("Dernier message à l'écran");
    expect(originLine("de", { kind: "read", message_count: 1, contact: null })).toBe("Last message on screen");
  });
});

describe("names of languages", () => {
  test.each([
    ["de", "en", "German"],
    ["de", "fr", "Allemand"],
    ["pt-BR", "en", "Brazilian Portuguese"],
    ["xx", "en", "XX"],
    ["not a code", "en", "NOT A CODE"],
    ["es", "", "Spanish"],
  ])("%s in %s reads %s", (code, ui, name) => expect(languageDisplayName(code, ui)).toBe(name));
});

describe("copying", () => {
  test("inside the web view the core copies; the status shows until 1600 ms after the last answer", async () => {
    const { events, container } = await open();
    await events.send(POPUP_EVENTS.state, state({ text: "hola", done: true }));
    await click(q(container, 'button[aria-label="Copy"]'));
    expect(events.emitted.filter((e) => e.event === POPUP_EVENTS.copy)).toEqual([
      { event: POPUP_EVENTS.copy, payload: { text: "hola" } },
    ]);
    await events.send(POPUP_EVENTS.copied, { ok: true });
    expect(q(container, ".korva-button-label")?.textContent).toBe("Copied");
    await advance(1000, vi);
    await events.send(POPUP_EVENTS.copied, { ok: true });
    await advance(1599, vi);
    expect(q(container, ".korva-button-label")?.textContent).toBe("Copied");
    await advance(1, vi);
    expect(q(container, ".korva-button-label")).toBeNull();
    await events.send(POPUP_EVENTS.copied, { ok: false });
    expect(q(container, ".korva-button-label")?.textContent).toBe("Copy failed");
    expect(q(container, 'button[aria-label="Copy"]')?.dataset.status).toBe("failed");
  });

  test("the copy button is disabled while the text is empty", async () => {
    const { events, container } = await open();
    await events.send(POPUP_EVENTS.state, state());
    expect((q(container, 'button[aria-label="Copy"]') as HTMLButtonElement).disabled).toBe(true);
  });

  test("outside the web view the page writes the clipboard itself", async () => {
    let fail = false;
    const { events, container, clipboard } = await open({
      inShell: false,
      writeClipboard: async (t) => {
        if (fail) throw new Error("denied");
        clipboard.push(t);
      },
    });
    await events.send(POPUP_EVENTS.state, state({ text: "hola" }));
    await click(q(container, 'button[aria-label="Copy"]'));
    expect(clipboard).toEqual(["hola"]);
    expect(q(container, ".korva-button-label")?.textContent).toBe("Copied");
    fail = true;
    await click(q(container, 'button[aria-label="Copy"]'));
    expect(q(container, ".korva-button-label")?.textContent).toBe("Copy failed");
  });

  test("a new job returns the status to idle", async () => {
    const { events, container } = await open();
    await events.send(POPUP_EVENTS.state, state({ text: "hola" }));
    await events.send(POPUP_EVENTS.copied, { ok: true });
    await events.send(POPUP_EVENTS.state, state({ job: 2, text: "adiós" }));
    expect(q(container, ".korva-button-label")).toBeNull();
  });
});

describe("closing", () => {
  test.each([
    ["Escape", () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }))],
    ["a focus loss", () => window.dispatchEvent(new Event("blur"))],
  ])("%s inside the web view asks the core to hide, and the card goes on popup-hidden", async (_, act) => {
    const { events, container } = await open();
    await events.send(POPUP_EVENTS.state, state({ text: "hola" }));
    act();
    expect(events.emitted.filter((e) => e.event === POPUP_EVENTS.hide)).toHaveLength(1);
    expect(q(container, ".korva-card")).not.toBeNull();
    await events.send(POPUP_EVENTS.hidden);
    expect(q(container, ".korva-card")).toBeNull();
    await events.send(POPUP_EVENTS.shown);
    expect(q(container, ".korva-card")).not.toBeNull();
  });

  test("the close button outside the web view hides the card at once", async () => {
    const { events, container } = await open({ inShell: false });
    await events.send(POPUP_EVENTS.state, state({ text: "hola" }));
    await click(q(container, 'button[aria-label="Close (Esc)"]'));
    expect(q(container, ".korva-card")).toBeNull();
    expect(events.emitted).toEqual([]);
  });
});

describe("demo feed", () => {
  test("plays every sample streamed in steps of three characters and never shows the stale job", async () => {
    const { events, container } = await open({ inShell: false, demo: true });
    expect(events.listening(POPUP_EVENTS.state)).toBe(0);
    const shownTexts = new Set<string>();
    const watch = new MutationObserver(() => {
      const t = q(container, ".korva-text")?.textContent;
      if (t) shownTexts.add(t);
    });
    watch.observe(container, { subtree: true, childList: true, characterData: true });
    // One full round of the five samples and the start of the next.
    await advance(450, vi);
    expect(q(container, ".korva-text")?.textContent).toBe([...DEMO_SAMPLES[0].text].slice(0, 3).join(""));
    for (let i = 0; i < 700; i++) await advance(35, vi);
    watch.disconnect();
    expect([...shownTexts].some((t) => t.includes(STALE_TEXT))).toBe(false);
    for (const sample of DEMO_SAMPLES) expect(shownTexts.has(sample.text)).toBe(true);
  });
});
