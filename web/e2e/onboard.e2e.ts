// The onboarding screens on the test page e2e/probe/onboard.tsx over the fake
// core: the guided flow's preview (which must store, request, download, select
// and complete nothing), the welcome step, the microphone permission screen on
// Windows, the model step and the migration screen. Screenshots of each screen
// go to the results' shots folder.
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { Refusal, type FakeCore } from "./support/fake-core";
import { LINUX_OS } from "./support/host-object";
import { modelRecord } from "../tests/support/model-record";
import { ORIGIN, PROBE_PATH, expect, test } from "./support/host";

const PAGE = ORIGIN + PROBE_PATH + "onboard.html";
const SHOTS = join(process.env.KORVA_WEB_RESULTS ?? "test-results", "shots");
const WINDOWS_OS = { platform: "windows", type: "Windows_NT", arch: "x86_64" };

// Commands that change something: a preview must call none of them.
const CHANGING = [
  "download_model",
  "cancel_download",
  "set_active_model",
  "delete_model",
  "delete_retired_model",
  "complete_onboarding",
  "open_microphone_privacy_settings",
  "change_app_language_setting",
  "set_spoken_languages",
  "change_autostart_setting",
];

const info = (id: string, repo: string, extra: Record<string, unknown> = {}) =>
  modelRecord(id, {
    source: { HuggingFace: { repo_id: repo, revision: "main" } },
    size_mb: 480,
    supported_languages: [],
    ...extra,
  });

// The registry records of the catalog's four speech models.
const REGISTRY = [
  info("reg-parakeet", "pelto-computer/parakeet-ultra-gguf", { name: "Parakeet Ultra" }),
  info("reg-turbo", "pelto-computer/whisper-large-v3-turbo-gguf", { name: "Whisper Turbo", size_mb: 1540 }),
  info("reg-canary", "pelto-computer/canary-180m-flash-gguf", { name: "Canary Flash", size_mb: 190 }),
  info("reg-small", "pelto-computer/whisper-small-gguf", { name: "Whisper Small", size_mb: 465 }),
];

function answerReads(core: FakeCore, { models = REGISTRY as unknown[], settings = {} as Record<string, unknown> } = {}) {
  core.answer("get_app_settings", { app_language: "en", theme: "light", spoken_languages: [], ...settings });
  core.answer("get_available_models", models);
  core.answer("get_current_model", "");
  core.answer("get_active_notices", []);
  core.answer("get_available_accelerators", { transcribe: ["cpu"], gpu_devices: [] });
  core.answer("get_available_microphones", []);
  core.answer("get_available_output_devices", []);
}

async function open(page: Page, core: FakeCore, query: string, os = WINDOWS_OS, systemLanguages: unknown = { languages: ["en"], chinese_script: null }) {
  await page.setViewportSize({ width: 720, height: 600 });
  await core.attach(page, { label: "main", os, systemLanguages });
  await page.goto(PAGE + query, { waitUntil: "networkidle" });
}

const changingCalls = (core: FakeCore) => core.calls.filter((c) => CHANGING.includes(c.command)).map((c) => c.command);
const storedProgress = (page: Page) => page.evaluate(() => localStorage.getItem("korva.onboarding"));

test.afterEach(async ({ fakeCore, report }) => {
  expect(fakeCore.violations).toEqual([]);
  expect(report.pageErrors).toEqual([]);
});

