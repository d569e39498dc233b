// @vitest-environment happy-dom
// The language picker on a fake of the core, with the real language library: the
// rows it builds, the one answer per opening, keys, search and focus loss.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { PICKER_OPEN_EVENT, buildLanguageList, matchesLanguageQuery } from "../../src/korva/languages";
import { PickerPage, type PickerDeps, type PickerTextKey } from "../../src/korva/picker/PickerPage";
import { buildRows, type PickerContext } from "../../src/korva/picker/rows";
import { FakeEvents } from "./fake-events";
import { advance, click, render, type Rendered } from "./render";
import { act } from "react";

const TEXTS: Record<PickerTextKey, string> = {
  "picker.titleWrite": "Language of this conversation",
  "picker.titleCorrect": "Change the conversation's language",
  "picker.hintWrite": "Your message will be translated into it.",
  "picker.search": "Search a language…",
  "picker.recent": "Recent",
  "picker.all": "All languages",
  "picker.none": "No language matches “{{query}}”.",
  "picker.current": "current",
  "picker.footer": "↑↓ to move · Enter to pick · Esc to cancel",
};

const CONTEXT: PickerContext = {
  app: "Chat",
  title: "Ana",
  intent: "write",
  current: "de",
  recent: ["fr", "es", "en"],
  user_language: "en",
};

function setup(initial: unknown = null) {
  const events = new FakeEvents();
  const answers: (string | null)[] = [];
  let clock = 1000;
  let focusHandler: ((focused: boolean) => void) | null = null;
  // The window's showings the page held, and its rows when it let each go.
  const holds: { released: boolean; rows: string[] | null }[] = [];
  const deps: PickerDeps = {
    pickerContext: async () => initial,
    pickerChoose: async (language) => void answers.push(language),
    listen: events.listen,
    onWindowFocus: async (handler) => {
      focusHandler = handler;
      return () => (focusHandler = null);
    },
    applyTheme: () => undefined,
    useTexts: () => ({
      t: (key, values = {}) => TEXTS[key].replace(/\{\{(\w+)\}\}/g, (_, n: string) => values[n] ?? ""),
      language: "en",
    }),
    buildLanguageList: (language, extra) => buildLanguageList(language, extra),
    matchesLanguageQuery,
    Mark: () => <svg data-testid="mark" />,
    now: () => clock,
    holdShowing: () => {
      const hold: { released: boolean; rows: string[] | null } = { released: false, rows: null };
      holds.push(hold);
      return () => {
        if (hold.released) return;
        hold.released = true;
        hold.rows = rowsOf(document.body);
      };
    },
  };
  return {
    events,
    answers,
    holds,
    deps,
    tick: (ms: number) => (clock += ms),
    focus: async (focused: boolean) => act(async () => focusHandler?.(focused)),
  };
}

let page: Rendered | null = null;
beforeEach(() => vi.useFakeTimers());
afterEach(async () => {
  await page?.unmount();
  page = null;
  vi.useRealTimers();
});

async function open(initial: unknown = null) {
  const s = setup(initial);
  page = await render(<PickerPage deps={s.deps} />);
  await advance(0, vi);
  return { ...s, container: page.container };
}

const rowsOf = (c: HTMLElement) =>
  [...c.querySelectorAll<HTMLElement>(".korva-picker-list > *")].map((e) =>
    e.classList.contains("korva-picker-section") ? `# ${e.textContent}` : `${e.dataset.code}${e.dataset.active === "true" ? " *" : ""}`,
  );
