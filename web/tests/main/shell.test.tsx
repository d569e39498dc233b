// @vitest-environment happy-dom
// The main window's frame on a fake host: the screen gate, the start of the
// core's services, the sections the settings list, the debug-mode shortcut,
// the footer's version and the jobs' word.
import { act } from "react";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TestHost, answering } from "../support/fake-host";
import { click, render, type Rendered } from "../pages/render";

const host = new TestHost("main", "linux").install();
// The first render loads the whole page; a loaded machine makes that slow.
vi.setConfig({ testTimeout: 30_000 });

type Table = Parameters<typeof answering>[0];

function coreTable(settings: Record<string, unknown> | (() => unknown), extra: Table = {}): Table {
  return {
    get_app_settings: settings,
    get_default_settings: {},
    check_custom_sounds: { start: false, stop: false },
    is_update_checks_locked: false,
    get_available_microphones: [],
    get_available_output_devices: [],
    get_retired_models: [],
    get_available_models: [],
    get_current_model: "",
    get_active_notices: [],
    initialize_input_simulator: null,
    initialize_shortcuts: null,
    complete_onboarding: null,
    change_debug_mode_setting: null,
    show_main_window_command: null,
    korva_get_voice: () => {
      throw "no voice";
    },
    get_history_entries: { entries: [], has_more: false },
    get_secure_input_status: null,
    "plugin:app|version": "0.11.1",
    ...extra,
  };
}

let view: Rendered | null = null;
let errorLog: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  host.calls.length = 0;
  errorLog = vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(async () => {
  await view?.unmount();
  view = null;
  vi.restoreAllMocks();
});

async function settle(times = 5) {
  for (let i = 0; i < times; i++) await act(async () => await new Promise((r) => setTimeout(r, 0)));
}

async function mountApp(onFirstScreen?: () => void) {
  vi.resetModules();
  const stores = await import("../../src/main/stores");
  const { App } = await import("../../src/main/App");
  const main = stores.createMainStores();
  view = await render(
    <stores.StoresProvider stores={main}>
      <App onFirstScreen={onFirstScreen} />
    </stores.StoresProvider>,
  );
  await settle();
  return main;
}

const text = () => view!.container.textContent ?? "";
const sidebar = () => [...view!.container.querySelectorAll("[data-section]")].map((b) => b.getAttribute("data-section"));

describe("screen gate", () => {
  const cases: {
    name: string;
    platform?: string;
    settings: Record<string, unknown> | (() => unknown);
    extra?: Table;
    screen: string;
    shown: boolean;
  }[] = [
    { name: "onboarding not completed", settings: { onboarding_completed: false }, screen: "flow", shown: false },
    {
      name: "settings unreadable",
      settings: () => {
        throw "store damaged";
      },
      screen: "flow",
      shown: false,
    },
    {
      name: "retired models unreadable",
      settings: { onboarding_completed: true },
      extra: {
        get_retired_models: () => {
          throw "disk gone";
        },
      },
      screen: "flow",
      shown: false,
    },
    { name: "completed", settings: { onboarding_completed: true, selected_model: "small" }, screen: "done", shown: false },
    {
      name: "completed, the selected model retired",
      settings: { onboarding_completed: true, selected_model: "old" },
      extra: { get_retired_models: [{ id: "other", name: "", size_mb: 1, replacement_repo: "" }, { id: "old", name: "", size_mb: 1, replacement_repo: "" }] },
      screen: "migration",
      shown: true,
    },
    {
      name: "completed, a retired model on disk that is not in use",
      settings: { onboarding_completed: true, selected_model: "small" },
      extra: { get_retired_models: [{ id: "old", name: "", size_mb: 1, replacement_repo: "" }] },
      screen: "done",
      shown: false,
    },
    {
      name: "Windows denies the microphone",
      platform: "windows",
      settings: { onboarding_completed: true },
      extra: { get_windows_microphone_permission_status: { supported: true, overall_access: "denied" } },
      screen: "permissions",
      shown: true,
    },
    {
      name: "Windows permission query fails",
      platform: "windows",
      settings: { onboarding_completed: true },
      extra: {
        get_windows_microphone_permission_status: () => {
          throw "no such service";
        },
      },
      screen: "done",
      shown: false,
    },
  ];
  for (const c of cases)
    it(c.name + " → " + c.screen, async () => {
      host.answer = answering(coreTable(c.settings, c.extra));
      const { runScreenGate } = await import("../../src/main/shell/gate");
      const result = await runScreenGate(c.platform ?? "linux");
      expect(result.screen).toBe(c.screen);
      expect(host.commands().includes("show_main_window_command")).toBe(c.shown);
      // The permission query is Windows' alone.
      expect(host.commands().includes("get_windows_microphone_permission_status")).toBe(
        c.platform === "windows" && c.screen !== "flow",
      );
    });

  it("a failed check is logged under its own text", async () => {
    host.answer = answering(
      coreTable(
        { onboarding_completed: true },
        {
          get_retired_models: () => {
            throw "disk gone";
          },
        },
      ),
    );
    const { runScreenGate } = await import("../../src/main/shell/gate");
    await runScreenGate("linux");
    expect(errorLog).toHaveBeenCalledWith("Failed to check onboarding status:", "disk gone");
  });
});

