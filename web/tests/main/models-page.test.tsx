// @vitest-environment happy-dom
// The models page over the real page stores on a test host: its lists and
// sections, download and use, the switch target, the job lock, the delete
// question and the old-model notice.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ModelInfo } from "../../src/bindings";
import { TestHost, answering } from "../support/fake-host";
import { click, render, type Rendered } from "../pages/render";

const host = new TestHost("main", "linux").install();
const { i18n } = await import("../../src/shell/language");
const { catalogRecord, gradingFor, record } = await import("./model-fixtures");
const { modelCatalog } = await import("../../src/main/catalog/model-catalog");
const page = await import("../../src/main/sections/models/ModelsPage");
const { createModelSwitchStore } = await import("../../src/main/sections/models/switch-store");
const { createMainStores, StoresProvider, initializeMainStores } = await import("../../src/main/stores");
type Choices = import("../../src/main/sections/models/ModelsPage").PageChoices;

const t = i18n.t.bind(i18n);
const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const countOf = (command: string) => host.calls.filter((c) => c.command === command).length;
const argsOf = (command: string) => host.calls.filter((c) => c.command === command).map((c) => c.args);

/** Choices for English with parakeet as the pick and whisper-large as the accurate one. */
function choicesFor(langs = ["en"]): Choices {
  const grading = gradingFor(langs, { "parakeet-ultra": "pick", "whisper-large-v3-turbo": "accurate" });
  const m = (id: string) => ({ model: modelCatalog.model(id)! });
  return {
    grading,
    groups: {
      picks: [m("parakeet-ultra"), m("whisper-large-v3-turbo")],
      others: [m("whisper-small"), m("canary-180m-flash")],
      partial: [],
    },
  };
}

const curated = ["parakeet-ultra", "whisper-large-v3-turbo", "canary-180m-flash", "whisper-small"];

let models: ModelInfo[];
let current: string;
let table: Record<string, unknown>;
let view: Rendered | null = null;

beforeEach(async () => {
  await i18n.changeLanguage("en");
  host.calls.length = 0;
  current = "";
  models = curated.map((id) => catalogRecord(id));
  table = {
    get_available_models: () => models,
    get_current_model: () => current,
    get_app_settings: { debug_mode: false },
    get_retired_models: [],
    set_active_model: (args: { modelId: string }) => {
      current = args.modelId;
      return null;
    },
  };
  host.answer = answering(table);
});
afterEach(async () => {
  await view?.unmount();
  view = null;
  vi.restoreAllMocks();
});

async function open(choices = choicesFor(), switchStore = createModelSwitchStore()) {
  const stores = createMainStores();
  await initializeMainStores(stores);
  view = await render(
    <StoresProvider stores={stores}>
      <page.ModelsPageView choices={choices} onChangeLanguages={() => {}} switchStore={switchStore} />
    </StoresProvider>,
  );
  await settle();
  return { stores, switchStore, container: view.container };
}

const ids = (container: HTMLElement, section: string) =>
  [...container.querySelectorAll(`[data-section='${section}'] [data-model-row]`)].map((r) => r.getAttribute("data-model-row"));
const row = (container: HTMLElement, id: string) => container.querySelector<HTMLElement>(`[data-model-row='${id}']`)!;
const lineOf = (container: HTMLElement, id: string) => row(container, id).querySelector("[data-row-line]")!.textContent;
const typeQuery = (value: string) =>
  act(async () => {
    const field = document.querySelector<HTMLInputElement>("input[name='Search models']")!;
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(field, value);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });

