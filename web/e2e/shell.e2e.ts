// The main window's page in Chromium: the first-run welcome and the start of
// the core's services, the debug-mode shortcut, the footer's version, History's
// paging and dropped files; on the fake core, and once on korva-ipc to see
// the shortcuts come alive when the page reaches the main screen.
import { join } from "node:path";
import type { Page } from "@playwright/test";
import type { FakeCore } from "./support/fake-core";
import { ORIGIN, expect, test } from "./support/host";

const SHOTS = join(process.env.KORVA_WEB_RESULTS ?? "test-results", "shots");

function entry(id: number, extra: Record<string, unknown> = {}) {
  return {
    id,
    file_name: `korva-${id}.wav`,
    timestamp: 1741187220 + id * 60,
    saved: false,
    title: "",
    transcription_text: `entry ${id}`,
    post_processed_text: null,
    post_process_prompt: null,
    post_process_requested: false,
    source_name: null,
    language: null,
    language_source: null,
    ...extra,
  };
}

function answerCore(core: FakeCore, settings: () => Record<string, unknown>) {
  core.answer("get_app_settings", () => ({ app_language: "en", theme: "light", update_checks_enabled: false, ...settings() }));
  core.answer("get_default_settings", {});
  core.answer("is_update_checks_locked", true);
  core.answer("check_custom_sounds", { start: false, stop: false });
  core.answer("get_active_notices", []);
  core.answer("get_available_microphones", []);
  core.answer("get_available_output_devices", []);
  core.answer("get_available_models", []);
  core.answer("get_current_model", "");
  core.answer("get_retired_models", []);
  core.answer("get_secure_input_status", { enabled: false, sustained: false, culprit_pid: null, culprit_name: null });
  core.answer("korva_get_voice", {
    spoken_language: null,
    effective_spoken_language: "en",
    current: null,
    recommended: { id: "small", name: "Small", size_mb: 487, is_downloaded: false, is_downloading: false, knows_language: true, forced_language: false },
    transcription: null,
  });
  // The product home's own tests answer its overview: here it stays unread.
  core.answer("korva_get_overview", () => new Promise(() => {}));
  core.answer("initialize_input_simulator", null);
  core.answer("initialize_shortcuts", null);
  core.answer("get_history_entries", { entries: [], has_more: false });
}

async function open(page: Page, core: FakeCore) {
  await core.attach(page, { label: "main" });
  await page.goto(ORIGIN + "/");
}

const sidebar = (page: Page) => page.locator("[data-section]").evaluateAll((rows) => rows.map((r) => r.textContent));

test("first run: the welcome, its start, then the services and the device lists once", async ({ page, fakeCore, report }) => {
  let completed = false;
  answerCore(fakeCore, () => ({
    onboarding_completed: completed,
    bindings: {
      korva_read: { id: "korva_read", name: "", description: "", default_binding: "", current_binding: "ctrl+alt+r" },
      korva_speak: { id: "korva_speak", name: "", description: "", default_binding: "", current_binding: "ctrl+alt+s" },
    },
  }));
  fakeCore.answer("complete_onboarding", () => {
    completed = true;
    return null;
  });
  await open(page, fakeCore);
  await expect(page.getByRole("heading", { name: "Welcome to korva" })).toBeVisible();
  // The read step shows its shortcut as a key; write has no binding: an empty key.
  await expect(page.locator('[data-step="read"] kbd')).toHaveText("Ctrl + Alt + R");
  await expect(page.locator('[data-step="write"] kbd')).toHaveText("");
  await expect(page.getByRole("button", { name: "Download Small (487 MB)" })).toBeVisible();
  await page.screenshot({ path: join(SHOTS, "welcome.png") });
  expect(fakeCore.callsOf("initialize_shortcuts")).toHaveLength(0);

  await page.getByRole("button", { name: "Open korva's settings" }).click();
  await expect(page.locator('[data-section="korva"]')).toBeVisible();
  await expect.poll(() => fakeCore.callsOf("get_available_output_devices").length).toBe(1);
  const order = fakeCore.calls.map((c) => c.command);
  const once = (c: string) => order.filter((x) => x === c).length;
  expect([once("complete_onboarding"), once("initialize_input_simulator"), once("initialize_shortcuts")]).toEqual([1, 1, 1]);
  expect(order.indexOf("complete_onboarding")).toBeLessThan(order.indexOf("initialize_input_simulator"));
  expect(order.indexOf("initialize_shortcuts")).toBeLessThan(order.indexOf("get_available_microphones"));
  expect(once("get_available_microphones")).toBe(1);
  expect(report.pageErrors).toEqual([]);
});