// The window waits for this word before it shows the page: said early, it
// shows the page's bare background while the core is still asked.
it("says the first screen is on the page only once it is", async () => {
  let answerSettings: (settings: unknown) => void = () => {};
  const settings = new Promise((done) => (answerSettings = done));
  host.answer = answering(coreTable(() => settings));
  const saidWith: string[] = [];
  await mountApp(() => saidWith.push(text()));
  expect(saidWith).toEqual([]);
  answerSettings({ onboarding_completed: false });
  await settle();
  expect(saidWith).toHaveLength(1);
  expect(saidWith[0]).toContain("Welcome to korva");
});

describe("first run", () => {
  it("the welcome's start completes once, then starts the services once and reads both device lists", async () => {
    host.answer = answering(coreTable({ onboarding_completed: false }));
    await mountApp();
    expect(text()).toContain("Welcome to korva");
    expect(host.commands()).not.toContain("initialize_shortcuts");
    expect(sidebar()).toEqual([]);

    host.calls.length = 0;
    const start = [...view!.container.querySelectorAll("button")].find((b) => b.textContent === "Open korva's settings");
    await click(start!);
    await settle();
    const order = host.commands().filter((c) => !c.startsWith("plugin:") && c !== "get_history_entries");
    expect(order.filter((c) => c === "complete_onboarding")).toHaveLength(1);
    expect(order.filter((c) => c === "initialize_input_simulator")).toHaveLength(1);
    expect(order.filter((c) => c === "initialize_shortcuts")).toHaveLength(1);
    const at = (c: string) => order.indexOf(c);
    expect(at("complete_onboarding")).toBeLessThan(at("initialize_input_simulator"));
    expect(at("complete_onboarding")).toBeLessThan(at("initialize_shortcuts"));
    expect(at("initialize_shortcuts")).toBeLessThan(at("get_available_microphones"));
    expect(order).toContain("get_available_output_devices");
    expect(sidebar()[0]).toBe("korva");
  });

  // The welcome has no footer to count a notice once its toast is gone: a
  // notice that stood at the start (no sound server) stays over it.
  it("the welcome shows a notice that stood at the start past the toast's time", async () => {
    const noSoundServer = { code: "NoMicrophone", level: "error", source: "dictation", detail: "no_sound_server" };
    host.answer = answering(coreTable({ onboarding_completed: false }, { get_active_notices: [noSoundServer] }));
    const main = await mountApp();
    vi.useFakeTimers();
    try {
      await act(async () => await main.notices.getState().initialize());
      await act(async () => void vi.advanceTimersByTime(60_000));
    } finally {
      vi.useRealTimers();
    }
    expect(text()).toContain("Welcome to korva");
    expect(text()).toContain("No Microphone Found");
    expect(text()).toContain("korva found no sound server");
  });

  it("a refused completion still opens the sections, and failed services are only logged", async () => {
    host.answer = answering(
      coreTable(
        { onboarding_completed: false },
        {
          complete_onboarding: () => {
            throw "settings locked";
          },
          initialize_shortcuts: () => {
            throw "no display";
          },
        },
      ),
    );
    await mountApp();
    const start = [...view!.container.querySelectorAll("button")].find((b) => b.textContent === "Open korva's settings");
    await click(start!);
    await settle();
    expect(sidebar().length).toBeGreaterThan(0);
    expect(host.commands()).toContain("initialize_input_simulator");
    expect(errorLog).toHaveBeenCalledWith("Failed to initialize:", "no display");
  });
});

describe("sections and the debug shortcut", () => {
  it("lists the conditional sections in table order and follows Ctrl+Shift+D on the welcome too", async () => {
    let settings: Record<string, unknown> = { onboarding_completed: true, post_process_enabled: true, debug_mode: false };
    host.answer = answering(
      coreTable(() => settings, {
        change_debug_mode_setting: (args: Record<string, unknown>) => {
          settings = { ...settings, debug_mode: args.enabled };
          return null;
        },
      }),
    );
    await mountApp();
    expect(sidebar()).toEqual(["korva", "general", "history", "models", "advanced", "postprocessing", "about"]);

    for (const keys of [
      { key: "D", ctrlKey: true, shiftKey: true },
      { key: "d", metaKey: true, shiftKey: true },
    ]) {
      const before = settings.debug_mode;
      const event = new KeyboardEvent("keydown", { ...keys, cancelable: true });
      await act(async () => void window.dispatchEvent(event));
      await settle();
      expect(event.defaultPrevented).toBe(true);
      expect(host.calls.filter((c) => c.command === "change_debug_mode_setting").at(-1)?.args).toEqual({
        enabled: !before,
      });
      host.deliver("settings-changed", { setting: "debug_mode", value: settings.debug_mode });
      await settle();
      expect(sidebar().includes("debug")).toBe(settings.debug_mode === true);
      if (settings.debug_mode)
        expect(sidebar().slice(-4)).toEqual(["advanced", "postprocessing", "debug", "about"]);
    }
    // Ctrl+D alone or Shift+D alone is not the shortcut.
    const count = host.commands().filter((c) => c === "change_debug_mode_setting").length;
    await act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "d", ctrlKey: true })));
    await act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "D", shiftKey: true })));
    expect(host.commands().filter((c) => c === "change_debug_mode_setting")).toHaveLength(count);
  });

  it("keeps showing a section whose entry went away until another is chosen", async () => {
    let settings: Record<string, unknown> = { onboarding_completed: true, post_process_enabled: true };
    host.answer = answering(coreTable(() => settings));
    await mountApp();
    await click(view!.container.querySelector('[data-section="postprocessing"]'));
    settings = { ...settings, post_process_enabled: false };
    host.deliver("settings-changed", { setting: "post_process_enabled", value: false });
    await settle();
    expect(sidebar()).not.toContain("postprocessing");
    expect(view!.container.querySelector("[data-section-content]")?.getAttribute("data-section-content")).toBe(
      "postprocessing",
    );
    await click(view!.container.querySelector('[data-section="about"]'));
    expect(view!.container.querySelector("[data-section-content]")?.getAttribute("data-section-content")).toBe("about");
  });
});