test.describe("preview", () => {
  test("of done on Windows: six marks, the last current; Done ends it having stored nothing", async ({ page, fakeCore }) => {
    answerReads(fakeCore);
    await open(page, fakeCore, "?screen=preview&step=done");
    const marks = page.locator("[data-mark]");
    await expect(marks).toHaveCount(6);
    await expect(marks.nth(5)).toHaveAttribute("data-mark", "current");
    await expect(page.getByRole("img", { name: "Step 6 of 6" })).toBeVisible();
    await page.screenshot({ path: `${SHOTS}/onboard-done.png` });

    await page.getByRole("button", { name: "Done" }).click();
    await expect(page.locator("[data-ended=complete]")).toBeVisible();
    expect(changingCalls(fakeCore)).toEqual([]);
    expect(fakeCore.callsOf("get_windows_microphone_permission_status")).toEqual([]);
    expect(await storedProgress(page)).toBeNull();
  });

  test("walks welcome, permissions, model, demo and try without changing anything", async ({ page, fakeCore }) => {
    answerReads(fakeCore);
    await page.addInitScript(() => localStorage.setItem("korva.onboarding", JSON.stringify({ step: "demo", languages: ["fi"] })));
    await open(page, fakeCore, "?screen=preview&step=welcome");
    await expect(page.getByRole("heading", { name: "Speak instead of typing, in any app" })).toBeVisible();
    await page.screenshot({ path: `${SHOTS}/onboard-welcome.png` });
    await page.getByRole("button", { name: "Continue" }).click();

    // Permissions: Allow does nothing, Continue stays disabled; only Back leaves.
    await expect(page.getByRole("heading", { name: "One permission, then you're set" })).toBeVisible();
    await page.getByRole("button", { name: "Allow" }).click();
    await expect(page.getByRole("button", { name: "Allow" })).toBeVisible();
    await expect(page.getByRole("button", { name: "Continue" })).toBeDisabled();
    await page.screenshot({ path: `${SHOTS}/onboard-permissions.png` });
    await page.getByRole("button", { name: "Back" }).click();
    await expect(page.getByRole("heading", { name: "Speak instead of typing, in any app" })).toBeVisible();

    // From the model step on, through the store (the permissions step cannot be passed in a preview).
    await page.evaluate(() => (window as any).__onboard.onboardingStore.getState().set({ step: "model" }));
    await expect(page.getByRole("heading", { name: "Choose a speech model" })).toBeVisible();
    // Every model reads as on disk in a preview.
    await expect(page.getByRole("button", { name: "Continue" })).toBeVisible();
    await page.screenshot({ path: `${SHOTS}/onboard-model.png` });
    await page.getByRole("button", { name: "Continue" }).click();
    await expect(page.getByRole("heading", { name: "Talk in any app, with one shortcut" })).toBeVisible();
    await page.screenshot({ path: `${SHOTS}/onboard-demo.png` });
    await page.getByRole("button", { name: "Try it yourself" }).click();
    await expect(page.getByRole("heading", { name: "Give it a try!" })).toBeVisible();
    await page.screenshot({ path: `${SHOTS}/onboard-try.png` });

    expect(changingCalls(fakeCore)).toEqual([]);
    expect(JSON.parse((await storedProgress(page))!)).toEqual({ step: "demo", languages: ["fi"] });
  });

  for (const end of ["Done", "exit"] as const)
    test(`its end (${end}) puts back the interface language chosen on the welcome step`, async ({ page, fakeCore }) => {
      answerReads(fakeCore);
      await open(page, fakeCore, "?screen=preview&step=welcome");
      const menu = page.getByRole("button", { name: "App language" });
      await menu.focus();
      await page.keyboard.press("ArrowDown");
      const list = page.getByRole("listbox", { name: "App language" });
      await expect(list).toBeVisible();
      // "F" moves to the next language whose name starts with it: Français.
      await page.keyboard.press("f");
      await page.keyboard.press("Enter");
      await expect(list).toHaveCount(0);
      await expect(page.locator("html")).toHaveAttribute("lang", "fr");
      await expect(page.getByRole("button", { name: "Continuer" })).toBeVisible();

      if (end === "Done") {
        await page.evaluate(() => (window as any).__onboard.onboardingStore.getState().set({ step: "done" }));
        await page.locator("footer button").last().click();
        await expect(page.locator("[data-ended=complete]")).toBeVisible();
      } else await page.locator("[data-probe-exit]").click();
      await expect(page.locator("html")).toHaveAttribute("lang", "en");
      expect(changingCalls(fakeCore)).toEqual([]);
    });
});

