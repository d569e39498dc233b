// @vitest-environment happy-dom
// The debug page's three actions as the main window's page carries them out:
// the onboarding preview, running the first use again, and the model
// migration with its replace screen. The debug page and the onboarding
// screens are stood in by buttons that call the props they are given.
import { act, createElement as h } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { TestHost, answering } from "../support/fake-host";
import { click, render, type Rendered } from "../pages/render";

const host = new TestHost("main", "linux").install();
vi.setConfig({ testTimeout: 30_000 });

vi.mock("../../src/main/sections/debug", () => ({
  DebugSettings: (p: { onPreviewStep: (s: string) => void; onRunOnboarding: () => void; onRunMigration: () => void }) =>
    h(
      "div",
      null,
      h("button", { "data-debug": "preview", onClick: () => p.onPreviewStep("model") }),
      h("button", { "data-debug": "onboarding", onClick: p.onRunOnboarding }),
      h("button", { "data-debug": "migration", onClick: p.onRunMigration }),
    ),
}));
vi.mock("../../src/main/onboarding", () => ({
  clearOnboardingProgress: () => {
    localStorage.removeItem("korva.onboarding");
    localStorage.removeItem("pelto.onboarding");
  },
  OnboardingFlow: (p: { previewStep: string; onComplete: () => void }) =>
    h("button", { "data-screen": "preview:" + p.previewStep, onClick: p.onComplete }),
  PermissionsScreen: (p: { onComplete: () => void }) => h("button", { "data-screen": "permissions", onClick: p.onComplete }),
  ModelMigrationScreen: (p: { inUseModelId: string; onChooseAnother: () => void }) =>
    h("button", { "data-screen": "migration:" + p.inUseModelId, onClick: p.onChooseAnother }),
  ReplaceModelScreen: (p: { onComplete: () => void }) => h("button", { "data-screen": "replace", onClick: p.onComplete }),
}));

let view: Rendered | null = null;
let log: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  host.calls.length = 0;
  log = vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(async () => {
  await view?.unmount();
  view = null;
  vi.restoreAllMocks();
});

async function settle(times = 6) {
  for (let i = 0; i < times; i++) await act(async () => await new Promise((r) => setTimeout(r, 0)));
}

const retired = (id: string) => ({ id, name: id, size_mb: 1, replacement_repo: "" });

async function mountOnDebug(table: Parameters<typeof answering>[0]) {
  vi.resetModules();
  host.answer = answering({
    get_app_settings: { onboarding_completed: true, debug_mode: true, selected_model: "old-b" },
    get_default_settings: {},
    check_custom_sounds: { start: false, stop: false },
    is_update_checks_locked: false,
    get_available_microphones: [],
    get_available_output_devices: [],
    get_retired_models: [],
    get_available_models: [],
    get_current_model: "",
    initialize_input_simulator: null,
    initialize_shortcuts: null,
    complete_onboarding: null,
    get_secure_input_status: null,
    korva_get_voice: overviewless,
    "plugin:app|version": "0.11.1",
    ...table,
  });
  const stores = await import("../../src/main/stores");
  const { App } = await import("../../src/main/App");
  const main = stores.createMainStores();
  view = await render(
    <stores.StoresProvider stores={main}>
      <App />
    </stores.StoresProvider>,
  );
  await settle();
  await click(view.container.querySelector('[data-section="debug"]'));
  return main;
}
const overviewless = () => {
  throw "no voice";
};
const screen = () => view!.container.querySelector("[data-screen]")?.getAttribute("data-screen") ?? null;
const q = (selector: string) => view!.container.querySelector(selector);

it("the preview overrides the main screen until Exit Preview or its own end", async () => {
  await mountOnDebug({});
  await click(q('[data-debug="preview"]'));
  expect(screen()).toBe("preview:model");
  expect(q("[data-main-screen]")).toBeNull();
  await click(q("[data-exit-preview]"));
  expect(q("[data-main-screen]")).not.toBeNull();
  await click(q('[data-debug="preview"]'));
  await click(q('[data-screen="preview:model"]'));
  expect(q("[data-main-screen]")).not.toBeNull();
});

it("running the first use again clears the progress and shows the welcome; the services do not start twice", async () => {
  localStorage.setItem("korva.onboarding", "{}");
  localStorage.setItem("pelto.onboarding", "{}");
  await mountOnDebug({});
  await click(q('[data-debug="onboarding"]'));
  expect(view!.container.textContent).toContain("Welcome to korva");
  expect([localStorage.getItem("korva.onboarding"), localStorage.getItem("pelto.onboarding")]).toEqual([null, null]);
  const start = [...view!.container.querySelectorAll("button")].find((b) => b.textContent === "Open korva's settings");
  await click(start!);
  await settle();
  expect(q("[data-main-screen]")).not.toBeNull();
  expect(host.commands().filter((c) => c === "initialize_shortcuts")).toHaveLength(1);
  expect(host.commands().filter((c) => c === "initialize_input_simulator")).toHaveLength(1);
});

it("the migration only logs without old models, else takes the selected one", async () => {
  let onDisk = [] as ReturnType<typeof retired>[];
  await mountOnDebug({ get_retired_models: () => onDisk });
  await click(q('[data-debug="migration"]'));
  await settle();
  expect(log).toHaveBeenCalledWith("Model migration: no old-format models on disk");
  expect(q("[data-main-screen]")).not.toBeNull();
  onDisk = [retired("old-a"), retired("old-b")];
  await click(q('[data-debug="migration"]'));
  await settle();
  expect(screen()).toBe("migration:old-b");
});

it("the replace screen deletes every old model one after another, passing over a failure, then shows the main screen", async () => {
  const deleted: string[] = [];
  // None at start, so the page opens on the main screen.
  let onDisk = [] as ReturnType<typeof retired>[];
  await mountOnDebug({
    get_retired_models: () => onDisk,
    delete_retired_model: (args: Record<string, unknown>) => {
      deleted.push(args.modelId as string);
      if (args.modelId === "old-a") throw "in use";
      return null;
    },
  });
  onDisk = [retired("old-a"), retired("old-b"), retired("old-c")];
  await click(q('[data-debug="migration"]'));
  await settle();
  expect(screen()).toBe("migration:old-b");
  await click(q("[data-screen]"));
  expect(screen()).toBe("replace");
  await click(q("[data-screen]"));
  await settle();
  expect(deleted).toEqual(["old-a", "old-b", "old-c"]);
  expect(q("[data-main-screen]")).not.toBeNull();
});