test("Ctrl+Shift+D turns debug mode on, and Debug stands before About", async ({ page, fakeCore }) => {
  let settings: Record<string, unknown> = { onboarding_completed: true, post_process_enabled: true, debug_mode: false };
  answerCore(fakeCore, () => settings);
  fakeCore.answer("change_debug_mode_setting", (args: Record<string, unknown>) => {
    settings = { ...settings, debug_mode: args.enabled };
    return null;
  });
  await open(page, fakeCore);
  await expect(page.locator('[data-section="about"]')).toBeVisible();
  expect(await sidebar(page)).toEqual(["korva", "General", "History", "Models", "Advanced", "Post Process", "About"]);
  await page.keyboard.press("Control+Shift+D");
  await expect.poll(() => fakeCore.callsOf("change_debug_mode_setting").map((c) => c.args)).toEqual([{ enabled: true }]);
  await fakeCore.emit("settings-changed", { setting: "debug_mode", value: true });
  await expect(page.locator('[data-section="debug"]')).toBeVisible();
  expect((await sidebar(page)).slice(-4)).toEqual(["Advanced", "Post Process", "Debug", "About"]);
  await page.screenshot({ path: join(SHOTS, "main-debug.png") });
});

test("the footer: the build's version when the version query fails, and the model selector at its start", async ({
  page,
  fakeCore,
}) => {
  answerCore(fakeCore, () => ({ onboarding_completed: true }));
  fakeCore.refuse("plugin:app|version", "no version here");
  await open(page, fakeCore);
  await expect(page.locator("[data-app-version]")).toHaveText("v0.11.1");
  await expect(page.locator("footer")).toContainText("No Model - Download Required");
});

test("History: 75 entries come in pages of 30 as the list scrolls", async ({ page, fakeCore }) => {
  const all = Array.from({ length: 75 }, (_, i) => entry(75 - i));
  answerCore(fakeCore, () => ({ onboarding_completed: true }));
  fakeCore.answer("get_history_entries", (args: Record<string, unknown>) => {
    const from = args.cursor === null ? 0 : all.findIndex((e) => e.id === args.cursor) + 1;
    const entries = all.slice(from, from + (args.limit as number));
    return { entries, has_more: from + entries.length < all.length };
  });
  await open(page, fakeCore);
  await page.locator('[data-section="history"]').click();
  await expect(page.locator("[data-entry]")).toHaveCount(30);
  await page.screenshot({ path: join(SHOTS, "history.png") });
  for (let i = 0; i < 3; i++) {
    await expect(page.locator("[data-entry]")).toHaveCount(Math.min(75, 30 * (i + 1)));
    await page.locator("[data-entry]").last().scrollIntoViewIfNeeded();
  }
  await expect(page.locator("[data-sentinel]")).toHaveCount(0);
  expect(fakeCore.callsOf("get_history_entries").map((c) => c.args)).toEqual([
    { cursor: null, limit: 30 },
    { cursor: all[29].id, limit: 30 },
    { cursor: all[59].id, limit: 30 },
  ]);
});

