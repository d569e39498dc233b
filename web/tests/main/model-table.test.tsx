// @vitest-environment happy-dom
// The model table's entries, search, grade columns and keyboard, on the real
// catalog and the English texts, with a grading made from the catalog here.
import { act, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TestHost, answering } from "../support/fake-host";
import { click, render, type Rendered } from "../pages/render";

const host = new TestHost("main", "linux").install();
host.answer = answering({ get_app_settings: { debug_mode: false } });
const { i18n } = await import("../../src/shell/language");
const { modelCatalog } = await import("../../src/main/catalog/model-catalog");
const { gradingFor, hub, record, repoOf } = await import("./model-fixtures");
const table = await import("../../src/main/sections/models/ModelTable");
const { createMainStores, StoresProvider } = await import("../../src/main/stores");
type Entry = import("../../src/main/sections/models/ModelTable").ModelEntry;
type Grading = import("../../src/main/sections/models/ModelTable").ModelGrading;

const t = i18n.t.bind(i18n);

const small = record({
  id: "whisper-small",
  name: "Whisper Small",
  filename: "whisper-small-q5_k_m.gguf",
  source: hub(repoOf("whisper-small")),
  supported_languages: ["en", "de", "ja", "fr"],
  supports_translation: true,
  size_mb: 487,
});
const parakeet = record({
  id: "parakeet-ultra",
  name: "Parakeet Ultra",
  source: hub(repoOf("parakeet-ultra")),
  supported_languages: ["en", "de", "fr"],
  supports_streaming: true,
});
const mine = record({ id: "my-model", name: "My model", filename: "My-Model.F16.gguf", is_custom: true, size_mb: 0 });

beforeEach(async () => {
  await i18n.changeLanguage("en");
});

describe("model entries", () => {
  it.each([
    ["whisper-small-q5_k_m.gguf", "Q5_K_M"],
    ["model.F16.gguf", "F16"],
    ["model_bf16.GGUF", "BF16"],
    ["x-IQ4_XS.gguf", "IQ4_XS"],
    ["x-q8.gguf", "Q8"],
    ["q8_0.gguf", null],
    ["model-q8_0.bin", null],
    ["modelq8_0.gguf", null],
  ])("reads the quant of %s as %s", (name, quant) => {
    expect(table.quantOfFilename(name)).toBe(quant);
  });

  it("sorts records into kinds and links hub records to the catalog", () => {
    const rows = [
      small,
      record({ id: "detector", source: hub(modelCatalog.languageDetectionModel.repository) }),
      record({ id: "old", source: { Url: { url: "https://example.invalid/m.bin", sha256: null } } }),
      record({ id: "other", source: hub("someone/else") }),
      mine,
    ].map((r) => table.modelEntry(t, r));
    expect(rows.map((e) => [e.kind, e.model?.id ?? null, e.quant])).toEqual([
      ["curated", "whisper-small", "Q5_K_M"],
      // A hub record of a catalog model whose role is not speech recognition links to nothing.
      ["catalog", null, null],
      ["legacy", null, null],
      ["catalog", null, null],
      ["custom", null, "F16"],
    ]);
    // The catalog's default quant stands in for a file name without one.
    expect(table.modelEntry(t, { ...parakeet }).quant).toBe(modelCatalog.model("parakeet-ultra")!.quant);
    expect(rows[4].description).toBe("Not officially supported");
  });

  it.each([
    [undefined, 0],
    [0.5, 4],
    [2, 3],
    [3.49, 3],
    [3.5, 2],
    [7.5, 1],
    [19.99, 1],
    [20, 0],
    [Number.NaN, 0],
  ])("gives the wait %s speed level %i", (wait, level) => {
    expect(table.speedLevel(wait)).toBe(level);
  });

  it("matches every word against names, tags and language names in both languages", async () => {
    const entry = table.modelEntry(t, small);
    const match = (query: string, filter: Partial<import("../../src/main/sections/models/ModelTable").ModelFilter> = {}) =>
      table.entryMatches(t, i18n.language, entry, { query, preview: false, translate: false, ...filter });
    expect(match("whisper")).toBe(true);
    expect(match("  SMALL   japanese ")).toBe(true);
    expect(match("translates")).toBe(true); // its tag's label
    expect(match("whisper korean")).toBe(false);
    expect(match("   ")).toBe(true);
    expect(match("", { preview: true })).toBe(false);
    expect(match("", { translate: true })).toBe(true);
    await i18n.changeLanguage("de");
    expect(table.entryMatches(t, "de", entry, { query: "japanisch", preview: false, translate: false })).toBe(true);
    expect(table.entryMatches(t, "de", entry, { query: "japanese", preview: false, translate: false })).toBe(true);
  });
});

