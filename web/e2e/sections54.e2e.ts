// The Advanced, Debug and About sections and the What's New dialog on the
// test page e2e/probe/sections54.html, over the fake core; once each on
// korva-ipc for a setting's round trip; and screenshots of each section in
// light, dark and Arabic.
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Locator, Page } from "@playwright/test";
import type { FakeCore } from "./support/fake-core";
import { KorvaIpc, ORIGIN, PROBE_PATH, expect, required, test } from "./support/host";
import { RealCore } from "./support/real-core";

const PAGE = ORIGIN + PROBE_PATH + "sections54.html";
const SHOTS = join(process.env.KORVA_WEB_RESULTS ?? "test-results", "shots");

const BASE_SETTINGS = {
  app_language: "en",
  theme: "light",
  debug_mode: false,
  experimental_enabled: false,
  custom_words: [],
  history_limit: 5,
  recording_retention_period: "preserve_limit",
  auto_submit: false,
  auto_submit_key: "enter",
  transcribe_accelerator: "auto",
  transcribe_gpu_device: null,
  paste_method: "ctrl_v",
  overlay_style: "live",
  model_unload_timeout: "never",
  log_level: "debug",
  sound_theme: "marimba",
  update_checks_enabled: true,
  word_correction_threshold: 0.18,
  paste_delay_ms: 60,
};

type Open = {
  section: "advanced" | "debug" | "about" | "whatsnew";
  settings?: Record<string, unknown>;
  locked?: boolean;
  sounds?: { start: boolean; stop: boolean };
  os?: { platform: string; type: string; arch: string };
  /** Whether the core holds the history until a limit or period is chosen. */
  held?: boolean;
};

/** Loads one section with the answers every section needs; `core` answers the rest. */
async function openSection(page: Page, core: FakeCore, { section, settings = {}, locked = false, sounds, os, held = false }: Open) {
  let stored: Record<string, unknown> = { ...BASE_SETTINGS, ...settings };
  let hold = held;
  core.answer("get_retention_hold", () => hold);
  core.answer("get_app_settings", () => stored);
  core.answer("get_default_settings", { ...BASE_SETTINGS, paste_delay_ms: 60, hold_threshold_ms: 300 });
  core.answer("is_update_checks_locked", locked);
  core.answer("check_custom_sounds", sounds ?? { start: false, stop: false });
  core.answer("get_active_notices", []);
  core.answer("is_laptop", false);
  core.answer("get_app_dir_path", "/home/someone/.local/share/korva");
  core.answer("get_log_dir_path", "/home/someone/.local/share/korva/logs");
  await core.attach(page, { label: "main", os });
  await page.goto(`${PAGE}?section=${section}`, { waitUntil: "networkidle" });
  return {
    /** Replaces what `get_app_settings` answers from now on. */
    store(next: Record<string, unknown>) {
      stored = { ...stored, ...next };
    },
    /** Sets what `get_retention_hold` answers from now on. */
    hold(next: boolean) {
      hold = next;
    },
  };
}

/** The dropdown of the setting row titled `title`. */
function rowDropdown(page: Page, title: string): Locator {
  return page.locator("[data-setting-row]", { hasText: title }).getByRole("button", { expanded: false }).or(
    page.locator("[data-setting-row]", { hasText: title }).getByRole("button", { expanded: true }),
  ).last();
}

async function choose(page: Page, title: string, option: string) {
  await rowDropdown(page, title).click();
  await page.getByRole("option", { name: option, exact: true }).click();
}

const commandsOf = (core: FakeCore, prefix = "") =>
  core.calls.map((c) => c.command).filter((c) => !c.startsWith("plugin:") && c.startsWith(prefix));

test.afterEach(async ({ fakeCore, report }) => {
  expect(fakeCore.violations).toEqual([]);
  expect(report.pageErrors).toEqual([]);
});