test("History: no entries", async ({ page, fakeCore }) => {
  answerCore(fakeCore, () => ({ onboarding_completed: true }));
  await open(page, fakeCore);
  await page.locator('[data-section="history"]').click();
  await expect(page.getByText("No transcriptions yet. Start recording to build your history!")).toBeVisible();
});

test("dropping a, b, c: History, placeholders c, b, a, and a notice for the file that cannot be read", async ({
  page,
  fakeCore,
  report,
}) => {
  answerCore(fakeCore, () => ({ onboarding_completed: true }));
  const pending: { path: string; settle: (ok: boolean) => void }[] = [];
  fakeCore.answer(
    "transcribe_file",
    (args: Record<string, unknown>) =>
      new Promise((resolve, reject) =>
        pending.push({
          path: args.path as string,
          settle: (ok) => (ok ? resolve(entry(1)) : reject({ error: "bad" })),
        }),
      ),
  );
  await open(page, fakeCore);
  await expect(page.locator('[data-section="korva"]')).toBeVisible();
  const paths = ["/music/a.mp3", "C:\\rec\\b.wav", "/music/c.ogg"];
  await fakeCore.emit("korva://drag-drop", { type: "enter", paths, position: { x: 10, y: 10 } }, "main");
  await expect(page.getByText("Drop to transcribe")).toBeVisible();
  await page.screenshot({ path: join(SHOTS, "drop-zone.png") });
  await fakeCore.emit("korva://drag-drop", { type: "drop", paths, position: { x: 10, y: 10 } }, "main");
  await expect(page.getByText("Drop to transcribe")).toHaveCount(0);
  await expect(page.locator("[data-reading]")).toHaveCount(3);
  expect(await page.locator("[data-reading]").evaluateAll((r) => r.map((e) => e.getAttribute("data-reading")))).toEqual([
    "c.ogg",
    "b.wav",
    "a.mp3",
  ]);
  // One file at a time, in the dropped order.
  await expect.poll(() => pending.length).toBe(1);
  pending[0].settle(true);
  await expect(page.locator("[data-reading]")).toHaveCount(2);
  await expect.poll(() => pending.length).toBe(2);
  expect(pending[1].path).toBe("C:\\rec\\b.wav");
  pending[1].settle(false);
  await expect(page.getByText("Couldn't read audio from b.wav.").first()).toBeVisible();
  await expect.poll(() => pending.length).toBe(3);
  pending[2].settle(true);
  await expect(page.locator("[data-reading]")).toHaveCount(0);
  expect(report.consoleErrors.filter((e) => !e.includes("Failed to transcribe C:\\rec\\b.wav"))).toEqual([]);
});

test("korva-ipc: reaching the main screen starts the shortcuts, and the dictation shortcut is heard", async ({
  page,
  realCore,
}) => {
  // Ctrl+Space, the dictation binding, through the key source: it passes
  // while nothing listens.
  const ctrlSpace = {
    events: [
      { vk: 162, down: true },
      { vk: 32, down: true },
      { vk: 32, down: false },
      { vk: 162, down: false },
    ],
  };
  expect(await realCore.sim("keys", ctrlSpace)).toEqual(["passed", "passed", "passed", "passed"]);
  await realCore.attach(page, "main");
  await page.goto(ORIGIN + "/");
  await page.getByRole("button", { name: "Open korva's settings" }).click();
  await expect(page.locator('[data-section="korva"]')).toBeVisible();
  // Now the shortcut back-end listens: the binding's key goes to the dictation, not the desktop.
  await expect
    .poll(() => realCore.sim("keys", ctrlSpace))
    .toEqual(["passed", "swallowed", "swallowed", "passed"]);
  const calls = realCore.calls.map((c) => c.command);
  expect(calls.filter((c) => c === "initialize_shortcuts")).toHaveLength(1);
  expect(calls.filter((c) => c === "initialize_input_simulator")).toHaveLength(1);
  const settings = await realCore.call("get_app_settings");
  expect((settings.value as { onboarding_completed: boolean }).onboarding_completed).toBe(true);
});
