// The generated command wrappers and typed events over a stand-in page
// runtime: the keys each call sends, and the result handling of each form.
import { beforeEach, describe, expect, test, vi } from "vitest";

const runtime = vi.hoisted(() => {
  const calls: { command: string; args?: Record<string, unknown> }[] = [];
  const emitted: { scope: string; event: string; payload: unknown }[] = [];
  const state = { answer: (_command: string): Promise<unknown> => Promise.resolve(null) };
  const scope = (name: string) => ({
    listen: async (event: string) => {
      emitted.push({ scope: name, event, payload: "listen" });
      return () => {};
    },
    once: async (event: string) => {
      emitted.push({ scope: name, event, payload: "once" });
      return () => {};
    },
    emit: async (event: string, payload: unknown) => {
      emitted.push({ scope: name, event, payload });
    },
  });
  const module = {
    invoke: (command: string, args?: Record<string, unknown>) => {
      calls.push(args === undefined ? { command } : { command, args });
      return state.answer(command);
    },
    appEvents: scope("app"),
    windowEvents: (label: string) => scope(`window ${label}`),
  };
  return { calls, emitted, state, module };
});

// The page runtime provides src/bindings/runtime. While only its declaration
// is there, the bindings' import "./runtime" resolves to no file and is mocked
// by that bare name; once a module stands beside it, by its path.
vi.mock("../src/bindings/runtime", () => runtime.module);
vi.mock("./runtime", () => runtime.module);

const { commands, events } = await import("../src/bindings");

beforeEach(() => {
  runtime.calls.length = 0;
  runtime.emitted.length = 0;
  runtime.state.answer = () => Promise.resolve(null);
});

describe("arguments", () => {
  test.each([
    ["changePostProcessBaseUrlSetting", ["openai", "http://x/v1"], "change_post_process_base_url_setting",
      { providerId: "openai", baseUrl: "http://x/v1" }],
    ["changeBinding", ["transcribe", "ctrl+space"], "change_binding", { id: "transcribe", binding: "ctrl+space" }],
    ["changeExternalScriptPathSetting", [null], "change_external_script_path_setting", { path: null }],
    ["getAppSettings", [], "get_app_settings", undefined],
    ["cancelOperation", [], "cancel_operation", undefined],
  ])("%s sends its camelCase keys, or no object without arguments", async (method, args, command, sent) => {
    const call = (commands as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>)[method];
    await call(...args);
    expect(runtime.calls).toEqual([sent === undefined ? { command } : { command, args: sent }]);
    expect(runtime.calls[0]).not.toHaveProperty(sent === undefined ? "args" : "none");
  });
});

describe("results", () => {
  test("a fallible command answers its value or its error text as a status object", async () => {
    runtime.state.answer = () => Promise.resolve(false);
    expect(await commands.isLaptop()).toEqual({ status: "ok", data: false });
    runtime.state.answer = () => Promise.resolve(null);
    expect(await commands.changeAutostartSetting(true)).toEqual({ status: "ok", data: null });
    runtime.state.answer = () => Promise.reject("invalid args `enabled` for command `change_autostart_setting`");
    expect(await commands.changeAutostartSetting(true)).toEqual({
      status: "error",
      error: "invalid args `enabled` for command `change_autostart_setting`",
    });
  });

  test("a rejection that is an exception is thrown on, whatever the form", async () => {
    const failure = new Error("the window is gone");
    runtime.state.answer = () => Promise.reject(failure);
    await expect(commands.isLaptop()).rejects.toBe(failure);
    await expect(commands.isPortable()).rejects.toBe(failure);
    runtime.state.answer = () => Promise.reject("refused");
    await expect(commands.dismissOverlayNotice()).rejects.toBe("refused");
  });

  test("a value command answers the value; a command without result answers nothing", async () => {
    runtime.state.answer = () => Promise.resolve({ kind: "auto" });
    expect(await commands.getLanguageStatus("base")).toEqual({ kind: "auto" });
    runtime.state.answer = () => Promise.resolve(null);
    expect(await commands.dismissNotice("dictation", "PasteFailed")).toBeUndefined();
    expect(runtime.calls.at(-1)).toEqual({ command: "dismiss_notice", args: { source: "dictation", code: "PasteFailed" } });
  });
});

test("typed events use their wire names for the application and for one window", async () => {
  expect(events.noticesChanged.name).toBe("notices-changed");
  await events.noticesChanged.listen(() => {});
  await events.historyUpdatePayload.once(() => {});
  await events.recordingStateEvent.window("main").emit({ phase: "stopped" });
  await events.transcriptionJob.emit({ entry_id: 7, status: { state: "queued" } });
  expect(runtime.emitted).toEqual([
    { scope: "app", event: "notices-changed", payload: "listen" },
    { scope: "app", event: "history-update-payload", payload: "once" },
    { scope: "window main", event: "recording-state-event", payload: { phase: "stopped" } },
    { scope: "app", event: "transcription-job", payload: { entry_id: 7, status: { state: "queued" } } },
  ]);
});
