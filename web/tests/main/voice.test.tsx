// @vitest-environment happy-dom
// The voice group and its loader on a fake core that keeps the voice settings
// as the core would (setters change what the next read answers).
import { act } from "react";
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import type { VoiceModel, VoiceOverview } from "../../src/bindings";
import { TestHost, answering } from "../support/fake-host";
import { click, render, type Rendered } from "../pages/render";

const host = new TestHost("main", "linux").install();
await import("../../src/shell/language");
await import("../../src/korva/languages");
const stores = await import("../../src/main/stores");
const { VoiceGroup, useVoiceOverview, VOICE_RELOAD_EVENTS } = await import("../../src/main/voice");

const model = (id: string, extra: Partial<VoiceModel> = {}): VoiceModel => ({
  id,
  name: id.toUpperCase(),
  size_mb: 500,
  is_downloaded: false,
  is_downloading: false,
  knows_language: true,
  forced_language: false,
  ...extra,
});

function overview(extra: Partial<VoiceOverview> = {}, transcription: Partial<VoiceOverview["transcription"]> = {}): VoiceOverview {
  return {
    spoken_language: null,
    effective_spoken_language: "fr",
    current: null,
    recommended: null,
    ...extra,
    transcription: {
      mode: "online",
      local_ready: false,
      online: { provider: "groq", model: null, base_url: null },
      keys: { openai: false, groq: false, custom: false },
      default_model: "whisper-large-v3-turbo",
      uses: "online",
      online_problem: null,
      ...transcription,
    },
  };
}

let voice: VoiceOverview;
let view: Rendered | null = null;
let main: ReturnType<typeof stores.createMainStores>;

beforeEach(() => {
  host.calls.length = 0;
  host.answer = answering({
    korva_get_voice: () => structuredClone(voice),
    korva_set_online_transcription: ({ choice }: Record<string, unknown>) => {
      voice.transcription.online = choice as VoiceOverview["transcription"]["online"];
      return null;
    },
    korva_set_transcription_key: ({ provider, key }: Record<string, unknown>) => {
      voice.transcription.keys[provider as "openai"] = (key as string).trim() !== "";
      return null;
    },
    korva_set_transcription_mode: ({ mode }: Record<string, unknown>) => {
      voice.transcription.mode = mode as "local";
      return null;
    },
    korva_set_spoken_language: ({ language }: Record<string, unknown>) => {
      voice.spoken_language = language as string | null;
      return null;
    },
    get_app_settings: { bindings: {} },
    get_default_settings: {},
    check_custom_sounds: { start: false, stop: false },
    is_update_checks_locked: false,
  });
  main = stores.createMainStores();
});
afterEach(async () => {
  await view?.unmount();
  view = null;
});

async function mount() {
  view = await render(
    <stores.StoresProvider stores={main}>
      <VoiceGroup effectiveUserLanguage="en" />
    </stores.StoresProvider>,
  );
  await act(async () => {});
}

const calls = (command: string) => host.calls.filter((c) => c.command === command).map((c) => c.args);
const text = () => view!.container.textContent ?? "";
const button = (name: string) =>
  [...view!.container.querySelectorAll("button")].find((b) => b.textContent === name || b.getAttribute("aria-label") === name)!;
const field = (placeholder: string) => view!.container.querySelector(`input[placeholder='${placeholder}']`) as HTMLInputElement;