test("welcome: removing every language disables Continue and asks for one", async ({ page, fakeCore }) => {
  answerReads(fakeCore);
  await open(page, fakeCore, "?screen=preview&step=welcome", WINDOWS_OS, { languages: ["fr", "zh"], chinese_script: "traditional_hk" });
  await expect(page.getByRole("radio", { name: /Hong Kong/ })).toHaveAttribute("aria-checked", "true");
  await page.getByRole("radio", { name: /Taiwan/ }).click();
  await expect(page.getByRole("radio", { name: /Taiwan/ })).toHaveAttribute("aria-checked", "true");

  await page.getByRole("button", { name: /^Remove / }).first().click();
  await page.getByRole("button", { name: /^Remove / }).first().click();
  await expect(page.getByRole("radiogroup", { name: "Chinese characters" })).toHaveCount(0);
  await expect(page.getByRole("button", { name: "Continue" })).toBeDisabled();
  await expect(page.getByText("Pick at least one language")).toBeVisible();
  // The script chosen stays in the progress.
  expect(await page.evaluate(() => (window as any).__onboard.onboardingStore.getState().script)).toBe("zh-Hant");
});

test("welcome: languages no model hears well are named in a warning", async ({ page, fakeCore }) => {
  answerReads(fakeCore);
  await open(page, fakeCore, "?screen=preview&step=welcome", WINDOWS_OS, { languages: ["en", "sw"], chinese_script: null });
  await expect(page.locator("[data-hint=warning]")).toHaveText("Swahili: no model hears it well yet");
  await expect(page.getByRole("button", { name: "Continue" })).toBeEnabled();
  await page.getByRole("button", { name: "Remove Swahili" }).click();
  await expect(page.locator("[data-hint=quiet]")).toHaveText("");
});

test("the flow on stored progress: a stored step that is not listed shows the first step", async ({ page, fakeCore }) => {
  answerReads(fakeCore);
  fakeCore.answer("get_windows_microphone_permission_status", {
    supported: false,
    overall_access: "unknown",
    device_access: "unknown",
    app_access: "unknown",
    desktop_app_access: "unknown",
  });
  await page.addInitScript(() => localStorage.setItem("korva.onboarding", JSON.stringify({ step: "permissions", languages: ["de"] })));
  await open(page, fakeCore, "?screen=flow", LINUX_OS);
  await expect(page.getByRole("heading", { name: "Speak instead of typing, in any app" })).toBeVisible();
  // Five marks: no permission is needed here.
  await expect(page.locator("[data-mark]")).toHaveCount(5);
  await expect(page.getByRole("button", { name: "Remove German" })).toBeVisible();
  // Outside a preview the interface language chosen is stored.
  fakeCore.answer("change_app_language_setting", null);
  await page.getByRole("button", { name: "App language" }).click();
  await page.getByRole("option", { name: "Deutsch" }).click();
  await expect.poll(() => fakeCore.callsOf("change_app_language_setting").map((c) => c.args.language)).toEqual(["de"]);
  await page.getByRole("button", { name: "Weiter" }).click();
  await expect(page.locator("[data-onboarding-step=model]")).toHaveCount(1);
  expect(JSON.parse((await storedProgress(page))!).step).toBe("model");
});