test.describe("Advanced", () => {
  test("custom words are cleaned, bounded and never repeated", async ({ page, fakeCore }) => {
    fakeCore.answer("update_custom_words", null);
    const core = await openSection(page, fakeCore, { section: "advanced", settings: { custom_words: ["kept"] } });
    const field = page.getByRole("textbox", { name: "Add a word" });
    const add = page.getByRole("button", { name: "Add", exact: true });

    await field.fill("a<b");
    await add.click();
    await expect.poll(() => fakeCore.callsOf("update_custom_words").map((c) => c.args.words)).toEqual([["kept", "ab"]]);
    await expect(field).toHaveValue("");
    core.store({ custom_words: ["kept", "ab"] });

    await field.fill(`  "Zoë"\t  O'Neil  `);
    await field.press("Enter");
    await expect.poll(() => fakeCore.callsOf("update_custom_words").at(-1)?.args.words).toEqual(["kept", "ab", "Zoë ONeil"]);

    await field.fill("x".repeat(51));
    await expect(add).toBeDisabled();
    await field.fill("x".repeat(50));
    await expect(add).toBeEnabled();
    await field.fill(" <'\"> ");
    await expect(add).toBeDisabled();

    // A repeat raises the notice and sends nothing.
    const sent = fakeCore.callsOf("update_custom_words").length;
    await field.fill("a>b");
    await add.click();
    await expect(page.locator("[data-notices]")).toContainText('"ab" already exists');
    await expect.poll(() => fakeCore.callsOf("update_custom_words")).toHaveLength(sent);

    await page.getByRole("button", { name: "Remove kept" }).click();
    await expect.poll(() => fakeCore.callsOf("update_custom_words").at(-1)?.args.words).toEqual(["ab", "Zoë ONeil"]);
  });

  test("auto submit sends the key before switching on, and only the switch when turned off", async ({ page, fakeCore }) => {
    fakeCore.answer("change_auto_submit_key_setting", null).answer("change_auto_submit_setting", null);
    const core = await openSection(page, fakeCore, { section: "advanced" });
    await expect(rowDropdown(page, "Auto Submit")).toHaveText("Off");
    await choose(page, "Auto Submit", "Enter");
    await expect.poll(() => commandsOf(fakeCore, "change_auto_submit")).toEqual([
      "change_auto_submit_key_setting",
      "change_auto_submit_setting",
    ]);
    await expect.poll(() => fakeCore.callsOf("change_auto_submit_key_setting")[0]?.args).toEqual({ key: "enter" });
    await expect.poll(() => fakeCore.callsOf("change_auto_submit_setting")[0]?.args).toEqual({ enabled: true });

    core.store({ auto_submit: true });
    await choose(page, "Auto Submit", "Off");
    await expect.poll(() => commandsOf(fakeCore, "change_auto_submit").length).toBe(3);
    expect(commandsOf(fakeCore, "change_auto_submit")[2]).toBe("change_auto_submit_setting");
    await expect.poll(() => fakeCore.callsOf("change_auto_submit_setting")[1]?.args).toEqual({ enabled: false });
    // The linux list offers Super+Enter for the cmd_enter key.
    await rowDropdown(page, "Auto Submit").click();
    await expect(page.getByRole("option")).toHaveText(["Off", "Enter", "Ctrl+Enter", "Super+Enter"]);
  });

  test("a GPU choice sends the device, then the accelerator", async ({ page, fakeCore }) => {
    fakeCore.answer("get_available_accelerators", {
      transcribe: ["auto", "gpu", "cpu"],
      gpu_devices: [
        { id: "0", name: "Big Card", total_vram_mb: 8192 },
        { id: "1", name: "Small Card", total_vram_mb: 512 },
      ],
    });
    fakeCore.answer("is_language_detector_downloaded", true);
    fakeCore.answer("change_transcribe_gpu_device", null).answer("change_transcribe_accelerator_setting", null);
    await openSection(page, fakeCore, { section: "advanced", settings: { experimental_enabled: true } });
    await expect(rowDropdown(page, "Hardware Acceleration")).toHaveText("Auto");
    await rowDropdown(page, "Hardware Acceleration").click();
    await expect(page.getByRole("option")).toHaveText(["Auto", "Big Card (8.0 GB)", "Small Card (512 MB)", "CPU"]);
    await page.getByRole("option", { name: "Big Card (8.0 GB)" }).click();
    await expect.poll(() => commandsOf(fakeCore, "change_transcribe")).toEqual([
      "change_transcribe_gpu_device",
      "change_transcribe_accelerator_setting",
    ]);
    await expect.poll(() => fakeCore.callsOf("change_transcribe_gpu_device")[0]?.args).toEqual({ device: "0" });
    await expect.poll(() => fakeCore.callsOf("change_transcribe_accelerator_setting")[0]?.args).toEqual({ accelerator: "gpu" });
  });

  test("the history limit is sent once, when the field is left, and never for bad input", async ({ page, fakeCore }) => {
    fakeCore.answer("update_history_limit", null);
    const core = await openSection(page, fakeCore, { section: "advanced" });
    const field = page.getByRole("spinbutton", { name: "History Limit" });
    await expect(field).toHaveValue("5");
    await field.click();
    await field.press("Control+a");
    await field.pressSequentially("20");
    // Typing alone sends nothing: "2" on the way would have pruned the history.
    await page.waitForTimeout(150);
    expect(fakeCore.callsOf("update_history_limit")).toHaveLength(0);
    await field.blur();
    await expect.poll(() => fakeCore.callsOf("update_history_limit").map((c) => c.args)).toEqual([{ limit: 20 }]);
    core.store({ history_limit: 20 });
    await expect(page.getByText("Keep latest 20")).toBeVisible();

    for (const bad of ["-3", "4.5", ""]) {
      await field.fill(bad);
      await field.press("Enter");
      await expect(field).toHaveValue("20");
    }
    await expect.poll(() => fakeCore.callsOf("update_history_limit")).toHaveLength(1);

    // A step of the stepper is a finished choice.
    await field.focus();
    await field.press("ArrowUp");
    await expect.poll(() => fakeCore.callsOf("update_history_limit").map((c) => c.args.limit)).toEqual([20, 21]);
  });

  // While the core holds the history, the limit the field shows is nobody's
  // choice: the line beside it says so (the toast, at this size, covers the
  // field it points to). Keeping the shown 5, or picking the shown period
  // again, is the person's choice and is sent; the line then goes.
  test("while the history is held, the line beside the limit says so, and keeping what is shown ends it", async ({ page, fakeCore }) => {
    await page.setViewportSize({ width: 720, height: 600 });
    const ways = [
      { name: "Enter on the shown limit", command: "update_history_limit", args: { limit: 5 } },
      { name: "the shown limit typed again and left", command: "update_history_limit", args: { limit: 5 } },
      { name: "the shown period picked again", command: "update_recording_retention_period", args: { period: "preserve_limit" } },
    ];
    const core = await openSection(page, fakeCore, { section: "advanced", held: true });
    const answered = () => {
      core.hold(false);
      return null;
    };
    fakeCore.answer("update_history_limit", answered);
    fakeCore.answer("update_recording_retention_period", answered);
    for (const way of ways) {
      await test.step(way.name, async () => {
        if (way !== ways[0]) {
          core.hold(true);
          await page.goto(`${PAGE}?section=advanced`, { waitUntil: "networkidle" });
        }
        const row = page.locator("[data-setting-row]", { hasText: "History Limit" });
        const line = row.locator("[data-retention-hold]");
        await expect(line).toHaveText("korva deletes nothing from the history until you choose a history limit or a retention period.");
        // Beside the field: once the row is scrolled to, both show together.
        await row.getByRole("spinbutton").scrollIntoViewIfNeeded();
        await expect(line).toBeInViewport();
        if (way === ways[0]) await page.screenshot({ path: join(SHOTS, "advanced-retention-held.png") });
        const before = fakeCore.callsOf(way.command).length;
        const field = row.getByRole("spinbutton");
        if (way.name === "Enter on the shown limit") await field.press("Enter");
        else if (way.name === "the shown limit typed again and left") {
          await field.click();
          await field.press("Control+a");
          await field.pressSequentially("5");
          await field.blur();
        } else await choose(page, "Auto-Delete Recordings", "Keep latest 5");
        await expect.poll(() => fakeCore.callsOf(way.command).slice(before).map((c) => c.args)).toEqual([way.args]);
        await expect(line).toHaveCount(0);
        await expect(field).toHaveValue("5");
      });
    }
    expect(fakeCore.callsOf("update_history_limit").map((c) => c.args)).toEqual([{ limit: 5 }, { limit: 5 }]);
    expect(fakeCore.callsOf("update_recording_retention_period").map((c) => c.args)).toEqual([{ period: "preserve_limit" }]);
  });

  // While held, the history may hold more than the shown 5: a step on the way
  // back to the person's old limit would prune to it. Every way of stepping
  // edits the field, and leaving it or Enter sends where the steps ended.
  test("while the history is held, steps are sent only when the field is left or on Enter", async ({ page, fakeCore }) => {
    const core = await openSection(page, fakeCore, { section: "advanced", held: true });
    fakeCore.answer("update_history_limit", () => {
      core.hold(false);
      return null;
    });
    const field = page.getByRole("spinbutton", { name: "History Limit" });
    const line = page.locator("[data-retention-hold]");
    // Chromium's spin button: the upper and lower half at the field's inline end.
    const stepper = async (half: "up" | "down") => {
      const box = (await field.boundingBox())!;
      await page.mouse.click(box.x + box.width - 11, box.y + box.height * (half === "up" ? 0.25 : 0.75));
    };
    const wheel = async (dy: number) => {
      const box = (await field.boundingBox())!;
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.wheel(0, dy);
    };
    const ways: { name: string; step: () => Promise<void>; leave: () => Promise<void> }[] = [
      {
        name: "the arrow keys, then the field left",
        step: async () => {
          for (let i = 0; i < 6; i++) await field.press("ArrowUp");
          await field.press("ArrowDown");
        },
        leave: () => field.blur(),
      },
      {
        name: "the stepper's arrows, then Enter",
        step: async () => {
          for (let i = 0; i < 6; i++) await stepper("up");
          await stepper("down");
        },
        leave: () => field.press("Enter"),
      },
      {
        name: "the wheel, then a click elsewhere",
        step: async () => {
          for (let i = 0; i < 6; i++) await wheel(-100);
          await wheel(100);
        },
        leave: () => page.mouse.click(5, 5),
      },
    ];
    for (const way of ways) {
      await test.step(way.name, async () => {
        if (way !== ways[0]) {
          core.hold(true);
          await page.goto(`${PAGE}?section=advanced`, { waitUntil: "networkidle" });
        }
        const before = fakeCore.callsOf("update_history_limit").length;
        await expect(line).toBeVisible();
        await field.focus();
        await way.step();
        await expect(field).toHaveValue("10");
        await page.waitForTimeout(200);
        expect(fakeCore.callsOf("update_history_limit")).toHaveLength(before);
        await way.leave();
        await expect.poll(() => fakeCore.callsOf("update_history_limit").slice(before).map((c) => c.args)).toEqual([{ limit: 10 }]);
        await expect(line).toHaveCount(0);
        await expect(field).toHaveValue("10");
      });
    }
    // Once the hold has ended, a step is a finished choice again.
    core.store({ history_limit: 10 });
    await field.focus();
    await field.press("ArrowUp");
    await expect.poll(() => fakeCore.callsOf("update_history_limit").map((c) => c.args.limit)).toEqual([10, 10, 10, 11]);
  });

  // The same on korva-ipc, over a history of nine dictations with their
  // recordings that a start without a stored limit holds: what the page sends
  // is what the history keeps.
  test("real core: held over nine entries, five steps and leaving send 10 once and keep all nine; a step and Enter send 6", async ({
    browserContext,
  }) => {
    const dir = mkdtempSync(join(tmpdir(), "korva-held-history-"));
    const recordings = join(dir, "recordings");
    const settings = (more: Record<string, unknown>) =>
      writeFileSync(join(dir, "settings_store.json"), JSON.stringify({ settings: { onboarding_completed: true, ...more } }));
    // Nine entries stored under the person's limit of 50; the next start finds
    // no limit stored and holds them.
    settings({ history_limit: 50 });
    const filling = new KorvaIpc(required("KORVA_IPC"), dir);
    // Only whether a recording is still there is looked at.
    const wav = Buffer.from("RIFF");
    for (let i = 1; i <= 9; i++) {
      const saved = await filling.request({ sim: "history_save", args: { file_name: `korva-${1741187220 + i}.wav`, timestamp: 1741187220 + i, transcription_text: `take ${i}` } });
      expect(saved.ok, JSON.stringify(saved)).toBe(true);
      writeFileSync(join(recordings, `korva-${1741187220 + i}.wav`), wav);
    }
    await filling.close();

    const startHeld = async () => {
      settings({});
      const ipc = new KorvaIpc(required("KORVA_IPC"), dir);
      const core = new RealCore(ipc);
      expect((await core.call("get_retention_hold")).value).toBe(true);
      const page = await browserContext.newPage();
      await core.attach(page, "main");
      await page.goto(`${PAGE}?section=advanced`, { waitUntil: "networkidle" });
      await expect(page.locator("[data-retention-hold]")).toBeVisible();
      const field = page.getByRole("spinbutton", { name: "History Limit" });
      await expect(field).toHaveValue("5");
      return { ipc, core, page, field };
    };
    const sent = (core: RealCore) => core.calls.filter((c) => c.command === "update_history_limit").map((c) => c.args);
    const texts = async (core: RealCore) => {
      const answer = await core.call("get_history_entries", { cursor: null, limit: 50 });
      return (answer.value as { entries: { transcription_text: string }[] }).entries.map((e) => e.transcription_text);
    };
    const takes = (...numbers: number[]) => numbers.map((n) => `take ${n}`);

    try {
      let run = await startHeld();
      await run.field.focus();
      await run.field.press("ArrowUp");
      await run.field.press("ArrowUp");
      const box = (await run.field.boundingBox())!;
      await run.page.mouse.click(box.x + box.width - 11, box.y + box.height * 0.25);
      await run.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await run.page.mouse.wheel(0, -100);
      await run.field.press("ArrowUp");
      await expect(run.field).toHaveValue("10");
      await run.page.waitForTimeout(200);
      expect(sent(run.core)).toEqual([]);
      expect(await texts(run.core)).toEqual(takes(9, 8, 7, 6, 5, 4, 3, 2, 1));
      await run.field.blur();
      await expect.poll(() => sent(run.core)).toEqual([{ limit: 10 }]);
      await expect(run.page.locator("[data-retention-hold]")).toHaveCount(0);
      expect((await run.core.call("get_retention_hold")).value).toBe(false);
      expect(await texts(run.core)).toEqual(takes(9, 8, 7, 6, 5, 4, 3, 2, 1));
      expect(readdirSync(recordings)).toHaveLength(9);
      await run.page.close();
      await run.ipc.close();

      run = await startHeld();
      await run.field.focus();
      await run.field.press("ArrowUp");
      await run.field.press("Enter");
      await expect.poll(() => sent(run.core)).toEqual([{ limit: 6 }]);
      await expect.poll(() => texts(run.core)).toEqual(takes(9, 8, 7, 6, 5, 4));
      // Each entry's row goes before its recording: the last file may still be there.
      await expect.poll(() => readdirSync(recordings).sort()).toEqual([4, 5, 6, 7, 8, 9].map((n) => `korva-${1741187220 + n}.wav`));
      await run.page.close();
      await run.ipc.close();
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test("the debug-only unload time shows only in debug mode; stored outside it, nothing is selected", async ({ page, fakeCore }) => {
    fakeCore.answer("set_model_unload_timeout", null);
    const core = await openSection(page, fakeCore, { section: "advanced", settings: { model_unload_timeout: "sec15" } });
    const unload = rowDropdown(page, "Unload Model");
    await expect(unload).toHaveText("Select an option...");
    await unload.click();
    await expect(page.getByRole("option", { name: "After 15 seconds (Debug)" })).toHaveCount(0);
    await page.getByRole("option", { name: "After 2 minutes" }).click();
    await expect.poll(() => fakeCore.callsOf("set_model_unload_timeout").map((c) => c.args)).toEqual([{ timeout: "min2" }]);
    await expect(unload).toHaveText("After 2 minutes");

    core.store({ debug_mode: true, model_unload_timeout: "sec15" });
    await fakeCore.emit("settings-changed", { setting: "debug_mode", value: true });
    await expect(unload).toHaveText("After 15 seconds (Debug)");
  });

  test("a refused unload time keeps the shown value and only logs", async ({ page, fakeCore, report }) => {
    fakeCore.refuse("set_model_unload_timeout", "engine busy");
    await openSection(page, fakeCore, { section: "advanced" });
    await choose(page, "Unload Model", "Immediately");
    await expect.poll(() => fakeCore.callsOf("set_model_unload_timeout")).toHaveLength(1);
    await expect(rowDropdown(page, "Unload Model")).toHaveText("Never");
    expect(report.consoleErrors.some((e) => e.includes("Failed to update model unload timeout:"))).toBe(true);
  });

  test("switching the keyboard backend warns when bindings were reset, then reads the settings again", async ({ page, fakeCore }) => {
    fakeCore.answer("get_available_accelerators", { transcribe: ["auto", "cpu"], gpu_devices: [] });
    fakeCore.answer("is_language_detector_downloaded", true);
    fakeCore.answer("change_keyboard_implementation_setting", { success: true, reset_bindings: ["transcribe"] });
    await openSection(page, fakeCore, { section: "advanced", settings: { experimental_enabled: true } });
    const reads = fakeCore.callsOf("get_app_settings").length;
    await rowDropdown(page, "Keyboard Implementation").click();
    await expect(page.getByRole("option")).toHaveText(["Shell global shortcuts", "Native", "None"]);
    await page.getByRole("option", { name: "Native" }).click();
    await expect(page.locator("[data-notices]")).toContainText("Keyboard shortcuts were incompatible and reset to defaults");
    await expect.poll(() => fakeCore.callsOf("change_keyboard_implementation_setting")[0]?.args).toEqual({ implementation: "pelto_keys" });
    await expect.poll(() => fakeCore.callsOf("get_app_settings").length).toBeGreaterThan(reads);
  });

  test("limiting Auto downloads the detector after storing the mode; turning off cancels the download first", async ({ page, fakeCore }) => {
    fakeCore.answer("get_available_accelerators", { transcribe: ["auto", "cpu"], gpu_devices: [] });
    fakeCore.answer("is_language_detector_downloaded", false);
    fakeCore.answer("change_language_detection_setting", null).answer("cancel_download", null);
    fakeCore.answer("download_language_detector", () => new Promise(() => {}));
    await openSection(page, fakeCore, { section: "advanced", settings: { experimental_enabled: true, language_detection: "always" } });
    const toggle = page.getByRole("switch", { name: "Limit Auto to My Languages" });
    // "always" without the detector shows off, with the download's size.
    await expect(toggle).not.toBeChecked();
    await expect(page.locator("[data-detector=absent]")).toHaveText(/MB/);
    await toggle.locator("xpath=..").click();
    await expect.poll(() => commandsOf(fakeCore).filter((c) => /^(change_language_detection|download_language)/.test(c))).toEqual([
      "change_language_detection_setting",
      "download_language_detector",
    ]);
    await expect(toggle).toBeChecked();
    await expect(page.locator("[data-detector=downloading]")).toBeVisible();

    await toggle.locator("xpath=..").click();
    await expect.poll(() => commandsOf(fakeCore).filter((c) => /^(change_language_detection|download_language|cancel_download)/.test(c)).slice(2)).toEqual([
      "cancel_download",
      "change_language_detection_setting",
    ]);
    await expect.poll(() => fakeCore.callsOf("cancel_download")[0]?.args).toEqual({ modelId: "language-detector" });
    await expect.poll(() => fakeCore.callsOf("change_language_detection_setting").map((c) => c.args.mode)).toEqual(["always", "when_needed"]);
  });

  test("real core: a changed switch is read back after settings-changed", async ({ page, realCore }) => {
    await realCore.attach(page, "main");
    await page.goto(`${PAGE}?section=advanced`, { waitUntil: "networkidle" });
    const toggle = page.getByRole("switch", { name: "Start Hidden" });
    await expect(toggle).toBeEnabled();
    const before = await toggle.isChecked();
    const reads = () => realCore.calls.filter((c) => c.command === "get_app_settings").length;
    const readsBefore = reads();
    await toggle.locator("xpath=..").click();
    await expect.poll(() => realCore.calls.some((c) => c.command === "change_start_hidden_setting")).toBe(true);
    await expect.poll(reads).toBeGreaterThan(readsBefore);
    await expect(toggle).toBeChecked({ checked: !before });
    const stored = await realCore.call("get_app_settings");
    expect((stored.value as { start_hidden: boolean }).start_hidden).toBe(!before);
  });
});

test.describe("Debug", () => {
  test("locked update checks show off and disabled whatever is stored; unknown lock disables too", async ({ page, fakeCore }) => {
    await openSection(page, fakeCore, { section: "debug", locked: true, settings: { update_checks_enabled: true } });
    const toggle = page.getByRole("switch", { name: "Check for Updates" });
    await expect(toggle).toBeDisabled();
    await expect(toggle).not.toBeChecked();
    await page.locator("[data-setting-row]", { hasText: "Check for Updates" }).getByRole("button", { name: "More information" }).hover();
    await expect(page.getByRole("tooltip")).toHaveText("Disabled by system configuration (KORVA_DISABLE_UPDATER)");
  });

  test("Custom is offered only with both custom sounds, checked again when the list opens", async ({ page, fakeCore }) => {
    let sounds = { start: true, stop: false };
    fakeCore.answer("play_test_sound", null);
    await openSection(page, fakeCore, { section: "debug" });
    fakeCore.answer("check_custom_sounds", () => sounds);
    const theme = rowDropdown(page, "Sound Theme");
    await theme.click();
    await expect(page.getByRole("option")).toHaveText(["Marimba", "Pop"]);
    await theme.click();
    sounds = { start: true, stop: true };
    await theme.click();
    await expect(page.getByRole("option")).toHaveText(["Marimba", "Pop", "Custom"]);
    await page.keyboard.press("Escape");

    await page.getByRole("button", { name: "Preview sound theme (plays start then stop)" }).click();
    await expect.poll(() => fakeCore.callsOf("play_test_sound").map((c) => c.args.soundType)).toEqual(["start", "stop"]);
  });

  test("1200 records while paused show as the newest 1000 on resume", async ({ page, fakeCore }) => {
    await openSection(page, fakeCore, { section: "debug" });
    const logs = page.locator("[data-live-logs]");
    await expect(logs).toContainText("Waiting for logs…");
    await logs.getByRole("button", { name: "Pause" }).click();
    await expect(logs.locator("[data-log-state]")).toHaveText("Paused");
    await page.evaluate(() => {
      const bridge = (window as unknown as { __KORVA_BRIDGE__: { event(e: unknown): void } }).__KORVA_BRIDGE__;
      for (let i = 0; i < 1200; i++) bridge.event({ event: "log://log", payload: { level: (i % 5) + 1, message: "record " + i } });
    });
    await page.waitForTimeout(600);
    await expect(logs.locator("[data-log-count]")).toHaveText("0 lines");
    await logs.getByRole("button", { name: "Resume" }).click();
    await expect(logs.locator("[data-log-count]")).toHaveText("1000 lines");
    const lines = logs.locator("[data-log-line]");
    await expect(lines.first()).toContainText("record 200");
    await expect(lines.last()).toContainText("record 1199");
    // 1199 % 5 + 1 = 5: an error line.
    await expect(lines.last()).toContainText("ERROR");
    // The view follows the end.
    const atEnd = await page.getByRole("log").evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight <= 24);
    expect(atEnd).toBe(true);

    await logs.getByRole("button", { name: "Clear" }).click();
    await expect(logs.locator("[data-log-count]")).toHaveText("0 lines");
    await expect(logs.getByRole("button", { name: "Copy" })).toBeDisabled();
  });

  test("the previews and runs go to the window's actions; What's New without notes only logs", async ({ page, fakeCore }) => {
    const logged: string[] = [];
    page.on("console", (m) => logged.push(m.text()));
    await openSection(page, fakeCore, { section: "debug" });
    const preview = rowDropdown(page, "Preview Onboarding");
    await expect(preview).toHaveText("Choose a screen");
    await preview.click();
    await page.getByRole("option", { name: "Try it" }).click();
    await expect(preview).toHaveText("Choose a screen");
    await page.locator("[data-setting-row]", { hasText: "Run Onboarding" }).getByRole("button", { name: "Start" }).click();
    await page.locator("[data-setting-row]", { hasText: "Model Migration" }).getByRole("button", { name: "Open" }).click();
    const actions = () => page.evaluate(() => (window as unknown as { __sections: { actions: unknown[] } }).__sections.actions);
    await expect.poll(actions).toEqual([["preview", "try"], ["onboarding"], ["migration"]]);

    await page.getByRole("button", { name: "Preview", exact: true }).click();
    await expect.poll(() => logged).toContain("What's New preview: no bundled release notes");
    await expect(page.getByRole("dialog")).toHaveCount(0);
  });

  test("a log level change is sent once; a slider's reset applies the default", async ({ page, fakeCore }) => {
    fakeCore.answer("set_log_level", null).answer("change_paste_delay_ms_setting", null);
    await openSection(page, fakeCore, { section: "debug", settings: { paste_delay_ms: 250 } });
    await choose(page, "Log Level", "Debug");
    await choose(page, "Log Level", "Trace");
    await expect.poll(() => fakeCore.callsOf("set_log_level").map((c) => c.args)).toEqual([{ level: "trace" }]);
    await page.getByRole("button", { name: "Reset Paste Delay (Before) to default" }).click();
    await expect.poll(() => fakeCore.callsOf("change_paste_delay_ms_setting").map((c) => c.args)).toEqual([{ ms: 60 }]);
  });

  test("real core: the update-check switch is read back after settings-changed", async ({ page, realCore }) => {
    await realCore.attach(page, "main");
    await page.goto(`${PAGE}?section=debug`, { waitUntil: "networkidle" });
    const toggle = page.getByRole("switch", { name: "Check for Updates" });
    await expect(toggle).toBeEnabled();
    const before = await toggle.isChecked();
    const reads = () => realCore.calls.filter((c) => c.command === "get_app_settings").length;
    const readsBefore = reads();
    await toggle.locator("xpath=..").click();
    await expect.poll(reads).toBeGreaterThan(readsBefore);
    await expect(toggle).toBeChecked({ checked: !before });
    const stored = await realCore.call("get_app_settings");
    expect((stored.value as { update_checks_enabled: boolean }).update_checks_enabled).toBe(!before);
  });
});

test.describe("About", () => {
  test("choosing Dark recolours at once; a refused store leaves the page dark and the setting as it was", async ({ page, fakeCore }) => {
    fakeCore.refuse("change_theme_setting", "disk full");
    await openSection(page, fakeCore, { section: "about" });
    await expect(page.locator("html")).toHaveAttribute("data-theme", "light");
    await choose(page, "Application Theme", "Dark");
    await expect(page.locator("html")).toHaveAttribute("data-theme", "dark");
    await expect.poll(() => fakeCore.callsOf("change_theme_setting").map((c) => c.args)).toEqual([{ theme: "dark" }]);
    // The store puts the refused value back; the page keeps the colours it was given.
    await expect(rowDropdown(page, "Application Theme")).toHaveText("Light");
    await expect(page.locator("html")).toHaveAttribute("data-theme", "dark");
  });

  test("a failed version query shows the build's version; a failed folder query shows the core's text", async ({ page, fakeCore, report }) => {
    await openSection(page, fakeCore, { section: "about" });
    await expect(page.locator("[data-version]")).toHaveText("v0.11.1");
    fakeCore.refuse("plugin:app|version", "no version");
    fakeCore.refuse("get_log_dir_path", "no home folder");
    await page.reload({ waitUntil: "networkidle" });
    await expect(page.locator("[data-version]")).toHaveText("v0.11.1");
    expect(report.consoleErrors.some((e) => e.includes("Failed to get app version:"))).toBe(true);
    await expect(page.getByRole("alert")).toHaveText("Error loading directory: no home folder");
    // The data folder still opens.
    fakeCore.answer("open_app_data_dir", null);
    await page.locator("[data-setting-row]", { hasText: "App Data Directory" }).getByRole("button", { name: "Open" }).click();
    await expect.poll(() => fakeCore.callsOf("open_app_data_dir")).toHaveLength(1);
    await expect(page.locator("[data-setting-row]", { hasText: "Log Directory" }).getByRole("button", { name: "Open" })).toHaveCount(0);
  });

  test("a folder no program can open says so in a notice with the core's text", async ({ page, fakeCore, report }) => {
    await openSection(page, fakeCore, { section: "about" });
    fakeCore.refuse("open_log_dir", "Failed to open log directory: xdg-open exited with status 3");
    fakeCore.refuse("open_app_data_dir", "Failed to open app data directory: cannot start xdg-open: No such file or directory");
    const open = (row: string) =>
      page.locator("[data-setting-row]", { hasText: row }).getByRole("button", { name: "Open" }).click();
    await open("Log Directory");
    const notices = page.locator("[data-notices]");
    await expect(notices).toContainText("Couldn't open the folder");
    await expect(notices).toContainText("Failed to open log directory: xdg-open exited with status 3");
    await open("App Data Directory");
    // One notice for the folders, replaced by the later failure.
    await expect(notices).toContainText("cannot start xdg-open: No such file or directory");
    await expect(notices).not.toContainText("exited with status 3");
    expect(report.consoleErrors.some((e) => e.includes("Failed to open log directory:"))).toBe(true);
  });

  test("the language list names each language natively; choosing one switches the page before it is stored", async ({ page, fakeCore }) => {
    let release!: () => void;
    fakeCore.answer("change_app_language_setting", () => new Promise<null>((r) => (release = () => r(null))));
    await openSection(page, fakeCore, { section: "about" });
    await rowDropdown(page, "Application Language").click();
    await expect(page.getByRole("option", { name: "日本語 (Japanese)" })).toBeVisible();
    await expect(page.getByRole("option", { name: "日本語 (Japanese)" }).locator("span span").first()).toHaveClass(/font-cjk-subset/);
    await page.getByRole("option", { name: "Français (French)" }).click();
    await expect(page.locator("html")).toHaveAttribute("lang", "fr");
    await expect.poll(() => fakeCore.callsOf("change_app_language_setting").map((c) => c.args)).toEqual([{ language: "fr" }]);
    release();
  });

  test("real core: a theme choice is stored and read back", async ({ page, realCore }) => {
    await realCore.attach(page, "main");
    await page.goto(`${PAGE}?section=about`, { waitUntil: "networkidle" });
    await expect(page.locator("[data-version]")).toHaveText(/^v\d+\.\d+\.\d+/);
    await expect(page.locator("[data-path]").first()).not.toBeEmpty();
    await choose(page, "Application Theme", "Dark");
    await expect.poll(() => realCore.calls.some((c) => c.command === "change_theme_setting")).toBe(true);
    await expect.poll(async () => ((await realCore.call("get_app_settings")).value as { theme: string }).theme).toBe("dark");
    await page.reload({ waitUntil: "networkidle" });
    await expect(rowDropdown(page, "Application Theme")).toHaveText("Dark");
  });
});

test.describe("What's New", () => {
  test("shows the newest note for the platform, with only safe links and own images", async ({ page, fakeCore }) => {
    fakeCore.answer("plugin:opener|open_url", null);
    await openSection(page, fakeCore, { section: "whatsnew" });
    const dialog = page.getByRole("dialog", { name: "New in korva v0.10.0" });
    await expect(dialog).toBeVisible();
    const note = dialog.locator("[data-release-note]");
    // Shared text first, then the Linux part; the Windows part and the macOS-only 0.11.0 are not here.
    await expect(note).toContainText("Faster start");
    await expect(note.locator("p").last()).toHaveText("Linux only paragraph.");
    await expect(note).not.toContainText("Windows only");
    await expect(note).not.toContainText("Mac only");
    // Headings are all third level.
    await expect(note.locator("h1, h2")).toHaveCount(0);
    await expect(note.locator("h3")).toHaveText("Faster start");

    await expect(note.locator("a")).toHaveText(["web link", "mail link"]);
    await expect(note).toContainText("a script link and a file link");
    const images = note.locator("img");
    await expect(images).toHaveCount(1);
    await expect(images).toHaveAttribute("src", "/release-notes/start.webp");
    await expect(images).toHaveAttribute("loading", "lazy");
    // Raw HTML is dropped, content and all.
    await expect(note).not.toContainText("raw bold");
    await expect(note).not.toContainText("hidden body");
    expect(await page.evaluate(() => (window as unknown as { __noteRan?: boolean }).__noteRan)).toBeUndefined();

    await note.getByRole("link", { name: "web link" }).click();
    await expect.poll(() => fakeCore.callsOf("plugin:opener|open_url").map((c) => c.args)).toEqual([{ url: "https://korva.example/notes" }]);
    expect(page.url()).toContain("sections54.html");

    await dialog.getByRole("button", { name: "Close" }).click();
    await expect(dialog).toHaveCount(0);
    const settingCalls = fakeCore.calls.filter((c) => /^change_|^update_/.test(c.command));
    expect(settingCalls).toEqual([]);
  });

  test("on macOS the macOS-only note is the newest", async ({ page, fakeCore }) => {
    await openSection(page, fakeCore, { section: "whatsnew", os: { platform: "macos", type: "Darwin", arch: "aarch64" } });
    await expect(page.getByRole("dialog", { name: "New in korva v0.11.0" })).toContainText("Mac only note");
  });
});

test.describe("screenshots", () => {
  const looks = [
    { name: "light", settings: { theme: "light", app_language: "en" } },
    { name: "dark", settings: { theme: "dark", app_language: "en" } },
    { name: "arabic", settings: { theme: "light", app_language: "ar" } },
  ];
  for (const section of ["advanced", "debug", "about"] as const) {
    test(`${section} in light, dark and Arabic`, async ({ page, fakeCore }) => {
      fakeCore.answer("get_available_accelerators", {
        transcribe: ["auto", "gpu", "cpu"],
        gpu_devices: [{ id: "0", name: "Big Card", total_vram_mb: 8192 }],
      });
      fakeCore.answer("is_language_detector_downloaded", false);
      await page.setViewportSize({ width: 720, height: 600 });
      let core: Awaited<ReturnType<typeof openSection>> | null = null;
      for (const look of looks) {
        const extra = { experimental_enabled: true, custom_words: ["korva", "Zoë"], ...look.settings };
        if (!core) core = await openSection(page, fakeCore, { section, settings: extra });
        else {
          core.store(extra);
          await page.goto(`${PAGE}?section=${section}`, { waitUntil: "networkidle" });
        }
        await expect(page.locator("html")).toHaveAttribute("lang", look.settings.app_language);
        if (look.name === "arabic") await expect(page.locator("html")).toHaveAttribute("dir", "rtl");
        if (look.name === "dark") await expect(page.locator("html")).toHaveAttribute("data-theme", "dark");
        if (section === "debug") {
          await page.evaluate(() => {
            const bridge = (window as unknown as { __KORVA_BRIDGE__: { event(e: unknown): void } }).__KORVA_BRIDGE__;
            const records = [
              [3, "korva started"],
              [2, "loading model small-q8"],
              [4, "microphone answered late"],
              [5, "paste failed: no focused field"],
              [1, "frame 42"],
            ] as const;
            for (const [level, message] of records) bridge.event({ event: "log://log", payload: { level, message } });
          });
          await expect(page.locator("[data-log-count]")).toHaveText(/5/);
        }
        if (section === "about") await expect(page.locator("[data-path]").first()).toBeVisible();
        await page.screenshot({ path: join(SHOTS, `${section}-${look.name}.png`), fullPage: true });
      }
    });
  }
});
