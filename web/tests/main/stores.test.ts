// @vitest-environment happy-dom
// The main window's page stores over the real bindings, on a test host whose
// answers each test sets. Every test loads the modules afresh, so listeners
// of an earlier test's stores never hear this test's events.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import schema from "../../src/bindings/schema.json";
import { TestHost, answering } from "../support/fake-host";

const host = new TestHost("main", "linux").install();
type Stores = import("../../src/main/stores").MainStores;

let table: Record<string, unknown>;
let errors: string[];
let warnings: string[];

async function freshStores(): Promise<Stores> {
  vi.resetModules();
  const { createMainStores } = await import("../../src/main/stores");
  return createMainStores();
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const argsOf = (command: string) => host.calls.filter((c) => c.command === command).map((c) => c.args);
const countOf = (command: string) => argsOf(command).length;

beforeEach(() => {
  host.calls.length = 0;
  errors = [];
  warnings = [];
  vi.spyOn(console, "error").mockImplementation((...a) => void errors.push(a.map(String).join(" ")));
  vi.spyOn(console, "warn").mockImplementation((...a) => void warnings.push(a.map(String).join(" ")));
  table = {
    get_app_settings: {
      selected_microphone: null,
      clamshell_microphone: null,
      selected_output_device: "Speakers",
      always_on_microphone: null,
      update_checks_enabled: false,
      vad_backend: "silero",
      theme: "light",
      bindings: { transcribe: { id: "transcribe", name: "T", description: "", default_binding: "ctrl+space", current_binding: "alt+space" } },
    },
    get_default_settings: { selected_microphone: null, theme: "system" },
    is_update_checks_locked: false,
    check_custom_sounds: { start: true, stop: false },
    get_available_microphones: [
      { index: "default", name: "default", is_default: true },
      { index: "0", name: "USB Mic", is_default: false },
      { index: "1", name: "Default", is_default: false },
    ],
  };
  host.answer = answering(table);
});
afterEach(() => vi.restoreAllMocks());

type SchemaCommand = { name: string; arguments: { key: string }[] };
const schemaCommands = new Map((schema.commands as SchemaCommand[]).map((c) => [c.name, c]));
const settingFields = new Set(
  (schema.types as { name: string; fields?: { name: string }[] }[])
    .find((t) => t.name === "AppSettings")!
    .fields!.map((f) => f.name),
);

describe("settings key to command table", () => {
  it("sends every key's value to an existing command under its only argument", async () => {
    const { SETTING_COMMANDS, settingCall } = await import("../../src/main/stores/setting-commands");
    expect(Object.keys(SETTING_COMMANDS)).toHaveLength(55);
    for (const [key, row] of Object.entries(SETTING_COMMANDS)) {
      expect(settingFields, key).toContain(key);
      const command = schemaCommands.get(row.command);
      expect(command, `${key} → ${row.command}`).toBeDefined();
      expect(command!.arguments.map((a) => a.key), key).toEqual([row.argument]);
      expect(settingCall(key, 7)).toEqual({ command: row.command, args: { [row.argument]: 7 } });
    }
    expect(settingCall("model_unload_timeout", "never")).toBeUndefined();
    expect(settingCall("toString", 1)).toBeUndefined();
  });

  it.each([
    ["selected_microphone", "Default", "default"],
    ["selected_microphone", null, "default"],
    ["selected_microphone", "USB Mic", "USB Mic"],
    ["selected_output_device", "Default", "default"],
    ["selected_output_device", null, "default"],
    ["clamshell_microphone", "Default", "default"],
    ["clamshell_microphone", null, null],
    ["selected_channel", null, null],
    ["transcribe_gpu_device", null, null],
  ])("%s %j is sent as %j", async (key, value, sent) => {
    const { settingCall } = await import("../../src/main/stores/setting-commands");
    expect(Object.values(settingCall(key, value)!.args)).toEqual([sent]);
  });
});

describe("SettingsStore", () => {
  it("starts once, holds Default for the system microphone and one Default device first", async () => {
    const { settings } = await freshStores();
    await Promise.all([settings.getState().initialize(), settings.getState().initialize()]);
    expect(countOf("get_app_settings")).toBe(1);
    const s = settings.getState();
    expect(s.isLoading).toBe(false);
    expect(s.settings).toMatchObject({ selected_microphone: "Default", clamshell_microphone: "Default", always_on_microphone: false });
    expect(s.customSounds).toEqual({ start: true, stop: false });
    expect(s.updateChecksLocked).toBe(false);
    await s.refreshAudioDevices();
    expect(settings.getState().audioDevices.map((d) => d.name)).toEqual(["Default", "USB Mic"]);

    table.get_available_microphones = () => {
      throw new Error("gone");
    };
    await s.refreshAudioDevices();
    expect(settings.getState().audioDevices.map((d) => d.name)).toEqual(["Default"]);
    expect(errors.some((e) => e.startsWith("Failed to load audio devices:"))).toBe(true);
  });

  it("keeps the last record and ends loading when a read fails", async () => {
    const { settings } = await freshStores();
    table.get_app_settings = () => {
      throw "store locked";
    };
    table.is_update_checks_locked = () => {
      throw new Error("no answer");
    };
    await settings.getState().initialize();
    expect(settings.getState()).toMatchObject({ settings: null, isLoading: false, updateChecksLocked: false });
    expect(errors.some((e) => e.startsWith("Failed to load settings:"))).toBe(true);
  });

  it("shows a change at once with its busy flag and keeps it when the core takes it", async () => {
    const { settings } = await freshStores();
    await settings.getState().initialize();
    let release!: () => void;
    table.change_theme_setting = () => new Promise<null>((r) => (release = () => r(null)));
    const change = settings.getState().updateSetting("theme", "dark");
    expect(settings.getState().settings!.theme).toBe("dark");
    expect(settings.getState().isUpdatingKey("theme")).toBe(true);
    await settle();
    release();
    await change;
    expect(settings.getState().isUpdatingKey("theme")).toBe(false);
    expect(settings.getState().settings!.theme).toBe("dark");
    expect(argsOf("change_theme_setting")).toEqual([{ theme: "dark" }]);
  });

  it.each([
    ["update_checks_enabled", "change_update_checks_setting", true, false, false],
    ["selected_channel", "set_selected_channel", 2, undefined, false],
    ["vad_backend", "change_vad_backend_setting", "earshot", "silero", true],
    ["airpods_mode", "change_airpods_mode_setting", true, undefined, true],
  ])("a refused %s comes back to its previous value", async (key, command, value, previous, raisesNotice) => {
    const stores = await freshStores();
    await stores.settings.getState().initialize();
    table[command] = () => {
      throw "Cannot change this while recording";
    };
    await stores.settings.getState().updateSetting(key, value);
    expect(stores.settings.getState().settings![key as "theme"]).toBe(previous);
    expect(stores.settings.getState().isUpdatingKey(key)).toBe(false);
    expect(errors.some((e) => e.startsWith("Failed to update setting " + key))).toBe(true);
    const local = stores.notices.getState().local;
    expect(local.map((n) => n.title)).toEqual(raisesNotice ? ["Cannot change this while recording"] : []);
    // Other keys changed meanwhile keep their values.
    expect(stores.settings.getState().settings!.theme).toBe("light");
  });

  it("changes keys without a command in the store only", async () => {
    const { settings } = await freshStores();
    await settings.getState().initialize();
    host.calls.length = 0;
    await settings.getState().updateSetting("model_unload_timeout", "never");
    await settings.getState().updateSetting("selected_model", "whisper-small");
    await settings.getState().updateSetting("bindings", {});
    expect(host.commands()).toEqual([]);
    expect(settings.getState().settings).toMatchObject({ model_unload_timeout: "never", selected_model: "whisper-small" });
    expect(warnings).toEqual(["No handler for setting: model_unload_timeout"]);
  });

  it("resets to the default only once defaults are known, sending default for a null microphone", async () => {
    const { settings } = await freshStores();
    table.set_selected_microphone = null;
    await settings.getState().resetSetting("selected_microphone");
    expect(countOf("set_selected_microphone")).toBe(0);
    await settings.getState().initialize();
    await settings.getState().resetSetting("selected_microphone");
    await settings.getState().resetSetting("history_limit"); // no default value: nothing
    expect(argsOf("set_selected_microphone")).toEqual([{ deviceName: "default" }]);
    expect(countOf("update_history_limit")).toBe(0);
  });

  it("re-reads on settings-changed, and the microphones too for the microphone", async () => {
    const { settings } = await freshStores();
    await settings.getState().initialize();
    host.calls.length = 0;
    host.deliver("settings-changed", { setting: "theme", value: "dark" });
    await settle();
    expect([countOf("get_app_settings"), countOf("get_available_microphones")]).toEqual([1, 0]);
    host.deliver("settings-changed", { setting: "selected_microphone", value: "USB Mic" });
    await settle();
    expect([countOf("get_app_settings"), countOf("get_available_microphones")]).toEqual([2, 1]);
    host.deliver("model-state-changed", { event_type: "loaded" });
    await settle();
    expect(countOf("get_app_settings")).toBe(3);
  });

  it("puts a refused binding back and passes the failure on", async () => {
    const { settings } = await freshStores();
    await settings.getState().initialize();
    table.change_binding = { success: false, binding: null, error: "" };
    await expect(settings.getState().updateBinding("transcribe", "ctrl+x")).rejects.toThrow("Failed to update binding");
    expect(settings.getState().settings!.bindings!.transcribe?.current_binding).toBe("alt+space");
    expect(settings.getState().isUpdatingKey("binding_transcribe")).toBe(false);

    table.change_binding = () => {
      throw "shortcut taken";
    };
    await expect(settings.getState().updateBinding("transcribe", "ctrl+y")).rejects.toThrow("shortcut taken");
    table.change_binding = { success: true, binding: null, error: null };
    await settings.getState().updateBinding("transcribe", "ctrl+z");
    expect(settings.getState().settings!.bindings!.transcribe?.current_binding).toBe("ctrl+z");
  });

  it("clears a provider's model with a new server address and stops at the first refusal", async () => {
    const { settings } = await freshStores();
    await settings.getState().initialize();
    settings.getState().setPostProcessModelOptions("custom", ["a"]);
    table.change_post_process_base_url_setting = null;
    table.change_post_process_model_setting = null;
    host.calls.length = 0;
    await settings.getState().updatePostProcessBaseUrl("custom", "http://127.0.0.1:8080");
    expect(host.commands()).toEqual([
      "change_post_process_base_url_setting",
      "change_post_process_model_setting",
      "get_app_settings",
    ]);
    expect(argsOf("change_post_process_model_setting")).toEqual([{ providerId: "custom", model: "" }]);
    expect(settings.getState().postProcessModelOptions.custom).toEqual([]);

    settings.getState().setPostProcessModelOptions("custom", ["a"]);
    table.change_post_process_base_url_setting = () => {
      throw "bad address";
    };
    host.calls.length = 0;
    await settings.getState().updatePostProcessBaseUrl("custom", "nope");
    expect(host.commands()).toEqual(["change_post_process_base_url_setting"]);
    expect(settings.getState().postProcessModelOptions.custom).toEqual(["a"]);
    expect(errors.some((e) => e.startsWith("Failed to persist base URL:"))).toBe(true);
  });

  it("keeps fetched model options when a later fetch fails", async () => {
    const { settings } = await freshStores();
    table.fetch_post_process_models = ["m1", "m2"];
    expect(await settings.getState().fetchPostProcessModels("openai")).toEqual(["m1", "m2"]);
    table.fetch_post_process_models = () => {
      throw "offline";
    };
    expect(await settings.getState().fetchPostProcessModels("openai")).toEqual([]);
    expect(settings.getState().postProcessModelOptions.openai).toEqual(["m1", "m2"]);
    expect(settings.getState().isUpdatingKey("post_process_models_fetch:openai")).toBe(false);
  });
});

const model = (id: string, extra: Record<string, unknown> = {}) => ({ id, name: id, is_downloaded: false, is_downloading: false, ...extra });

describe("ModelStore", () => {
  beforeEach(() => {
    table.get_available_models = [model("whisper-small", { is_downloaded: true }), model("parakeet-ultra")];
    table.get_current_model = "whisper-small";
  });

  it("tracks a download from request through verification to completion", async () => {
    const { models, notices } = await freshStores();
    await models.getState().initialize();
    expect(models.getState()).toMatchObject({ initialized: true, loading: false, currentModel: "whisper-small" });
    const { modelDownloadState } = await import("../../src/main/stores/models");
    const state = () => modelDownloadState(models.getState(), "parakeet-ultra");

    notices.getState().notify({ title: "Download failed", detail: "old", key: "model-download:parakeet-ultra" });
    let finish!: (v: null) => void;
    table.download_model = () => new Promise((r) => (finish = r));
    const download = models.getState().downloadModel("parakeet-ultra");
    expect(notices.getState().local).toEqual([]);
    expect(state()).toBe("downloading");
    expect(models.getState().downloadProgress["parakeet-ultra"]).toMatchObject({ percentage: 0, total: 0 });

    // A list taken before the core marked the download keeps it.
    await models.getState().loadModels();
    expect(state()).toBe("downloading");
    host.deliver("model-download-progress", { model_id: "parakeet-ultra", downloaded: 5, total: 10, percentage: 50 });
    host.deliver("model-verification-started", "parakeet-ultra");
    expect(state()).toBe("checking");
    table.get_available_models = [model("whisper-small", { is_downloaded: true }), model("parakeet-ultra", { is_downloaded: true })];
    host.deliver("model-download-complete", "parakeet-ultra");
    finish(null);
    expect(await download).toBe(true);
    await settle();
    expect(state()).toBe("ready");
    expect(models.getState().downloadProgress).toEqual({});
  });

  it("shows downloads started elsewhere and events of ids it does not list", async () => {
    const { models } = await freshStores();
    await models.getState().initialize();
    host.deliver("model-download-progress", { model_id: "language-detector", downloaded: 1, total: 4, percentage: 25 });
    expect(models.getState().downloadProgress["language-detector"].percentage).toBe(25);
    table.get_available_models = [model("whisper-small", { is_downloading: true })];
    await models.getState().loadModels();
    expect(models.getState().downloadingModels).toEqual({ "whisper-small": true });
    expect(models.getState().downloadProgress["whisper-small"]).toBeUndefined();
    // The core no longer downloads it and the page never saw progress: dropped.
    table.get_available_models = [model("whisper-small")];
    await models.getState().loadModels();
    expect(models.getState().downloadingModels).toEqual({});
  });

  it("keeps the old list when a list fails", async () => {
    const { models } = await freshStores();
    await models.getState().initialize();
    table.get_available_models = () => {
      throw "registry busy";
    };
    await models.getState().loadModels();
    expect(models.getState().models.map((m) => m.id)).toEqual(["whisper-small", "parakeet-ultra"]);
    table.get_available_models = () => {
      throw new Error("host gone");
    };
    await models.getState().loadModels();
    expect(models.getState().models).toHaveLength(2);
  });

  it("raises one kept notice per failing model and clears the marks of a refused download", async () => {
    const { models, notices } = await freshStores();
    await models.getState().initialize();
    table.download_model = () => {
      throw "disk full";
    };
    expect(await models.getState().downloadModel("parakeet-ultra")).toBe(false);
    expect(models.getState().downloadingModels).toEqual({});
    expect(models.getState().downloadProgress).toEqual({});
    host.deliver("model-download-failed", { model_id: "parakeet-ultra", error: "disk full" });
    host.deliver("model-download-failed", { model_id: "parakeet-ultra", error: "disk still full" });
    expect(notices.getState().local).toMatchObject([
      { id: "model-download:parakeet-ultra", title: "Download failed", detail: "disk still full", kept: true },
    ]);
  });

  it("returns false from refused switches, cancels and deletions", async () => {
    const { models } = await freshStores();
    await models.getState().initialize();
    table.set_active_model = () => {
      throw "not downloaded";
    };
    table.cancel_download = () => {
      throw "nothing to cancel";
    };
    table.delete_model = () => {
      throw new Error("host gone");
    };
    expect(await models.getState().selectModel("parakeet-ultra")).toBe(false);
    expect(await models.getState().cancelDownload("parakeet-ultra")).toBe(false);
    expect(await models.getState().deleteModel("whisper-small")).toBe(false);
    expect(models.getState().currentModel).toBe("whisper-small");
    table.set_active_model = null;
    expect(await models.getState().selectModel("parakeet-ultra")).toBe(true);
    expect(models.getState().currentModel).toBe("parakeet-ultra");
  });
});

describe("TranscriptionJobStore", () => {
  it("keeps queued and running jobs only", async () => {
    const { jobs } = await freshStores();
    const { hasActiveJobs } = await import("../../src/main/stores/models");
    await jobs.getState().initialize();
    host.deliver("transcription-job", { entry_id: 9, status: { state: "finished" } });
    expect(jobs.getState().jobs).toEqual({});
    host.deliver("transcription-job", { entry_id: 3, status: { state: "queued" } });
    host.deliver("transcription-job", { entry_id: 3, status: { state: "running", percent: 40 } });
    expect(jobs.getState().jobs).toEqual({ 3: { state: "running", percent: 40 } });
    expect(hasActiveJobs(jobs.getState())).toBe(true);
    host.deliver("transcription-job", { entry_id: 3, status: { state: "failed", error: "decoder" } });
    expect(hasActiveJobs(jobs.getState())).toBe(false);
    expect(errors.some((e) => e.startsWith("Transcription of entry 3 failed:"))).toBe(true);
  });
});

describe("NoticesStore", () => {
  const dictation = { code: "MicrophoneSilent", level: "warning", source: "dictation", detail: null };
  const file = { code: "FileTranscriptionFailed", level: "error", source: "file", detail: "x.wav" };

  it("never lets an older read overwrite an event", async () => {
    const { notices } = await freshStores();
    let answer!: (v: unknown) => void;
    table.get_active_notices = () => new Promise((r) => (answer = r));
    const start = notices.getState().initialize();
    await settle();
    host.deliver("notices-changed", { notices: [dictation], raised: dictation });
    answer([]);
    await start;
    expect(notices.getState().notices).toEqual([dictation]);
    expect(notices.getState().toasts).toEqual(["dictation"]);
  });

  it("merges repeated page notices and keeps only keyed ones past a hide", async () => {
    const { notices } = await freshStores();
    const s = () => notices.getState();
    s().notify({ title: "Cannot read file", detail: "a.mp3" });
    s().notify({ title: "Other" });
    s().notify({ title: "Cannot read file", detail: "a.mp3", level: "warning" });
    expect(s().local.map((n) => [n.id, n.level])).toEqual([
      ["Cannot read file|a.mp3", "warning"],
      ["Other|", "error"],
    ]);
    s().notify({ title: "Download failed", key: "model-download:x" });
    expect(s().toasts).toHaveLength(3);
    s().hide();
    expect(s().local.map((n) => n.id)).toEqual(["model-download:x"]);
    expect(s().toasts).toEqual([]);
    s().openPanel();
    s().notify({ title: "While open" });
    expect(s().toasts).toEqual([]);
    expect(s().panelOpen).toBe(true);
    s().clearLocal("While open|");
    s().clearLocal("model-download:x");
    expect(s().panelOpen).toBe(false);
  });

  it("stops a core notice's toast when the core clears it, and closes an emptied panel", async () => {
    const { notices } = await freshStores();
    table.get_active_notices = [];
    await notices.getState().initialize();
    host.deliver("notices-changed", { notices: [file, dictation], raised: dictation });
    expect(notices.getState().toasts).toEqual(["dictation"]);
    host.deliver("notices-changed", { notices: [file], raised: null });
    expect(notices.getState().toasts).toEqual([]);
    notices.getState().openPanel();
    host.deliver("notices-changed", { notices: [], raised: null });
    expect(notices.getState().panelOpen).toBe(false);
  });

  it("counts core notices and kept page notices", async () => {
    const { countNotices } = await import("../../src/main/stores/notices");
    const { notices } = await freshStores();
    table.get_active_notices = [file, dictation];
    await notices.getState().initialize();
    notices.getState().notify({ title: "Not kept", level: "error" });
    notices.getState().notify({ title: "Kept", level: "warning", key: "k" });
    expect(countNotices(notices.getState())).toEqual({ errors: 1, warnings: 2 });
  });

  it("asks the core to drop a dismissed notice without changing anything itself", async () => {
    const { notices } = await freshStores();
    table.get_active_notices = [file];
    table.dismiss_notice = null;
    await notices.getState().initialize();
    await notices.getState().dismiss(file as never);
    expect(argsOf("dismiss_notice")).toEqual([{ source: "file", code: "FileTranscriptionFailed" }]);
    expect(notices.getState().notices).toEqual([file]);
  });
});