describe("footer", () => {
  it("shows the build's own version when the shell cannot say", async () => {
    host.answer = answering(
      coreTable(
        { onboarding_completed: true },
        {
          "plugin:app|version": () => {
            throw "no version";
          },
        },
      ),
    );
    await mountApp();
    expect(view!.container.querySelector("[data-app-version]")?.textContent).toBe("v0.11.1");
    // That version is the application's: the page's package and the build agree.
    const cmake = readFileSync(join(process.cwd(), "..", "CMakeLists.txt"), "utf8");
    const pkg = JSON.parse(readFileSync(join(process.cwd(), "package.json"), "utf8")) as { version: string };
    expect(cmake).toMatch(new RegExp(`project\\(korva VERSION ${pkg.version.replaceAll(".", "\\.")}\\b`));
  });

  it("tells History's jobs and opens History on a click", async () => {
    host.answer = answering(coreTable({ onboarding_completed: true }));
    const main = await mountApp();
    const jobs = () => view!.container.querySelector("[data-jobs-status]");
    expect(jobs()).toBeNull();
    const steps: [Record<number, unknown>, string][] = [
      [{ 1: { state: "queued" } }, "Waiting to transcribe"],
      [{ 1: { state: "running", percent: 0 }, 2: { state: "queued" } }, "Transcribing..."],
      [{ 1: { state: "running", percent: 41.6 } }, "Transcribing, 42%"],
    ];
    for (const [map, expected] of steps) {
      await act(async () => main.jobs.setState({ jobs: map as never }));
      expect(jobs()?.textContent).toBe(expected);
    }
    await click(jobs());
    expect(view!.container.querySelector("[data-section-content]")?.getAttribute("data-section-content")).toBe("history");
  });
});

describe("drop zone", () => {
  const drag = (payload: unknown) => act(async () => host.deliver("korva://drag-drop", payload));

  it("does nothing while the welcome shows", async () => {
    host.answer = answering(coreTable({ onboarding_completed: false }));
    await mountApp();
    await drag({ type: "enter", paths: ["/a.wav"], position: { x: 1, y: 1 } });
    expect(view!.container.querySelector("[data-drop-zone]")).toBeNull();
    await drag({ type: "drop", paths: ["/a.wav"], position: { x: 1, y: 1 } });
    await settle();
    expect(host.commands()).not.toContain("transcribe_file");
  });

  it("veils on enter with paths, and a drop opens History before the first file is read", async () => {
    let sectionAtFirstRead: string | null | undefined;
    host.answer = answering(
      coreTable(
        { onboarding_completed: true },
        {
          transcribe_file: () => {
            sectionAtFirstRead ??= view!.container.querySelector("[data-section-content]")?.getAttribute("data-section-content");
            return { id: 1 };
          },
        },
      ),
    );
    await mountApp();
    await drag({ type: "enter", paths: [], position: { x: 1, y: 1 } });
    expect(view!.container.querySelector("[data-drop-zone]")).toBeNull();
    await drag({ type: "enter", paths: ["/x/a.wav"], position: { x: 1, y: 1 } });
    expect(view!.container.querySelector("[data-drop-zone]")?.textContent).toContain("Drop to transcribe");
    await drag({ type: "over", position: { x: 5, y: 5 } });
    expect(view!.container.querySelector("[data-drop-zone]")).not.toBeNull();
    await drag({ type: "leave" });
    expect(view!.container.querySelector("[data-drop-zone]")).toBeNull();
    await drag({ type: "drop", paths: ["/x/a.wav", "/x/b.wav"], position: { x: 1, y: 1 } });
    await settle();
    expect(sectionAtFirstRead).toBe("history");
    expect(host.calls.filter((c) => c.command === "transcribe_file").map((c) => c.args.path)).toEqual([
      "/x/a.wav",
      "/x/b.wav",
    ]);
  });
});