describe("accuracy and speed tooltips", () => {
  const entry = () => table.modelEntry(t, small);
  it.each([
    [["ja"], "C", "Japanese accuracy: C", "Frequent mistakes: some details may get lost"],
    [["en"], "?", "English accuracy", "This model understands English, but we haven't measured how well yet"],
    [["en", "xh", "zu"], "—", "Accuracy in your languages", "This model doesn't understand Xhosa and Zulu, so it can't type it"],
    [["en", "de"], "A-", "Accuracy in your languages: A\u2212", "Very few mistakes: your words usually come out as you said them"],
  ])("over %j with grade %s", (languages, label, title, text) => {
    const grading = gradingFor(languages);
    expect(table.accuracyTip(t, "en", grading, entry(), languages, label)).toEqual({ title, text });
  });

  it("names the speed and adds the live preview for streaming models", () => {
    expect(table.speedTip(t, undefined, false)).toEqual({ title: "Speed", text: "We haven't measured how fast it is yet" });
    expect(table.speedTip(t, 1.3, true)).toEqual({
      title: "Speed: Very fast",
      text: "Your words appear right away, with a live preview while you talk",
    });
    expect(table.speedTip(t, 9.69, false)).toEqual({ title: "Speed: Slow", text: "Your words appear after a wait" });
  });
});

describe("grading legend", () => {
  it("prints the bands with the interface language's numbers", async () => {
    const { legendBands } = await import("../../src/main/sections/models/GradingLegend");
    const en = legendBands(t, "en");
    expect(en.grades.map((g) => g.letter + " " + g.text)).toEqual([
      "A under 5%",
      "B 5 to 10%",
      "C 10 to 20%",
      "D 20 to 30%",
      "F 30% or more",
    ]);
    expect(en.speeds.map((s) => s.level + " " + s.text)).toEqual(["4 under 2 s", "3 2 to 3.5 s", "2 3.5 to 7.5 s", "1 7.5 to 20 s"]);
    expect(legendBands(t, "de").speeds[1].text).toBe("2 to 3,5 s");
  });
});

// A table on the page stores with one section per given list; rows record activations.
function Harness({
  grading,
  sections,
  activated,
  escaped,
  focusOnMount,
}: {
  grading: Grading;
  sections: { key: string; label: string; rows: Entry[] }[];
  activated: string[];
  escaped?: () => void;
  focusOnMount?: boolean;
}) {
  const [filter, setFilter] = useState(table.EMPTY_FILTER);
  const shown = sections
    .map((s) => ({ ...s, rows: s.rows.filter((e) => table.entryMatches(t, "en", e, filter)) }))
    .filter((s) => s.rows.length > 0);
  return (
    <table.ModelTable
      grading={grading}
      filter={filter}
      onFilterChange={setFilter}
      sections={shown}
      onEscape={escaped}
      focusOnMount={focusOnMount}
      footer={<span data-footer="">footer</span>}
      renderRow={(entry) => (
        <table.ModelRow
          key={entry.id}
          entry={entry}
          selected={entry.id === "parakeet-ultra"}
          onDisk={false}
          onActivate={() => activated.push(entry.id)}
        />
      )}
    />
  );
}