test.describe("permission screen", () => {
  test("where the check is not supported: the microphone counts as allowed, Continue at once", async ({ page, fakeCore }) => {
    answerReads(fakeCore);
    fakeCore.answer("get_windows_microphone_permission_status", {
      supported: false,
      overall_access: "unknown",
      device_access: "unknown",
      app_access: "unknown",
      desktop_app_access: "unknown",
    });
    await open(page, fakeCore, "?screen=permissions");
    await expect(page.getByText("Allowed")).toBeVisible();
    await expect(page.getByRole("button", { name: "Continue" })).toBeEnabled();
    await expect(page.getByRole("button", { name: "Back" })).toHaveCount(0);
    await page.getByRole("button", { name: "Continue" }).click();
    await expect(page.locator("[data-ended=complete]")).toBeVisible();
  });

  const denied = { supported: true, overall_access: "denied", device_access: "allowed", app_access: "denied", desktop_app_access: "denied" };
  const allowed = { ...denied, overall_access: "allowed", app_access: "allowed", desktop_app_access: "allowed" };

  test("Allow, back without allowing shows Allow again; a later grant is noticed within a second", async ({ page, fakeCore }) => {
    answerReads(fakeCore);
    let status: unknown = denied;
    fakeCore.answer("get_windows_microphone_permission_status", () => status);
    fakeCore.answer("open_microphone_privacy_settings", null);
    await page.clock.install();
    await open(page, fakeCore, "?screen=permissions");
    await expect(page.getByRole("button", { name: "Continue" })).toBeDisabled();
    await expect(page.getByText("Allow the microphone to continue")).toBeVisible();
    await page.screenshot({ path: `${SHOTS}/onboard-permission-screen.png` });

    await page.getByRole("button", { name: "Allow" }).click();
    await expect(page.getByText("Waiting")).toBeVisible();
    await expect(page.getByText("Turn on microphone access in Windows Settings, then come back here.")).toBeVisible();
    await expect.poll(() => fakeCore.callsOf("open_microphone_privacy_settings")).toHaveLength(1);

    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await expect(page.getByRole("button", { name: "Allow" })).toBeVisible();
    await expect(page.getByText("So korva can hear you.", { exact: false })).toBeVisible();

    status = allowed;
    await page.clock.runFor(1000);
    await expect(page.getByText("Allowed")).toBeVisible();
    await expect(page.getByRole("button", { name: "Continue" })).toBeEnabled();
    await expect.poll(() => fakeCore.callsOf("get_available_microphones").length).toBeGreaterThan(0);
  });

  test("a refused Allow raises its notice and leaves the row as it was", async ({ page, fakeCore }) => {
    answerReads(fakeCore);
    fakeCore.answer("get_windows_microphone_permission_status", denied);
    fakeCore.refuse("open_microphone_privacy_settings", "no settings app");
    await open(page, fakeCore, "?screen=permissions");
    await page.getByRole("button", { name: "Allow" }).click();
    const notices = () => page.evaluate(() => (window as any).__onboard.stores.notices.getState().local.map((n: any) => n.title));
    await expect.poll(notices).toEqual(["Failed to request permission. Please try again."]);
    await expect(page.getByRole("button", { name: "Allow" })).toBeVisible();
  });

  test("three failed polls in a row stop the polling with a notice", async ({ page, fakeCore }) => {
    answerReads(fakeCore);
    // The first check answers "denied", every later one is refused.
    let calls = 0;
    fakeCore.answer("get_windows_microphone_permission_status", () => {
      calls++;
      if (calls === 1) return denied;
      throw new Refusal("no access");
    });
    fakeCore.answer("open_microphone_privacy_settings", null);
    await page.clock.install();
    await open(page, fakeCore, "?screen=permissions");
    await page.getByRole("button", { name: "Allow" }).click();
    await expect(page.getByText("Waiting")).toBeVisible();
    const notices = () => page.evaluate(() => (window as any).__onboard.stores.notices.getState().local.map((n: any) => n.title));
    await page.clock.runFor(2000);
    expect(await notices()).toEqual([]);
    await page.clock.runFor(1000);
    await expect.poll(notices).toEqual(["Failed to check permissions. Please try again."]);
    const polled = calls;
    await page.clock.runFor(3000);
    expect(calls).toBe(polled);
  });
});

