// @vitest-environment happy-dom
// Capturing a shortcut in the page and through the core's key recording, and
// the language picker's keys, on a fake host with the real settings store.
import { act, useEffect, useState, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { TestHost, answering } from "../support/fake-host";
import { render, type Rendered } from "../pages/render";

const host = new TestHost("main", "linux").install();
await import("../../src/shell/language");
const stores = await import("../../src/main/stores");
const pickers = await import("../../src/main/pickers");

type Capture = import("../../src/main/pickers").ShortcutCapture;
type Picker = import("../../src/main/pickers").LanguagePicker;

const BINDINGS = {
  transcribe: { id: "transcribe", name: "Transcribe", description: "", default_binding: "ctrl+space", current_binding: "ctrl+space" },
};

let view: Rendered | null = null;
afterEach(async () => {
  await view?.unmount();
  view = null;
});
beforeEach(() => {
  host.calls.length = 0;
});

async function mountCapture(
  table: Record<string, unknown>,
  keyboard: string,
  options: import("../../src/main/pickers").ShortcutCaptureOptions = {},
  inside: (capture: Capture) => ReactNode = () => null,
) {
  host.answer = answering({
    get_app_settings: { bindings: structuredClone(BINDINGS), keyboard_implementation: keyboard },
    get_default_settings: {},
    check_custom_sounds: { start: false, stop: false },
    is_update_checks_locked: false,
    change_binding: (args: Record<string, unknown>) => ({ success: true, binding: null, error: null, ...args }),
    suspend_all_bindings: null,
    resume_all_bindings: null,
    start_pelto_keys_recording: null,
    stop_pelto_keys_recording: null,
    ...table,
  });
  const main = stores.createMainStores();
  await main.settings.getState().initialize();
  const seen: { capture: Capture | null; done: number } = { capture: null, done: 0 };
  function View() {
    seen.capture = pickers.useShortcutCapture("transcribe", "linux", { ...options, onDone: () => seen.done++ });
    return inside(seen.capture);
  }
  view = await render(
    <stores.StoresProvider stores={main}>
      <View />
    </stores.StoresProvider>,
  );
  return { main, seen };
}

async function key(type: "keydown" | "keyup", code: string, extra: KeyboardEventInit = {}) {
  await act(async () => {
    window.dispatchEvent(new KeyboardEvent(type, { code, key: code, bubbles: true, cancelable: true, ...extra }));
  });
}

const bindingCalls = () => host.calls.filter((c) => c.command === "change_binding").map((c) => c.args);

describe("in-page capture", () => {
  test("Ctrl, Space, Space up: nothing yet; Ctrl up commits ctrl+space and resumes the bindings", async () => {
    const { seen } = await mountCapture({}, "shell");
    let began = false;
    await act(async () => {
      began = await seen.capture!.start();
    });
    expect(began).toBe(true);
    expect(seen.capture!.mode).toBe("bindings");
    expect(host.commands()).toContain("suspend_all_bindings");
    await key("keydown", "ControlLeft");
    await key("keydown", "Space");
    expect(seen.capture!.partial).toBe("ctrl+space");
    await key("keyup", "Space");
    expect(bindingCalls()).toEqual([]);
    await key("keyup", "ControlLeft");
    expect(bindingCalls()).toEqual([{ id: "transcribe", binding: "ctrl+space" }]);
    expect(seen.capture!.capturing).toBe(false);
    expect(host.commands()).toContain("resume_all_bindings");
    expect(seen.done).toBe(1);
  });

  test("a key that comes as soon as the capture is shown, before the page's later effects, is collected", async () => {
    // A component under the capture types in its own effect: it runs after
    // the capture is committed and before effects of the capture's owner.
    function TypesAtOnce({ capturing }: { capturing: boolean }) {
      useEffect(() => {
        if (capturing) window.dispatchEvent(new KeyboardEvent("keydown", { code: "ControlLeft", key: "Control" }));
      }, [capturing]);
      return null;
    }
    const { seen } = await mountCapture({}, "shell", {}, (capture) => <TypesAtOnce capturing={capture.capturing} />);
    await act(async () => void (await seen.capture!.start()));
    expect(seen.capture!.partial).toBe("ctrl");
  });

  test("Space then Shift is stored with the modifier first; a second start while capturing is refused", async () => {
    const { seen } = await mountCapture({}, "shell");
    await act(async () => void (await seen.capture!.start()));
    let again = true;
    await act(async () => {
      again = await seen.capture!.start();
    });
    expect(again).toBe(false);
    await key("keydown", "Space");
    await key("keydown", "ShiftRight");
    expect(seen.capture!.partial).toBe("space+shift");
    await key("keyup", "Space");
    await key("keyup", "ShiftRight");
    expect(bindingCalls()).toEqual([{ id: "transcribe", binding: "shift+space" }]);
  });

  test("keys of an input-method composition are not captured", async () => {
    const { seen } = await mountCapture({}, "shell");
    await act(async () => void (await seen.capture!.start()));
    await key("keydown", "KeyA", { isComposing: true });
    await key("keyup", "KeyA", { isComposing: true });
    expect(seen.capture!.partial).toBe("");
    expect(seen.capture!.capturing).toBe(true);
  });

  test("a refused change raises its notice, the capture still ends and the bindings resume", async () => {
    const { main, seen } = await mountCapture(
      { change_binding: { success: false, binding: null, error: "ctrl+a is taken" } },
      "shell",
    );
    await act(async () => void (await seen.capture!.start()));
    await key("keydown", "ControlLeft");
    await key("keydown", "KeyA");
    await key("keyup", "KeyA");
    await key("keyup", "ControlLeft");
    expect(main.notices.getState().local.map((n) => n.title)).toEqual(["Failed to set shortcut: ctrl+a is taken"]);
    expect(seen.capture!.capturing).toBe(false);
    expect(host.commands()).toContain("resume_all_bindings");
    // The row shows the stored shortcut again.
    expect(main.settings.getState().settings!.bindings?.transcribe?.current_binding).toBe("ctrl+space");
  });

  test("Escape cancels when asked to and stores nothing; inert capture touches no binding", async () => {
    const { seen } = await mountCapture({}, "shell", { escapeCancels: true });
    await act(async () => void (await seen.capture!.start()));
    await key("keydown", "Escape", { key: "Escape" });
    expect(seen.capture!.capturing).toBe(false);
    expect(bindingCalls()).toEqual([]);
    await view!.unmount();
    view = null;

    host.calls.length = 0;
    const inert = await mountCapture({}, "pelto_keys", { inert: true });
    await act(async () => void (await inert.seen.capture!.start()));
    await key("keydown", "KeyK");
    await key("keyup", "KeyK");
    expect(inert.seen.done).toBe(1);
    expect(host.commands().filter((c) => /binding|pelto/.test(c))).toEqual([]);
  });

  test("leaving while capturing resumes the bindings", async () => {
    const { seen } = await mountCapture({}, "shell");
    await act(async () => void (await seen.capture!.start()));
    await view!.unmount();
    view = null;
    await act(async () => {});
    expect(host.commands()).toContain("resume_all_bindings");
  });
});

describe("capture through the core's key recording", () => {
  const recorded = (modifiers: string[], keyName: string | null, down: boolean, text: string | null) =>
    act(async () =>
      host.deliver("pelto-keys-event", { modifiers, key: keyName, is_key_down: down, hotkey_string: text }),
    );

  test("Alt alone is committed as the modifier combination", async () => {
    const { seen } = await mountCapture({}, "pelto_keys");
    await act(async () => void (await seen.capture!.start()));
    expect(host.calls.find((c) => c.command === "start_pelto_keys_recording")!.args).toEqual({ bindingId: "transcribe" });
    expect(seen.capture!.mode).toBe("pelto-keys");
    await recorded(["alt"], null, true, "alt_left");
    expect(seen.capture!.partial).toBe("alt_left");
    await recorded([], null, false, null);
    expect(bindingCalls()).toEqual([{ id: "transcribe", binding: "alt_left" }]);
    expect(host.commands()).toContain("stop_pelto_keys_recording");
    // Events after the commit change nothing.
    await recorded(["ctrl"], "k", false, "ctrl+k");
    expect(bindingCalls()).toHaveLength(1);
  });

  test("the full combination is kept when the key comes up after a modifier was released", async () => {
    const { seen } = await mountCapture({}, "pelto_keys");
    await act(async () => void (await seen.capture!.start()));
    await recorded(["ctrl"], null, true, "ctrl");
    await recorded(["ctrl", "shift"], null, true, "ctrl+shift");
    await recorded(["ctrl", "shift"], "f5", true, "ctrl+shift+f5");
    await recorded(["ctrl"], null, false, "ctrl");
    await recorded(["ctrl"], "f5", false, "ctrl+f5");
    expect(bindingCalls()).toEqual([{ id: "transcribe", binding: "ctrl+shift+f5" }]);
  });

  test.each([
    ["pelto-keys is not the active keyboard implementation", "Failed to set shortcut: pelto-keys is not the active keyboard implementation"],
    [
      "secure-input-active",
      "Can't record shortcuts right now — macOS Secure Input is blocking key events. Resolve the Secure Input warning first.",
    ],
  ])("a refused recording (%s) raises its notice and captures nothing", async (error, notice) => {
    const { main, seen } = await mountCapture(
      {
        start_pelto_keys_recording: () => {
          throw error;
        },
      },
      "pelto_keys",
    );
    let began = true;
    await act(async () => {
      began = await seen.capture!.start();
    });
    expect(began).toBe(false);
    expect(seen.capture!.capturing).toBe(false);
    expect(main.notices.getState().local.map((n) => n.title)).toEqual([notice]);
    await recorded(["alt"], "k", false, "alt+k");
    expect(bindingCalls()).toEqual([]);
  });
});

describe("language picker", () => {
  async function mountPicker(initial: string[], keepOne: boolean, suggestion: string | null = null) {
    const state = { picker: null as Picker | null, changes: [] as string[][] };
    function View() {
      const [languages, setLanguages] = useState(initial);
      state.picker = pickers.useLanguagePicker({
        languages,
        onChange: (next) => {
          state.changes.push(next);
          setLanguages(next);
        },
        keepOne,
        suggestion,
      });
      return (
        <>
          <pickers.LanguageInputRow picker={state.picker} />
          <pickers.LanguageOptions picker={state.picker} noMatch={<p>none</p>} />
        </>
      );
    }
    view = await render(<View />);
    const input = view.container.querySelector("input")!;
    return { state, input };
  }

  const type = (input: HTMLInputElement, text: string) =>
    act(async () => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setter.call(input, text);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
  const press = (input: HTMLInputElement, k: string, extra: KeyboardEventInit = {}) =>
    act(async () => {
      input.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...extra }));
    });
  const chips = () => [...view!.container.querySelectorAll("[data-chip]")].map((c) => c.getAttribute("data-chip"));

  test("with keep-one the last language is locked and neither a click nor Backspace removes it", async () => {
    const { state, input } = await mountPicker(["fr"], true);
    expect(state.picker!.removable).toBe(false);
    expect(view!.container.querySelector("button[data-chip]")).toBeNull();
    expect(view!.container.querySelector("[data-chip=fr]")!.textContent).toBe("Français");
    await act(async () => state.picker!.toggle("fr"));
    await press(input, "Backspace");
    expect(state.changes).toEqual([]);
    expect(chips()).toEqual(["fr"]);
  });

  test("Enter adds the first match, Backspace removes the last, Escape clears the query", async () => {
    const { state, input } = await mountPicker(["fr", "de"], false);
    expect(input.placeholder).toBe("Add another");
    await type(input, "man");
    expect(view!.container.querySelector("[data-highlighted]")!.getAttribute("data-language")).toBe("zh");
    await press(input, "Enter");
    expect(chips()).toEqual(["fr", "de", "zh"]);
    expect(state.picker!.query).toBe("");
    await press(input, "Backspace");
    expect(chips()).toEqual(["fr", "de"]);
    await type(input, "ital");
    await press(input, "Escape");
    expect(state.picker!.query).toBe("");
    // The remove cross of a chip is a button named for its language.
    await act(async () => (view!.container.querySelector("[aria-label='Remove German']") as HTMLElement).click());
    expect(chips()).toEqual(["fr"]);
  });

  test("keys of an input-method composition neither add nor remove", async () => {
    const { state, input } = await mountPicker(["fr", "de"], false);
    await type(input, "ja");
    await press(input, "Enter", { isComposing: true });
    await type(input, "");
    await press(input, "Backspace", { keyCode: 229 });
    expect(state.changes).toEqual([]);
  });

  test("the suggestion leads the list while nothing is typed; chosen matches are named when nothing else is left", async () => {
    const { input } = await mountPicker([], false, "fi");
    expect(input.placeholder).toBe("Search languages");
    expect(view!.container.querySelector("[data-language]")!.getAttribute("data-language")).toBe("fi");
    await press(input, "Backspace");
    await type(input, "finn");
    await press(input, "Enter");
    await type(input, "finn");
    expect(view!.container.textContent).toContain("Finnish is already added.");
    await type(input, "qqqq");
    expect(view!.container.textContent).toContain("none");
  });
});