describe("lists", () => {
  it("orders this computer's models: current, then catalog, custom, old downloads, each by rank", () => {
    const records = [
      record({ id: "old", source: { Url: { url: "https://example.invalid/a.bin", sha256: null } }, is_downloaded: true }),
      record({ id: "gone", source: { Url: { url: "https://example.invalid/b.bin", sha256: null } } }),
      record({ id: "mine", is_custom: true, is_downloaded: true }),
      catalogRecord("whisper-small", { is_downloaded: true }),
      catalogRecord("parakeet-ultra", { is_downloaded: true }),
      catalogRecord("canary-180m-flash", { is_downloaded: true }),
      catalogRecord("whisper-large-v3-turbo"),
      record({ id: "hub-extra", source: { HuggingFace: { repo_id: "x/y", revision: "main" } } }),
    ];
    const lists = page.pageLists(t, records, "canary-180m-flash", choicesFor(["en", "ja"]));
    expect(lists.yours.map((e) => e.id)).toEqual(["canary-180m-flash", "parakeet-ultra", "whisper-small", "mine", "old"]);
    // Whisper large hears Japanese; the direct-URL record that is not downloaded is left out.
    expect(lists.fits.map((e) => e.id)).toEqual(["whisper-large-v3-turbo"]);
    expect(lists.untested.map((e) => e.id)).toEqual(["hub-extra"]);
  });

  it("ranks catalog models outside the choices by missing languages, then errors", () => {
    const choices: Choices = { grading: gradingFor(["en", "ja"]), groups: { picks: [], others: [], partial: [] } };
    const entry = (id: string) => ({ model: modelCatalog.model(id)! }) as never;
    // parakeet misses Japanese: 1000 + 100 + mean(4.26, 99).
    expect(page.rankOf(choices, entry("parakeet-ultra"))).toBeCloseTo(1100 + Math.sqrt(4.26 * 99), 6);
    expect(page.rankOf(choices, { model: null } as never)).toBe(10000);
  });
});