test.describe("model step", () => {
  test("with no model offered renders nothing", async ({ page, fakeCore }) => {
    answerReads(fakeCore, { models: [] });
    await open(page, fakeCore, "?screen=preview&step=model");
    await expect(page.locator("[data-probe-exit]")).toBeVisible();
    await expect(page.locator("[data-onboarding]")).toHaveCount(0);
  });

  test("a typed letter opens every model with it as the search; Escape clears it, then closes the list", async ({ page, fakeCore }) => {
    answerReads(fakeCore);
    await open(page, fakeCore, "?screen=preview&step=model");
    await expect(page.getByRole("heading", { name: "Choose a speech model" })).toBeVisible();
    await page.keyboard.press("w");
    const search = page.getByRole("searchbox", { name: "Search models" });
    await expect(search).toHaveValue("w");
    await expect(page.locator("[data-model-row]")).toHaveCount(2);
    await page.waitForFunction(() => document.getAnimations().length === 0);
    await page.screenshot({ path: `${SHOTS}/onboard-model-list.png` });
    await page.keyboard.press("Escape");
    await expect(search).toHaveValue("");
    await expect(page.locator("[data-model-row]")).toHaveCount(4);
    await page.locator("[data-model-row=reg-small]").click();
    await page.keyboard.press("Escape");
    await expect(page.getByRole("heading", { name: "Choose a speech model" })).toBeVisible();
    // The model picked in the list is the selected card; the recommendation a row beside it.
    await expect(page.locator("[data-card=large]")).toHaveAttribute("data-model", "whisper-small");
    await expect(page.locator("[data-model=parakeet-ultra]")).toHaveAttribute("aria-checked", "false");
    expect(changingCalls(fakeCore)).toEqual([]);
  });

  test("choosing another model during a download offers it instead, with the pause hint", async ({ page, fakeCore }) => {
    answerReads(fakeCore, { settings: { spoken_languages: ["fr"] } });
    fakeCore.answer("download_model", () => new Promise(() => {}));
    fakeCore.answer("cancel_download", null);
    await open(page, fakeCore, "?screen=replace");
    await expect(page.getByRole("heading", { name: "Choose a speech model" })).toBeVisible();
    await expect(page.locator("[data-progress-marks]")).toHaveCount(0);
    await page.getByRole("button", { name: "Download 480 MB" }).click();
    await expect.poll(() => fakeCore.callsOf("download_model").map((c) => c.args.modelId)).toEqual(["reg-parakeet"]);
    await fakeCore.emit("model-download-progress", {
      model_id: "reg-parakeet",
      downloaded: 200 * 1048576,
      total: 480 * 1048576,
      percentage: 41.7,
      bytes_per_sec: 4 * 1048576,
    });
    await expect(page.getByText("Downloading 41%, 200 MB of 480 MB")).toBeVisible();
    await expect(page.getByText("4.0 MB/s, 2 min left")).toBeVisible();
    await expect(page.getByRole("button", { name: "Continue" })).toBeVisible();
    await page.screenshot({ path: `${SHOTS}/onboard-replace-model.png` });

    await page.getByRole("button", { name: "Show all 4 models" }).click();
    await page.locator("[data-full-list] [data-model-row=reg-small]").click();
    await expect(page.getByRole("button", { name: "Download 465 MB instead" })).toBeVisible();
    await expect(page.getByText("Parakeet Ultra pauses at 41%")).toBeVisible();
    await expect(page.getByText("Pick it again to pick up where it left off")).toBeVisible();

    await page.getByRole("button", { name: "Download 465 MB instead" }).click();
    await expect.poll(() => fakeCore.callsOf("cancel_download").map((c) => c.args.modelId)).toEqual(["reg-parakeet"]);
    await expect.poll(() => fakeCore.callsOf("download_model").map((c) => c.args.modelId)).toEqual(["reg-parakeet", "reg-small"]);
  });

  test("replace: the chosen model once on disk is selected, the progress cleared, the screen done", async ({ page, fakeCore }) => {
    let registry = REGISTRY;
    answerReads(fakeCore);
    fakeCore.answer("get_available_models", () => registry);
    fakeCore.answer("download_model", (args: Record<string, unknown>) => {
      registry = REGISTRY.map((m) => (m.id === args.modelId ? { ...m, is_downloaded: true } : m));
      return null;
    });
    fakeCore.answer("set_active_model", null);
    await page.addInitScript(() => localStorage.setItem("korva.onboarding", JSON.stringify({ step: "try", modelId: "whisper-small" })));
    await open(page, fakeCore, "?screen=replace");
    // The stored model choice is let go of: the recommendation is selected.
    await page.getByRole("button", { name: "Download 480 MB" }).click();
    await expect(page.locator("[data-ended=complete]")).toBeVisible();
    await expect.poll(() => fakeCore.callsOf("set_active_model").map((c) => c.args.modelId)).toEqual(["reg-parakeet"]);
    expect(await storedProgress(page)).toBeNull();
  });
});

