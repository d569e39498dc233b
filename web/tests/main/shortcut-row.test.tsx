// @vitest-environment happy-dom
// The shortcut row over the real settings store on a fake host: its states
// before and without bindings, the display form, capture and reset.
import { act } from "react";
import { afterEach, beforeEach, expect, test } from "vitest";
import { TestHost, answering } from "../support/fake-host";
import { render, type Rendered } from "../pages/render";

const host = new TestHost("main", "linux").install();
await import("../../src/shell/language");
await import("../../src/korva/languages");
const stores = await import("../../src/main/stores");
const { ShortcutRow } = await import("../../src/main/sections/general/ShortcutRow");

const binding = (id: string, current: string) => ({ id, name: id + " (own name)", description: "own description", default_binding: "ctrl+space", current_binding: current });

let view: Rendered | null = null;
afterEach(async () => {
  await view?.unmount();
  view = null;
});
beforeEach(() => {
  host.calls.length = 0;
});

async function mount(ids: string[], bindings: Record<string, unknown> | null, extra: Record<string, unknown> = {}) {
  host.answer = answering({
    get_app_settings: bindings === null ? () => new Promise(() => {}) : { bindings, keyboard_implementation: "shell" },
    get_default_settings: {},
    check_custom_sounds: { start: false, stop: false },
    is_update_checks_locked: false,
    suspend_all_bindings: null,
    resume_all_bindings: null,
    ...extra,
  });
  const main = stores.createMainStores();
  view = await render(
    <stores.StoresProvider stores={main}>
      {ids.map((id) => (
        <div key={id} data-row={id}>
          <ShortcutRow bindingId={id} descriptionMode={id === "gone" ? "inline" : "tooltip"} />
        </div>
      ))}
    </stores.StoresProvider>,
  );
  await act(async () => {});
  return main;
}

const row = (id: string) => view!.container.querySelector(`[data-row=${id}]`)!.textContent;

test("while the settings load every row reads the loading text", async () => {
  await mount(["transcribe", "cancel"], null);
  expect(row("transcribe")).toBe("korva ShortcutsLoading shortcuts...");
  expect(row("cancel")).toBe("korva ShortcutsLoading shortcuts...");
});

test("no bindings at all, a missing binding, texts of known and unknown ids", async () => {
  await mount(["transcribe"], {});
  expect(row("transcribe")).toBe("korva ShortcutsNo shortcuts configured");
  await view!.unmount();

  await mount(["gone", "transcribe", "korva_speak", "mine"], {
    transcribe: binding("transcribe", "ctrl_left+space"),
    korva_speak: binding("korva_speak", ""),
    mine: binding("mine", "alt+f5"),
  });
  expect(row("gone")).toBe("korva ShortcutsShortcut not foundNo shortcuts configured");
  expect(row("transcribe")).toBe("Transcribe ShortcutLeft Ctrl + Space");
  // An empty binding shows an empty box.
  expect(row("korva_speak")).toBe("Speak a message");
  expect(view!.container.querySelector("[data-shortcut=korva_speak]")!.textContent).toBe("");
  expect(row("mine")).toBe("mine (own name)Alt + F5");
});

test("clicking the box captures; a press outside cancels; reset asks the core for the default", async () => {
  const main = await mount(["transcribe"], { transcribe: binding("transcribe", "ctrl+space") }, { reset_binding: { success: true, binding: null, error: null } });
  const box = view!.container.querySelector("[data-shortcut=transcribe]") as HTMLButtonElement;
  await act(async () => box.click());
  expect(box.textContent).toBe("Press keys...");
  expect(box.hasAttribute("data-capturing")).toBe(true);
  await act(async () => {
    window.dispatchEvent(new KeyboardEvent("keydown", { code: "ShiftLeft", key: "Shift", cancelable: true }));
  });
  expect(box.textContent).toBe("Shift");
  await act(async () => {
    document.body.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
  });
  expect(box.textContent).toBe("Ctrl + Space");
  expect(host.commands().filter((c) => c.endsWith("_bindings"))).toEqual(["suspend_all_bindings", "resume_all_bindings"]);
  expect(host.commands()).not.toContain("change_binding");

  const reset = view!.container.querySelector("[aria-label='Reset Transcribe Shortcut to default']") as HTMLButtonElement;
  await act(async () => reset.click());
  expect(host.calls.find((c) => c.command === "reset_binding")!.args).toEqual({ id: "transcribe" });
  expect(main.settings.getState().isUpdating).toEqual({});
});
