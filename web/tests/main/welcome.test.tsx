// @vitest-environment happy-dom
// The first-run welcome's voice block by the voice overview and the model
// store, and its start button that cannot be pressed twice.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TestHost, answering } from "../support/fake-host";
import { click, render, type Rendered } from "../pages/render";

const host = new TestHost("main", "linux").install();
// The first render loads the whole page; a loaded machine makes that slow.
vi.setConfig({ testTimeout: 30_000 });

const model = (extra: Record<string, unknown> = {}) => ({
  id: "small",
  name: "Small",
  size_mb: 487,
  is_downloaded: false,
  is_downloading: false,
  knows_language: true,
  forced_language: false,
  ...extra,
});
const overview = (current: unknown, recommended: unknown) => ({
  spoken_language: null,
  effective_spoken_language: "en",
  current,
  recommended,
  transcription: null,
});

let view: Rendered | null = null;
beforeEach(() => {
  host.calls.length = 0;
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(async () => {
  await view?.unmount();
  view = null;
  vi.restoreAllMocks();
});

async function settle(times = 5) {
  for (let i = 0; i < times; i++) await act(async () => await new Promise((r) => setTimeout(r, 0)));
}

async function mount(table: Parameters<typeof answering>[0], onComplete = () => {}) {
  vi.resetModules();
  host.answer = answering({ get_available_models: [], get_current_model: "", ...table });
  const stores = await import("../../src/main/stores");
  const { WelcomePage } = await import("../../src/main/welcome");
  const main = stores.createMainStores();
  view = await render(
    <stores.StoresProvider stores={main}>
      <WelcomePage onComplete={onComplete} />
    </stores.StoresProvider>,
  );
  await settle();
  return main;
}

const voiceText = () => view!.container.querySelector("[data-welcome-voice]")?.textContent ?? "";
const buttons = () => [...view!.container.querySelectorAll("[data-welcome-voice] button")].map((b) => b.textContent);

describe("voice block", () => {
  const cases: { name: string; voice: unknown; shows: string; buttons: string[] }[] = [
    {
      name: "the current model knows the language",
      voice: overview(model({ is_downloaded: true }), model({ id: "big" })),
      shows: "Voice model ready.",
      buttons: [],
    },
    {
      name: "the offered model is downloading",
      voice: overview(null, model({ is_downloading: true })),
      shows: "Downloading… 0 %",
      buttons: [],
    },
    {
      name: "the offered model is not on disk",
      voice: overview(null, model()),
      shows: "You can also download it later in korva's settings.",
      buttons: ["Download Small (487 MB)"],
    },
    {
      name: "the offered model is on disk but not in use",
      voice: overview(model({ id: "tiny", knows_language: false, is_downloaded: true }), model({ is_downloaded: true })),
      shows: "",
      buttons: ["Use Small"],
    },
    { name: "nothing to offer", voice: overview(null, null), shows: "", buttons: [] },
  ];
  for (const c of cases)
    it(c.name, async () => {
      await mount({ korva_get_voice: c.voice });
      expect(voiceText()).toContain("Optional: hold");
      expect(voiceText()).toContain(c.shows);
      expect(buttons()).toEqual(c.buttons);
    });

  it("downloads, selects when the download ended ok, and reloads the overview; a failed download offers it again", async () => {
    let finish!: () => void;
    await mount({
      korva_get_voice: overview(null, model()),
      download_model: () =>
        new Promise((resolve) => (finish = () => resolve(null))),
      set_active_model: null,
    });
    await click(view!.container.querySelector("[data-welcome-voice] button"));
    expect(voiceText()).toContain("Downloading… 0 %");
    await act(async () => finish());
    await settle();
    const after = host.commands().slice(host.commands().indexOf("download_model"));
    expect(after.filter((c) => c === "set_active_model")).toHaveLength(1);
    expect(after).toContain("korva_get_voice");

    // A new page where the download fails.
    await view!.unmount();
    await mount({ korva_get_voice: overview(null, model()), download_model: () => new Promise((_, reject) => (finish = () => reject("network down"))) });
    host.calls.length = 0;
    await click(view!.container.querySelector("[data-welcome-voice] button"));
    await act(async () => finish());
    await settle();
    expect(host.commands()).not.toContain("set_active_model");
    expect(buttons()).toEqual(["Download Small (487 MB)"]);
  });
});

it("the start button completes once and reports the end even when the core refuses", async () => {
  let release!: () => void;
  const completed = vi.fn();
  await mount(
    {
      korva_get_voice: overview(null, null),
      complete_onboarding: () => new Promise((_, reject) => (release = () => reject("store locked"))),
    },
    completed,
  );
  const start = [...view!.container.querySelectorAll("button")].find((b) => b.textContent === "Open korva's settings")!;
  await click(start);
  expect((start as HTMLButtonElement).disabled).toBe(true);
  await click(start);
  await act(async () => release());
  await settle();
  expect(host.commands().filter((c) => c === "complete_onboarding")).toHaveLength(1);
  expect(completed).toHaveBeenCalledTimes(1);
});

it("the start button reads the model that completing chose, for the settings it opens", async () => {
  let chosen = "";
  const main = await mount({
    korva_get_voice: overview(null, null),
    complete_onboarding: () => {
      chosen = "mine";
      return null;
    },
    get_current_model: () => chosen,
  });
  expect(main.models.getState().currentModel).toBe("");
  await click([...view!.container.querySelectorAll("button")].find((b) => b.textContent === "Open korva's settings")!);
  await settle();
  expect(main.models.getState().currentModel).toBe("mine");
});
