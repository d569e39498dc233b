// @vitest-environment happy-dom
// The page's transport to its host: calls and their refusals, events fanned
// out by name and announced to the core, and the generated bindings over it.
import { beforeEach, describe, expect, test } from "vitest";
import { TestHost, answering } from "./support/fake-host";

const host = new TestHost("korva_picker").install();
const shell = await import("../src/shell");
const { commands, events } = await import("../src/bindings");

beforeEach(() => {
  host.calls.length = 0;
  host.answer = answering({});
});

describe("calls", () => {
  test("a call carries the command and its arguments, {} when it has none", async () => {
    host.answer = answering({ get_app_settings: { theme: "dark" }, change_binding: null });
    expect(await shell.invoke("get_app_settings")).toEqual({ theme: "dark" });
    await commands.changeBinding("transcribe", "ctrl+space");
    expect(host.calls).toEqual([
      { command: "get_app_settings", args: {} },
      { command: "change_binding", args: { id: "transcribe", binding: "ctrl+space" } },
    ]);
  });

  test("the bindings' result forms over the real transport", async () => {
    const invalid = "invalid args `ms` for command `change_hold_threshold_ms_setting`";
    host.answer = answering({
      is_laptop: false,
      is_portable: false,
      change_hold_threshold_ms_setting: () => {
        throw invalid;
      },
      dismiss_notice: () => {
        throw "Notice store is not available";
      },
    });
    expect(await commands.isLaptop()).toEqual({ status: "ok", data: false });
    expect(await commands.isPortable()).toBe(false);
    // Called without its argument: {} is sent and the refusal is a result record.
    const call = commands.changeHoldThresholdMsSetting as unknown as () => Promise<unknown>;
    expect(await call()).toEqual({ status: "error", error: invalid });
    expect(host.calls.at(-1)).toEqual({ command: "change_hold_threshold_ms_setting", args: {} });
    await expect(commands.dismissNotice("dictation", "PasteFailed")).rejects.toBe("Notice store is not available");
  });

  test("a record argument travels as the caller built it", async () => {
    host.answer = answering({ korva_set_online_transcription: null });
    const choice = { provider: "custom", model: null, base_url: "http://127.0.0.1:8000/v1" } as const;
    await commands.korvaSetOnlineTranscription(choice);
    expect(host.calls.at(-1)).toEqual({ command: "korva_set_online_transcription", args: { choice } });
  });

  test("the label, the OS and asset addresses come from the host object", () => {
    expect(shell.currentLabel()).toBe("korva_picker");
    expect(shell.osPlatform()).toBe("linux");
    expect(shell.assetUrl("/data/recordings/a b.wav")).toBe("asset://localhost/%2Fdata%2Frecordings%2Fa%20b.wav");
  });

  test("the services send the keys of the host contract", async () => {
    host.answer = answering({
      "plugin:os|locale": "fr-FR",
      "plugin:app|version": "0.11.1",
      "plugin:dialog|ask": true,
      "plugin:dialog|open": ["/a.wav"],
      "plugin:opener|open_url": null,
    });
    expect(await shell.osLocale()).toBe("fr-FR");
    expect(await shell.appVersion()).toBe("0.11.1");
    expect(await shell.ask("Delete?", { title: "korva", kind: "warning", cancelLabel: "No" })).toBe(true);
    expect(await shell.openDialog({ multiple: true, filters: [{ name: "Audio", extensions: ["wav"] }] })).toEqual([
      "/a.wav",
    ]);
    await shell.openUrl("https://korva.example/");
    expect(host.calls.slice(2)).toEqual([
      { command: "plugin:dialog|ask", args: { message: "Delete?", title: "korva", kind: "warning", cancelButtonLabel: "No" } },
      {
        command: "plugin:dialog|open",
        args: { options: { multiple: true, filters: [{ name: "Audio", extensions: ["wav"] }] } },
      },
      { command: "plugin:opener|open_url", args: { url: "https://korva.example/" } },
    ]);
  });
});

describe("events", () => {
  test("listeners hear their event by name until stopped, and each is announced to the core", async () => {
    const heard: unknown[] = [];
    const stop = await shell.listen("theme-changed", (e) => heard.push(e));
    const other = await events.streamTextEvent.listen((p) => heard.push(["typed", p]));
    host.deliver("theme-changed", "dark");
    host.deliver("stream-text-event", { committed: "a", tentative: "" });
    host.deliver("settings-changed", null);
    stop();
    other();
    host.deliver("theme-changed", "light");
    host.deliver("stream-text-event", { committed: "ab", tentative: "" });
    expect(heard).toEqual([
      { event: "theme-changed", payload: "dark" },
      ["typed", { committed: "a", tentative: "" }],
    ]);
    expect(host.calls.filter((c) => c.command.startsWith("plugin:event"))).toEqual([
      { command: "plugin:event|listen", args: { event: "theme-changed" } },
      { command: "plugin:event|listen", args: { event: "stream-text-event" } },
      { command: "plugin:event|unlisten", args: { event: "theme-changed", eventId: 100 } },
      { command: "plugin:event|unlisten", args: { event: "stream-text-event", eventId: 101 } },
    ]);
  });

  test("once calls its handler at most once, even for events in a row", async () => {
    const heard: unknown[] = [];
    await events.transcriptionJob.once((p) => heard.push(p));
    host.deliver("transcription-job", { entry_id: 1 });
    host.deliver("transcription-job", { entry_id: 2 });
    expect(heard).toEqual([{ entry_id: 1 }]);
    expect(host.commands()).toContain("plugin:event|unlisten");
  });

  test("a handler that throws does not keep the others from the event", async () => {
    const heard: string[] = [];
    const quiet = console.error;
    console.error = () => {};
    try {
      const a = await shell.listen("x", () => {
        throw new Error("boom");
      });
      const b = await shell.listen("x", () => heard.push("b"));
      host.deliver("x", null);
      a();
      b();
    } finally {
      console.error = quiet;
    }
    expect(heard).toEqual(["b"]);
  });

  test("a refused listen leaves no listener behind and rejects", async () => {
    host.answer = () => {
      throw "`plugin:event|listen` is not allowed in window `korva_picker`";
    };
    const heard: unknown[] = [];
    await expect(shell.listen("y", (e) => heard.push(e))).rejects.toMatch("not allowed");
    host.deliver("y", 1);
    expect(heard).toEqual([]);
  });

  test("emitting goes to every window, or through a window's channel to that label", async () => {
    await events.recordingStateEvent.emit({ phase: "stopped" } as never);
    await events.noticesChanged.window("recording_overlay").emit([] as never);
    await shell.emit("korva://popup-ready");
    expect(host.calls).toEqual([
      { command: "plugin:event|emit", args: { event: "recording-state-event", payload: { phase: "stopped" } } },
      { command: "plugin:event|emit_to", args: { target: "recording_overlay", event: "notices-changed", payload: [] } },
      { command: "plugin:event|emit", args: { event: "korva://popup-ready" } },
    ]);
  });
});