async function typeInto(input: HTMLInputElement, value: string) {
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
async function choose(current: string, option: string) {
  await click(button(current));
  await click([...view!.container.querySelectorAll("[role=option]")].find((o) => o.textContent === option)!);
  await act(async () => {});
}

describe("online service", () => {
  test("custom → groq → custom keeps no address and resets the model at every switch", async () => {
    voice = overview({}, { online: { provider: "custom", model: "big", base_url: "http://127.0.0.1:8000/v1" } });
    await mount();
    await choose("My own server", "Groq");
    await choose("Groq", "My own server");
    expect(calls("korva_set_online_transcription")).toEqual([
      { choice: { provider: "groq", model: null, base_url: null } },
      { choice: { provider: "custom", model: null, base_url: null } },
    ]);
  });

  test("the address is saved trimmed on leaving, empty as null, unchanged not at all", async () => {
    voice = overview({}, { online: { provider: "custom", model: null, base_url: null } });
    await mount();
    const url = field("http://localhost:8000/v1");
    await typeInto(url, "  http://10.0.0.2:9000/v1 ");
    await act(async () => url.dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
    expect(url.value).toBe("http://10.0.0.2:9000/v1");
    await act(async () => url.dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
    await typeInto(url, "   ");
    await act(async () => url.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    expect(calls("korva_set_online_transcription")).toEqual([
      { choice: { provider: "custom", model: null, base_url: "http://10.0.0.2:9000/v1" } },
      { choice: { provider: "custom", model: null, base_url: null } },
    ]);
    // The model field shows the provider's default as its placeholder.
    expect(field("Default: whisper-large-v3-turbo")).not.toBeNull();
  });

  test("a saved OpenAI key: Replace opens the form with Cancel; spaces cannot be saved; Remove sends an empty key", async () => {
    voice = overview({}, { online: { provider: "openai", model: null, base_url: null }, keys: { openai: true, groq: false, custom: false } });
    await mount();
    expect(text()).toContain("Key saved, the same one as for translation");
    await click(button("Replace"));
    const key = view!.container.querySelector("input[type=password]") as HTMLInputElement;
    expect(key.placeholder).toBe("Paste your key");
    expect(button("Cancel")).toBeDefined();
    await typeInto(key, "   ");
    expect(button("Save").disabled).toBe(true);
    await act(async () => key.form!.requestSubmit());
    expect(calls("korva_set_transcription_key")).toEqual([]);
    await click(button("Cancel"));
    await click(button("Remove"));
    expect(calls("korva_set_transcription_key")).toEqual([{ provider: "openai", key: "" }]);
    // After the save the settings and the overview are read again.
    expect(host.commands()).toContain("get_app_settings");
    expect(text()).toContain("OpenAI key");
    expect(view!.container.querySelector("input[type=password]")).not.toBeNull();
  });

  test("a key is sent as typed; a refused save still clears the form and reads the overview again", async () => {
    voice = overview();
    await mount();
    host.answer = ((previous) => (command: string, args: Record<string, unknown>) => {
      if (command === "korva_set_transcription_key") throw "keyring locked";
      return previous(command, args);
    })(host.answer);
    const key = view!.container.querySelector("input[type=password]") as HTMLInputElement;
    await typeInto(key, " gsk_123 ");
    const reads = calls("korva_get_voice").length;
    await act(async () => key.form!.requestSubmit());
    await act(async () => {});
    expect(host.calls.filter((c) => c.command === "korva_set_transcription_key").map((c) => c.args)).toEqual([
      { provider: "groq", key: " gsk_123 " },
    ]);
    expect(key.value).toBe("");
    expect(calls("korva_get_voice").length).toBe(reads + 1);
  });

  test("local mode hides the service and the warning; others warn while nothing can transcribe", async () => {
    voice = overview({}, { mode: "auto", uses: "none" });
    await mount();
    expect(text()).toContain("The speak shortcut can't transcribe yet");
    expect(text()).toContain("No voice model on this computer: your voice is sent to Groq");
    await choose("Automatic", "On this computer");
    expect(calls("korva_set_transcription_mode")).toEqual([{ mode: "local" }]);
    expect(text()).not.toContain("The speak shortcut can't transcribe yet");
    expect(text()).not.toContain("Service");
    expect(text()).toContain("No voice model yet: download the one below");
  });
});

describe("spoken language and model", () => {
  test("a language outside the built-in list is still offered; my language is sent as null", async () => {
    voice = overview({ spoken_language: "eo", effective_spoken_language: "eo" });
    await mount();
    await choose("Esperanto", "My language (English)");
    expect(calls("korva_set_spoken_language")).toEqual([{ language: null }]);
  });

  test.each([
    [
      "a current model that lacks the language: the suggestion is offered",
      overview({ current: model("small", { is_downloaded: true, knows_language: false }), recommended: model("turbo") }),
      ["SMALL doesn't know French.", "For French, korva suggests TURBO (500 MB), downloaded once and run on this computer.", "Download TURBO (500 MB)"],
    ],
    [
      "the suggestion equal to the model in use is not offered again",
      overview({ current: model("turbo", { is_downloaded: true, forced_language: true }), recommended: model("turbo") }),
      ["TURBO is ready and transcribes French.", "!korva suggests"],
    ],
    [
      "another downloaded suggestion beside a ready model",
      overview({ current: model("small", { is_downloaded: true }), recommended: model("turbo", { is_downloaded: true }) }),
      ["SMALL is ready and recognizes French on its own.", "You can also use TURBO (500 MB)", "Use TURBO"],
    ],
    [
      "nothing known for the language",
      overview(),
      ["No voice model yet.", "No suggested model knows this language yet: pick one in Models.", "The same model also serves voice dictation."],
    ],
    [
      "a download under way",
      overview({ recommended: model("turbo", { is_downloading: true }) }),
      ["Downloading… 0 %", "!Download TURBO"],
    ],
  ])("%s", async (_, given, expected) => {
    voice = given;
    await mount();
    const block = view!.container.querySelector("[data-voice-model]")!.textContent!;
    for (const piece of expected)
      if (piece.startsWith("!")) expect(block).not.toContain(piece.slice(1));
      else expect(block).toContain(piece);
  });

  test("a failed download leaves the button; a finished one selects the model", async () => {
    voice = overview({ recommended: model("turbo") });
    let ok = true;
    host.answer = ((previous) => (command: string, args: Record<string, unknown>) => {
      if (command === "download_model") {
        if (!ok) throw "network down";
        return null;
      }
      if (command === "set_active_model") return null;
      if (command === "get_available_models" || command === "get_current_model") return command === "get_current_model" ? "" : [];
      return previous(command, args);
    })(host.answer);
    await mount();
    ok = false;
    await click(button("Download TURBO (500 MB)"));
    await act(async () => {});
    expect(calls("set_active_model")).toEqual([]);
    expect(button("Download TURBO (500 MB)").disabled).toBe(false);
    ok = true;
    await click(button("Download TURBO (500 MB)"));
    await act(async () => {});
    expect(calls("download_model")).toHaveLength(2);
    expect(calls("set_active_model")).toEqual([{ modelId: "turbo" }]);
  });
});

test("the loader reads on mount and on each of the seven events, keeps the last overview on failure, and stops on unmount", async () => {
  voice = overview();
  let seen: VoiceOverview | null = null;
  function Probe() {
    seen = useVoiceOverview().voice;
    return null;
  }
  view = await render(<Probe />);
  await act(async () => {});
  expect(seen!.effective_spoken_language).toBe("fr");
  expect(VOICE_RELOAD_EVENTS).toHaveLength(7);
  for (const name of VOICE_RELOAD_EVENTS) {
    voice.effective_spoken_language = name;
    await act(async () => host.deliver(name, null));
    expect(seen!.effective_spoken_language).toBe(name);
  }
  host.answer = () => {
    throw "core gone";
  };
  await act(async () => host.deliver("models-updated", null));
  expect(seen!.effective_spoken_language).toBe("model-state-changed");
  await view.unmount();
  view = null;
  expect(host.commands().filter((c) => c === "plugin:event|unlisten")).toHaveLength(7);
});