test.describe("migration", () => {
  const retired = (id: string, repo: string, size_mb = 300) => ({ id, name: "Old " + id, size_mb, replacement_repo: repo });

  test("one pair: no check boxes; the successor downloads, is selected and the old model deleted; an orphan is left alone", async ({ page, fakeCore }) => {
    let registry = REGISTRY;
    answerReads(fakeCore);
    fakeCore.answer("get_available_models", () => registry);
    fakeCore.answer("get_retired_models", [
      retired("orphan", "pelto-computer/gone-gguf"),
      retired("old-small", "pelto-computer/whisper-small-gguf"),
    ]);
    fakeCore.answer("download_model", (args: Record<string, unknown>) => {
      registry = REGISTRY.map((m) => (m.id === args.modelId ? { ...m, is_downloaded: true } : m));
      return null;
    });
    fakeCore.answer("set_active_model", null);
    fakeCore.answer("delete_retired_model", null);
    await open(page, fakeCore, "?screen=migration&inUse=old-small");
    await expect(page.getByRole("heading", { name: "Your models need an update" })).toBeVisible();
    await expect(page.locator("[data-retired]")).toHaveCount(1);
    await expect(page.getByText("Replaces Old old-small")).toBeVisible();
    await expect(page.getByText("Whisper Small")).toBeVisible();
    await expect(page.getByRole("checkbox")).toHaveCount(0);
    await expect(page.getByRole("button", { name: "Choose a different model" })).toBeVisible();
    await page.screenshot({ path: `${SHOTS}/onboard-migration.png` });

    await page.getByRole("button", { name: "Download models (465 MB)" }).click();
    await expect.poll(() => fakeCore.callsOf("download_model").length).toBe(1);
    await fakeCore.emit("model-download-complete", "reg-small");
    await expect(page.locator("[data-ended=complete]")).toBeVisible();
    await expect.poll(() => fakeCore.callsOf("download_model").map((c) => c.args.modelId)).toEqual(["reg-small"]);
    await expect.poll(() => fakeCore.callsOf("set_active_model").map((c) => c.args.modelId)).toEqual(["reg-small"]);
    await expect.poll(() => fakeCore.callsOf("delete_retired_model").map((c) => c.args.modelId)).toEqual(["old-small"]);
  });

  test("two pairs are check boxes; one left out is deleted at the end; a failed download offers Try again", async ({ page, fakeCore }) => {
    let registry = REGISTRY;
    let failNext = true;
    answerReads(fakeCore);
    fakeCore.answer("get_available_models", () => registry);
    fakeCore.answer("get_retired_models", [
      retired("old-turbo", "pelto-computer/whisper-large-v3-turbo-gguf"),
      retired("old-small", "pelto-computer/whisper-small-gguf"),
      retired("old-canary", "pelto-computer/canary-180m-flash-gguf"),
    ]);
    fakeCore.answer("download_model", (args: Record<string, unknown>) => {
      if (failNext) {
        failNext = false;
        throw new Refusal("connection reset");
      }
      registry = registry.map((m) => (m.id === args.modelId ? { ...m, is_downloaded: true } : m));
      return null;
    });
    fakeCore.answer("set_active_model", null);
    fakeCore.answer("delete_retired_model", null);
    await open(page, fakeCore, "?screen=migration&inUse=old-small");
    const boxes = page.getByRole("checkbox");
    await expect(boxes).toHaveCount(3);
    // The model in use comes first and is the one chosen.
    await expect(boxes.first()).toHaveAttribute("aria-checked", "true");
    await expect(boxes.first()).toContainText("Old old-small");
    await boxes.nth(1).focus();
    await page.keyboard.press("Space");
    await expect(boxes.nth(1)).toHaveAttribute("aria-checked", "true");
    await page.getByRole("button", { name: "Download models (2 GB)" }).click();

    // The first download is refused, the second arrives.
    await expect(page.getByText("Download failed")).toBeVisible();
    await fakeCore.emit("model-download-complete", "reg-turbo");
    await page.getByRole("button", { name: "Try again" }).click();
    await expect.poll(() => fakeCore.callsOf("download_model").length).toBe(3);
    await fakeCore.emit("model-download-complete", "reg-small");
    await expect(page.locator("[data-ended=complete]")).toBeVisible();
    await expect.poll(() => fakeCore.callsOf("set_active_model").map((c) => c.args.modelId)).toEqual(["reg-small"]);
    await expect.poll(() => fakeCore.callsOf("delete_retired_model").map((c) => c.args.modelId).sort()).toEqual(["old-canary", "old-small", "old-turbo"]);
  });

  test("a failed list of retired models goes on to choosing a model", async ({ page, fakeCore }) => {
    answerReads(fakeCore);
    fakeCore.refuse("get_retired_models", "no catalog");
    await open(page, fakeCore, "?screen=migration&inUse=old-small");
    await expect(page.getByRole("heading", { name: "Choose a speech model" })).toBeVisible();
  });
});