const key = (k: string) => act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key: k, cancelable: true })));
async function type(c: HTMLElement, text: string) {
  const input = c.querySelector("input")!;
  await act(async () => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    setter.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("rows", () => {
  const entries = buildLanguageList("en", [...CONTEXT.recent, "de"]);
  const codes = (ctx: Partial<PickerContext>, query = "") =>
    buildRows(entries, { ...CONTEXT, ...ctx }, query, matchesLanguageQuery).map((r) => `${r.section}:${r.entry.code}`);

  test("the current language leads the recent rows even when not recent, each code once, never the user's own", () => {
    const rows = codes({ current: "de", recent: ["fr", "de", "es", "en"] });
    expect(rows.slice(0, 3)).toEqual(["recent:de", "recent:fr", "recent:es"]);
    expect(rows.filter((r) => r.endsWith(":de"))).toHaveLength(1);
    expect(rows).toContain("all:en");
    expect(rows).not.toContain("recent:en");
  });

  test("at most six recent rows: the current one and the first five others", () => {
    const rows = codes({ current: "de", recent: ["fr", "es", "pt", "ja", "it", "nl"] });
    expect(rows.filter((r) => r.startsWith("recent:"))).toEqual([
      "recent:de",
      "recent:fr",
      "recent:es",
      "recent:pt",
      "recent:ja",
      "recent:it",
    ]);
    expect(rows).toContain("all:nl");
  });

  test("a recent code outside the built-in languages is listed, named by the engine", () => {
    const list = buildLanguageList("en", ["sw"]);
    const rows = buildRows(list, { ...CONTEXT, current: null, recent: ["sw"] }, "", matchesLanguageQuery);
    expect(rows[0]).toEqual({ section: "recent", entry: { code: "sw", name: "Swahili", native: "Kiswahili" } });
  });

  test("a search lists only the matches, with no recent rows", () => {
    expect(codes({}, "espanol")).toEqual(["all:es"]);
    expect(codes({}, "pt")).toEqual(["all:pt-BR", "all:pt"]);
  });
});

describe("opening and answering", () => {
  test("the context of a write reads as the issue describes: title, recent rows, current mark", async () => {
    const { container } = await open(CONTEXT);
    expect(container.querySelector("h1")?.textContent).toBe("Language of this conversation");
    expect(container.querySelector(".korva-picker-where")?.textContent).toBe("Chat · Ana");
    expect(container.querySelector(".korva-picker-hint")?.textContent).toBe("Your message will be translated into it.");
    const rows = rowsOf(container);
    expect(rows.slice(0, 5)).toEqual(["# Recent", "de *", "fr", "es", "# All languages"]);
    // English is the user's own language: only among all languages.
    expect(rows.filter((r) => r.startsWith("en"))).toEqual(["en"]);
    expect(rows.indexOf("en")).toBeGreaterThan(4);
    const current = container.querySelectorAll(".korva-picker-current");
    expect(current).toHaveLength(1);
    expect(current[0].closest("button")?.dataset.code).toBe("de");
    expect(current[0].textContent).toBe("current");
  });

  test("a correction has its own title and no hint; an empty title leaves only the app", async () => {
    const { container } = await open({ ...CONTEXT, intent: "correct", title: "" });
    expect(container.querySelector("h1")?.textContent).toBe("Change the conversation's language");
    expect(container.querySelector(".korva-picker-hint")).toBeNull();
    expect(container.querySelector(".korva-picker-where")?.textContent).toBe("Chat");
  });

  test("espanol and Enter answer es once; a second Enter does nothing and the page is empty", async () => {
    const { container, answers } = await open(CONTEXT);
    await type(container, "espanol");
    expect(rowsOf(container)).toEqual(["es *"]);
    await key("Enter");
    await key("Enter");
    expect(answers).toEqual(["es"]);
    expect(container.innerHTML).toBe("<div></div>");
  });

  test("Escape answers null; a click answers its row", async () => {
    const first = await open(CONTEXT);
    await key("Escape");
    expect(first.answers).toEqual([null]);
    await first.events.send(PICKER_OPEN_EVENT, CONTEXT);
    await click(first.container.querySelector('[data-code="fr"]'));
    expect(first.answers).toEqual([null, "fr"]);
  });

  test("an opening event before any answer starts a fresh opening", async () => {
    const { container, events, answers } = await open(CONTEXT);
    await type(container, "zzz");
    expect(container.querySelector(".korva-picker-empty")?.textContent).toBe("No language matches “zzz”.");
    await events.send(PICKER_OPEN_EVENT, { ...CONTEXT, current: null, recent: [] });
    expect(container.querySelector("input")?.value).toBe("");
    // Nothing recent: no sections, the first language by name is active.
    expect(rowsOf(container).slice(0, 2)).toEqual(["ar *", "pt-BR"]);
    await key("Enter");
    expect(answers).toEqual(["ar"]);
  });

  test("letters typed before the context arrives are searched, and the same opening announced twice keeps them", async () => {
    const { container, events, answers } = await open(null);
    for (const k of ["g", "e", "r", "m", "a", "n"]) await key(k);
    await events.send(PICKER_OPEN_EVENT, CONTEXT);
    expect(container.querySelector("input")?.value).toBe("german");
    await events.send(PICKER_OPEN_EVENT, CONTEXT);
    expect(container.querySelector("input")?.value).toBe("german");
    await key("Enter");
    expect(answers).toEqual(["de"]);
  });

  test("without a context at start the page stays empty until an opening", async () => {
    const { container, events } = await open(null);
    expect(container.innerHTML).toBe("<div></div>");
    await events.send(PICKER_OPEN_EVENT, CONTEXT);
    expect(container.querySelector("h1")).not.toBeNull();
  });

  test("each opening holds its window's showing until its rows are on the page, an opening announced twice once", async () => {
    const { events, holds } = await open(null);
    expect(holds).toEqual([]);
    await events.send(PICKER_OPEN_EVENT, CONTEXT);
    await events.send(PICKER_OPEN_EVENT, CONTEXT);
    expect(holds).toHaveLength(1);
    expect(holds[0].released).toBe(true);
    expect(holds[0].rows?.slice(0, 2)).toEqual(["# Recent", "de *"]);
    await key("Escape");
    // The next opening's rows, not the last one's nor an empty page.
    await events.send(PICKER_OPEN_EVENT, { ...CONTEXT, current: null, recent: [] });
    expect(holds).toHaveLength(2);
    expect(holds[1].released).toBe(true);
    expect(holds[1].rows?.slice(0, 2)).toEqual(["ar *", "pt-BR"]);
  });

  test("a failed context read leaves the page empty", async () => {
    const s = setup();
    s.deps.pickerContext = async () => Promise.reject(new Error("no core"));
    page = await render(<PickerPage deps={s.deps} />);
    await advance(0, vi);
    expect(page.container.innerHTML).toBe("<div></div>");
  });
});

describe("keys and the active row", () => {
  test("arrows move within the rows and stop at both ends; clearing a search brings the sections back with the first row active", async () => {
    const { container } = await open(CONTEXT);
    await key("ArrowUp");
    expect(rowsOf(container)[1]).toBe("de *");
    await key("ArrowDown");
    await key("ArrowDown");
    expect(rowsOf(container).slice(1, 4)).toEqual(["de", "fr", "es *"]);
    await type(container, "pt");
    expect(rowsOf(container)).toEqual(["pt-BR *", "pt"]);
    for (let i = 0; i < 5; i++) await key("ArrowDown");
    expect(rowsOf(container)).toEqual(["pt-BR", "pt *"]);
    await type(container, "");
    expect(rowsOf(container).slice(0, 2)).toEqual(["# Recent", "de *"]);
  });

  test("the mouse makes a row active", async () => {
    const { container } = await open(CONTEXT);
    await act(async () => {
      container.querySelector('[data-code="es"]')!.dispatchEvent(new MouseEvent("mousemove", { bubbles: true }));
    });
    expect(container.querySelector('[data-active="true"]')?.getAttribute("data-code")).toBe("es");
  });
});

describe("focus loss", () => {
  test.each([
    [300, []],
    [400, []],
    [500, [null]],
  ])("%s ms after the opening answers %o", async (ms, expected) => {
    const { answers, tick, focus } = await open(CONTEXT);
    tick(ms);
    await focus(false);
    expect(answers).toEqual(expected);
  });
});