describe("ModelTable", () => {
  let view: Rendered | null = null;
  afterEach(async () => {
    await view?.unmount();
    view = null;
  });

  async function show(props: Partial<Parameters<typeof Harness>[0]> & { grading: Grading }) {
    const stores = createMainStores();
    const activated: string[] = props.activated ?? [];
    view = await render(
      <StoresProvider stores={stores}>
        <Harness
          sections={[
            { key: "a", label: "First", rows: [small, parakeet].map((r) => table.modelEntry(t, r)) },
            { key: "b", label: "Second", rows: [table.modelEntry(t, mine)] },
          ]}
          activated={activated}
          {...props}
        />
      </StoresProvider>,
    );
    return { container: view.container, activated };
  }

  const search = () => document.querySelector<HTMLInputElement>("input[name='Search models']")!;
  const key = async (target: EventTarget, init: KeyboardEventInit) =>
    act(async () => void target.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init })));
  const type = async (value: string) =>
    act(async () => {
      const field = search();
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(field, value);
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
  const rowText = (container: HTMLElement) =>
    [...container.querySelectorAll("[data-model-row]")].map((r) => r.getAttribute("data-model-row"));

  it("shows a chip per language up to five, and one overall chip under the head All beyond", async () => {
    const { container } = await show({ grading: gradingFor(["en", "de", "ja"], { "whisper-small": "faster" }) });
    const row = container.querySelector("[data-model-row='whisper-small']")!;
    expect([...row.querySelectorAll("[data-grade]")].map((c) => c.textContent)).toEqual(["B", "B\u2212", "F"]);
    expect(row.textContent).toContain("Faster");
    expect(container.querySelector("[data-columns-head]")!.textContent).toBe("ENDEJASpeedSize");
    // The custom model: "Custom", its line, "?" per language, speed level 0, no size.
    const custom = container.querySelector("[data-model-row='my-model']")!;
    expect(custom.textContent).toContain("Custom");
    expect(custom.querySelector("[data-row-line]")!.textContent).toBe("Added from your models folder. Not graded.");
    expect([...custom.querySelectorAll("[data-grade]")].map((c) => c.getAttribute("data-grade"))).toEqual(["?", "?", "?"]);
    expect(custom.querySelector("[data-speed]")!.getAttribute("data-speed")).toBe("0");
    expect(custom.querySelector("[data-size]")!.textContent).toBe("—");
    await view!.unmount();

    const seven = ["en", "de", "fr", "es", "it", "ja", "zh"];
    const again = await show({ grading: gradingFor(seven) });
    expect(again.container.querySelector("[data-columns-head]")!.textContent).toBe("AllSpeedSize");
    const cells = again.container.querySelector("[data-model-row='parakeet-ultra'] [data-cells]")!;
    expect(cells.getAttribute("data-cells")).toBe("overall");
    // Parakeet lacks Japanese and Chinese.
    expect([...cells.querySelectorAll("[data-grade]")].map((c) => c.textContent)).toEqual(["—"]);
  });

  it("dims a model that misses a language unless it is on disk", async () => {
    const { container } = await show({ grading: gradingFor(["en", "ja"]) });
    const nameOf = (id: string) => container.querySelector(`[data-model-row='${id}'] [data-row-line]`)!.parentElement!;
    expect(nameOf("parakeet-ultra").className).toContain("opacity-60");
    expect(nameOf("whisper-small").className).not.toContain("opacity-60");
  });

  it("searches from a key pressed outside a field, filters, and says when nothing matches", async () => {
    const { container } = await show({ grading: gradingFor(["en"]) });
    await key(document.body, { key: "w" });
    expect(document.activeElement).toBe(search());
    await type("whisper");
    expect(rowText(container)).toEqual(["whisper-small"]);
    expect(container.querySelector("[data-section-divider]")).toBeNull();
    await type("zzz");
    expect(container.querySelector("[data-empty]")!.textContent).toBe(
      "Nothing matches “zzz”. Try a language, or a family like Whisper or Parakeet",
    );
    expect(container.querySelector("[data-footer]")).toBeNull();
    expect(container.querySelector("[data-table-head]")).toBeNull();
    await type("");
    await click(container.querySelector("button[aria-pressed]"));
    await click(container.querySelectorAll("button[aria-pressed]")[1]);
    expect(container.querySelector("[data-empty]")!.textContent).toBe("No models match these filters");
  });

  it("clears a query of spaces with Escape, and only then hands Escape on", async () => {
    const escapes: number[] = [];
    const { container } = await show({ grading: gradingFor(["en"]), escaped: () => escapes.push(1) });
    await type("   ");
    expect(rowText(container)).toHaveLength(3);
    await key(search(), { key: "Escape" });
    expect(search().value).toBe("");
    expect(escapes).toHaveLength(0);
    await key(search(), { key: "Escape" });
    expect(escapes).toHaveLength(1);
  });

  it("moves the highlight from the checked row, clamps at the ends and activates with Enter", async () => {
    const { container, activated } = await show({ grading: gradingFor(["en"]) });
    const highlighted = () => container.querySelector("[data-highlighted]")?.getAttribute("data-model-row");
    search().focus();
    await key(search(), { key: "ArrowDown" });
    expect(highlighted()).toBe("my-model"); // from the checked parakeet-ultra
    await key(search(), { key: "ArrowDown" });
    expect(highlighted()).toBe("my-model");
    await key(search(), { key: "ArrowUp" });
    await key(search(), { key: "ArrowUp" });
    await key(search(), { key: "ArrowUp" });
    expect(highlighted()).toBe("whisper-small");
    await key(search(), { key: "Enter" });
    expect(activated).toEqual(["whisper-small"]);
    // A new query drops the highlight.
    await type("w");
    expect(highlighted()).toBeUndefined();
  });

  it("activates a row by click, Enter or Space, but not through its own buttons", async () => {
    const activated: string[] = [];
    const stores = createMainStores();
    view = await render(
      <StoresProvider stores={stores}>
        <table.ModelTable
          grading={gradingFor(["en"])}
          filter={table.EMPTY_FILTER}
          onFilterChange={() => {}}
          sections={[{ key: "a", label: "A", rows: [table.modelEntry(t, small)] }]}
          actionsHead={<span />}
          renderRow={(entry) => (
            <table.ModelRow
              key={entry.id}
              entry={entry}
              selected={false}
              slot={<button type="button">x</button>}
              onKey={(e) => e.key === "Enter" && e.shiftKey}
              onActivate={() => activated.push(entry.id)}
            />
          )}
        />
      </StoresProvider>,
    );
    const row = view.container.querySelector<HTMLElement>("[data-model-row]")!;
    await click(row);
    await click(row.querySelector("button"));
    await key(row, { key: "Enter" });
    await key(row, { key: " " });
    await key(row, { key: "Enter", shiftKey: true });
    expect(activated).toHaveLength(3);
  });

  it("refuses a row outside a table", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const stores = createMainStores();
    await expect(
      render(
        <StoresProvider stores={stores}>
          <table.ModelRow entry={table.modelEntry(t, small)} selected={false} />
        </StoresProvider>,
      ),
    ).rejects.toThrow("A model row must be inside a ModelTable");
    vi.restoreAllMocks();
  });
});