describe("page", () => {
  it("shows five of six downloaded models, then all, and the count of untested ones", async () => {
    models = [
      ...curated.map((id) => catalogRecord(id, { is_downloaded: true })),
      record({ id: "mine-1", is_custom: true, is_downloaded: true }),
      record({ id: "mine-2", is_custom: true, is_downloaded: true }),
      record({ id: "hub-extra", source: { HuggingFace: { repo_id: "x/y", revision: "main" } } }),
    ];
    const { container } = await open();
    expect(ids(container, "yours")).toHaveLength(5);
    const toggle = [...container.querySelectorAll("button")].find((b) => b.textContent === "Show 1 more")!;
    await click(toggle);
    expect(ids(container, "yours")).toHaveLength(6);
    expect(toggle.textContent).toBe("Show fewer");
    expect(container.textContent).toContain("1 more model isn’t tuned for dictation. Search to find it.");
  });

  it("shows the empty note, and while searching the untested group only for a query", async () => {
    models = [...curated.map((id) => catalogRecord(id)), record({ id: "whisper-tiny-x", name: "Whisper Tiny X", source: { HuggingFace: { repo_id: "x/y", revision: "main" } }, supports_streaming: true })];
    const { container } = await open();
    expect(container.textContent).toContain("No models yet. Pick one below: it downloads, then korva uses it.");
    expect(ids(container, "fits")).toEqual(["parakeet-ultra", "whisper-large-v3-turbo", "whisper-small", "canary-180m-flash"]);
    await typeQuery("whisper");
    expect(ids(container, "fits")).toEqual(["whisper-large-v3-turbo", "whisper-small"]);
    expect(ids(container, "untested")).toEqual(["whisper-tiny-x"]);
    expect(container.querySelector("[data-section='yours']")).toBeNull();
    await typeQuery("   ");
    expect(container.querySelector("[data-section='yours']")).not.toBeNull();
    await typeQuery("");
    await click(container.querySelector("button[aria-pressed]")); // Live preview alone
    expect(container.querySelector("[data-section='untested']")).toBeNull();
  });

  it("says why the models folder cannot be read instead of calling it empty, and asks again when the models change", async () => {
    const why = "The models folder /home/p/.local/share/korva/models cannot be read: Permission denied (os error 13)";
    let problem: string | null = why;
    table.get_models_folder_problem = () => problem;
    const { stores, container } = await open();
    const yours = () => container.querySelector("[data-section='yours']")!.textContent;
    expect(yours()).toContain(why);
    expect(yours()).not.toContain("No models yet");

    // The folder is readable again and a rescan lists its model.
    problem = null;
    models = curated.map((id) => catalogRecord(id, id === "whisper-small" ? { is_downloaded: true } : {}));
    await act(async () => void (await stores.models.getState().loadModels()));
    await settle();
    expect(yours()).not.toContain(why);
    expect(ids(container, "yours")).toEqual(["whisper-small"]);
    expect(countOf("get_models_folder_problem")).toBe(2);
  });

  it("finds the models of a folder readable again when it opens, or when its window comes back to the front", async () => {
    const why = "The models folder /home/p/.local/share/korva/models cannot be read: Permission denied (os error 13)";
    let problem: string | null = why;
    table.get_models_folder_problem = () => problem;
    const stores = createMainStores();
    await initializeMainStores(stores);
    // The folder's permissions are mended while the section is closed: the
    // core finds the model when it is next asked for the list.
    problem = null;
    models = curated.map((id) => catalogRecord(id, id === "whisper-small" ? { is_downloaded: true } : {}));
    view = await render(
      <StoresProvider stores={stores}>
        <page.ModelsPageView choices={choicesFor()} onChangeLanguages={() => {}} />
      </StoresProvider>,
    );
    await settle();
    const yours = () => view!.container.querySelector("[data-section='yours']")!.textContent;
    expect(ids(view.container, "yours")).toEqual(["whisper-small"]);
    expect(yours()).not.toContain(why);

    // Unreadable again, then mended while the page stays open.
    problem = why;
    models = curated.map((id) => catalogRecord(id));
    await act(async () => void (await stores.models.getState().loadModels()));
    await settle();
    expect(yours()).toContain(why);
    problem = null;
    models = curated.map((id) => catalogRecord(id, id === "parakeet-ultra" ? { is_downloaded: true } : {}));
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await settle();
    expect(ids(view.container, "yours")).toEqual(["parakeet-ultra"]);
    expect(yours()).not.toContain(why);

    // With the folder readable, coming back to the window asks nothing.
    const asked = countOf("get_available_models");
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await settle();
    expect(countOf("get_available_models")).toBe(asked);
  });

  it("downloads a remote model and switches to it when the download ends", async () => {
    let finish!: () => void;
    table.download_model = () => new Promise((r) => (finish = () => r(null)));
    const { container, switchStore } = await open();
    await click(row(container, "canary-180m-flash"));
    expect(argsOf("download_model")).toEqual([{ modelId: "canary-180m-flash" }]);
    expect(switchStore.getState().target).toBe("canary-180m-flash");
    expect(lineOf(container, "canary-180m-flash")).toMatch(/^0% of .*, then switches$/);
    models = models.map((m) => (m.id === "canary-180m-flash" ? { ...m, is_downloaded: true } : m));
    await act(async () => finish());
    await settle();
    expect(argsOf("set_active_model")).toEqual([{ modelId: "canary-180m-flash" }]);
    expect(switchStore.getState()).toEqual({ switching: null, target: null });
  });

  it("stopping the target's download clears the target, so a late end does not switch", async () => {
    let finish!: () => void;
    table.download_model = () => new Promise((r) => (finish = () => r(null)));
    table.cancel_download = null;
    const { container, switchStore } = await open();
    await click(row(container, "canary-180m-flash"));
    await click(container.querySelector("button[aria-label='Stop downloading Canary 180M Flash']"));
    expect(switchStore.getState().target).toBeNull();
    expect(countOf("cancel_download")).toBe(1);
    await act(async () => finish());
    await settle();
    expect(countOf("set_active_model")).toBe(0);
  });

  it("while a file is transcribed: downloads without switching, locks ready rows and the active model", async () => {
    models = curated.map((id) => catalogRecord(id, { is_downloaded: id !== "canary-180m-flash" }));
    current = "parakeet-ultra";
    table.download_model = null;
    const { container, switchStore } = await open();
    await act(async () => host.deliver("transcription-job", { entry_id: 4, status: { state: "running" } }));
    await click(row(container, "canary-180m-flash"));
    await settle();
    expect(countOf("download_model")).toBe(1);
    expect(switchStore.getState().target).toBeNull();
    expect(countOf("set_active_model")).toBe(0);
    // The active model shows the lock line and icon, and no delete button.
    expect(lineOf(container, "parakeet-ultra")).toBe("You can switch models once History finishes transcribing.");
    expect(row(container, "parakeet-ultra").querySelector("button[aria-label^='Delete']")).toBeNull();
    // A ready row is inert: activating it shows the lock line instead of switching.
    expect(row(container, "whisper-small").getAttribute("aria-disabled")).toBe("true");
    await click(row(container, "whisper-small"));
    expect(lineOf(container, "whisper-small")).toBe("You can switch models once History finishes transcribing.");
    expect(countOf("set_active_model")).toBe(0);
    await act(async () => host.deliver("transcription-job", { entry_id: 4, status: { state: "completed" } }));
    expect(lineOf(container, "whisper-small")).not.toContain("History");
  });

  it("asks before deleting, naming the consequence for the active model, and Escape gives the row its focus back", async () => {
    models = curated.map((id) => catalogRecord(id, { is_downloaded: id === "parakeet-ultra" || id === "whisper-small" }));
    current = "parakeet-ultra";
    table.delete_model = null;
    const { container } = await open();
    await click(row(container, "parakeet-ultra").querySelector("button[aria-label='Delete Parakeet Ultra']"));
    expect(lineOf(container, "parakeet-ultra")).toBe("Delete Parakeet Ultra? korva can’t transcribe until you pick another.");
    const cancel = [...row(container, "parakeet-ultra").querySelectorAll("button")].find((b) => b.textContent === "Cancel")!;
    expect(document.activeElement).toBe(cancel);
    await act(async () => void cancel.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(document.activeElement).toBe(row(container, "parakeet-ultra"));
    expect(lineOf(container, "parakeet-ultra")).not.toContain("Delete");

    const small = row(container, "whisper-small");
    await act(async () => void small.dispatchEvent(new KeyboardEvent("keydown", { key: "Delete", bubbles: true })));
    expect(lineOf(container, "whisper-small")).toMatch(/^Delete Whisper Small\? It frees .+\.$/);
    await click([...row(container, "whisper-small").querySelectorAll("button")].find((b) => b.textContent === "Delete")!);
    expect(argsOf("delete_model")).toEqual([{ modelId: "whisper-small" }]);
  });

  it("deletes old models and raises a notice when some stay", async () => {
    let retired = [
      { id: "old-a", name: "A", size_mb: 100, replacement_repo: "r/a" },
      { id: "old-b", name: "B", size_mb: 412, replacement_repo: "r/b" },
      { id: "in-use", name: "C", size_mb: 9, replacement_repo: "r/c" },
    ];
    current = "in-use";
    table.get_retired_models = () => retired;
    table.delete_retired_model = (args: { modelId: string }) => {
      if (args.modelId === "old-b") throw "busy";
      retired = retired.filter((m) => m.id !== args.modelId);
      return null;
    };
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { container, stores } = await open();
    expect(container.textContent).toContain("They're taking up 512 MB on your computer.");
    await click([...container.querySelectorAll("button")].find((b) => b.textContent === "Delete models")!);
    await settle();
    expect(argsOf("delete_retired_model")).toEqual([{ modelId: "old-a" }, { modelId: "old-b" }]);
    expect(container.textContent).toContain("They're taking up 412 MB on your computer.");
    expect(stores.notices.getState().local.map((n) => n.title)).toEqual([
      "Some old models couldn't be deleted. Check the log for details.",
    ]);
  });
});
