// The General section, the voice group and the keycaps on the test page
// e2e/probe/pickers.tsx: on the fake core for the page's behaviour, and on
// korva-ipc for a setting's round trip and a shortcut recorded by the core.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { Refusal, type FakeCore } from "./support/fake-core";
import { KorvaIpc, ORIGIN, PROBE_PATH, expect, required, test } from "./support/host";
import { RealCore } from "./support/real-core";

const PAGE = ORIGIN + PROBE_PATH + "pickers.html";
const SHOTS = join(process.env.KORVA_WEB_RESULTS ?? "test-results", "shots");
const WINDOWS = { platform: "windows", type: "Windows_NT", arch: "x86_64" };

const binding = (id: string, current: string) => ({ id, name: id, description: "", default_binding: "ctrl+space", current_binding: current });

function settings(extra: Record<string, unknown> = {}) {
  return {
    app_language: "en",
    theme: "light",
    bindings: { transcribe: binding("transcribe", "ctrl_left+space"), cancel: binding("cancel", "esc") },
    shortcut_activation: "push_to_talk",
    spoken_languages: ["en", "fr"],
    chinese_script: null,
    selected_microphone: null,
    selected_output_device: null,
    selected_channel: null,
    audio_feedback: false,
    mute_while_recording: false,
    keyboard_implementation: "shell",
    selected_language: "auto",
    ...extra,
  };
}

const MODEL = {
  id: "whisper-small",
  name: "Whisper Small",
  description: "",
  filename: "w.bin",
  source: "Local",
  size_mb: 466,
  is_downloaded: true,
  is_downloading: false,
  supported_languages: ["en", "fr", "de", "yue"],
  supports_streaming: false,
  supports_translation: true,
  supports_language_selection: true,
  is_custom: false,
};

async function open(
  page: Page,
  core: FakeCore,
  options: {
    settings?: Record<string, unknown>;
    query?: string;
    os?: typeof WINDOWS;
    channels?: number;
    loading?: boolean;
    answers?: Record<string, unknown>;
  } = {},
) {
  const record = settings(options.settings);
  core.answer("get_app_settings", options.loading ? () => new Promise(() => {}) : () => structuredClone(record));
  core.answer("get_default_settings", settings({ selected_language: "auto", spoken_languages: ["en"] }));
  core.answer("is_update_checks_locked", false);
  core.answer("check_custom_sounds", { start: false, stop: false });
  core.answer("get_active_notices", []);
  core.answer("get_available_models", [MODEL]);
  core.answer("get_current_model", MODEL.id);
  core.answer("get_available_microphones", [
    { index: "default", name: "default", is_default: true },
    { index: "2", name: "USB Interface", is_default: false },
  ]);
  core.answer("get_available_output_devices", [{ index: "default", name: "default", is_default: true }]);
  core.answer("get_microphone_channels", options.channels ?? 1);
  core.answer("get_language_status", { kind: "auto" });
  core.answer("is_language_detector_downloaded", true);
  for (const command of ["suspend_all_bindings", "resume_all_bindings", "change_spoken_languages_setting", "change_chinese_script_setting"])
    core.answer(command, null);
  core.answer("change_binding", (args: Record<string, unknown>) => ({ success: true, binding: binding("transcribe", String(args.binding)), error: null }));
  for (const [command, answer] of Object.entries(options.answers ?? {})) core.answer(command, answer);
  await core.attach(page, { label: "main", os: options.os });
  await page.goto(PAGE + (options.query ?? ""), { waitUntil: "networkidle" });
}

const row = (page: Page, title: string) => page.locator("[data-setting-row]").filter({ has: page.getByText(title, { exact: true }) });

test.afterEach(async ({ fakeCore, report }) => {
  expect(fakeCore.violations).toEqual([]);
  expect(report.pageErrors).toEqual([]);
});

test("while the settings load every shortcut row reads the loading text", async ({ page, fakeCore }) => {
  await open(page, fakeCore, { os: WINDOWS, loading: true });
  await expect(page.getByText("Loading shortcuts...")).toHaveCount(2);
});

test("General: shortcut text, behaviour, cancel row by platform, stale channel, volume and feedback rows", async ({ page, fakeCore }) => {
  await open(page, fakeCore, { os: WINDOWS, channels: 2, settings: { selected_channel: 5 } });
  await expect(page.locator("[data-shortcut=transcribe]")).toHaveText("Left Ctrl + Space");
  await expect(page.locator("[data-shortcut=cancel]")).toHaveText("Esc");
  await expect(row(page, "Shortcut Behavior").getByRole("button", { name: "Hold" })).toBeVisible();
  await expect(row(page, "Input Channel").locator("[aria-haspopup]")).toHaveText("Average all channels");
  await expect.poll(() => fakeCore.callsOf("get_microphone_channels").map((c) => c.args)).toContainEqual({ deviceName: "default" });
  await expect(row(page, "Volume").locator("output")).toHaveText("50%");
  await expect(row(page, "Volume").getByRole("slider")).toBeDisabled();
  await expect(row(page, "Output Device").locator("[aria-haspopup]")).toBeDisabled();
  await expect(page.getByText("Whisper Small Settings")).toBeVisible();
  await expect(page.getByText("Chinese Script")).toHaveCount(0);
});

test("General on Linux has no cancel row; a model without language choice or translation has no settings group", async ({ page, fakeCore }) => {
  await open(page, fakeCore, {
    answers: { get_available_models: [{ ...MODEL, supports_language_selection: false, supports_translation: false }] },
  });
  await expect(page.locator("[data-shortcut=transcribe]")).toBeVisible();
  await expect(page.locator("[data-shortcut=cancel]")).toHaveCount(0);
  await expect(page.getByText("Whisper Small Settings")).toHaveCount(0);
});

test("adding Cantonese shows the Chinese script row; removing it hides the row again", async ({ page, fakeCore }) => {
  await open(page, fakeCore);
  const languages = row(page, "Preferred Languages");
  await languages.getByRole("button", { name: "Add another" }).click();
  const search = page.getByRole("textbox", { name: "Search languages" });
  await expect(search).toBeFocused();
  await search.fill("canton");
  await expect(page.locator("[data-language-panel] [data-highlighted]")).toHaveAttribute("data-language", "yue");
  await search.press("Enter");
  await expect.poll(() => fakeCore.callsOf("change_spoken_languages_setting").map((c) => c.args)).toEqual([{ languages: ["en", "fr", "yue"] }]);
  await expect(page.getByText("Chinese Script")).toBeVisible();
  await search.press("Escape");
  await expect(page.locator("[data-language-panel]")).toHaveCount(0);
  await expect(languages.getByRole("button", { name: "Add another" })).toBeFocused();
  await languages.getByRole("button", { name: /Remove Cantonese/ }).click();
  await expect(page.getByText("Chinese Script")).toHaveCount(0);
});

test("the last preferred language stays: no cross, its entry disabled; many languages fold into a counter", async ({ page, fakeCore }) => {
  await open(page, fakeCore, { settings: { spoken_languages: ["fr"] } });
  const languages = row(page, "Preferred Languages");
  await expect(languages.locator("[data-chips] [data-chip=fr]")).toBeVisible();
  await expect(languages.locator("[data-chips] button[data-chip]")).toHaveCount(0);
  await languages.getByRole("button", { name: "Add another" }).click();
  await expect(page.locator("[data-language-panel] [data-language=fr]")).toBeDisabled();
  await expect(page.locator("[data-language-panel] [data-language]").first()).toHaveAttribute("data-language", "fr");
  await page.getByRole("textbox", { name: "Search languages" }).fill("zzzz");
  await expect(page.getByText("No language matches “zzzz”")).toBeVisible();

  await page.evaluate(() =>
    (window as unknown as { __pickers: { stores: { settings: { getState(): { setSettings(s: unknown): void; settings: object } } } } }).__pickers.stores.settings
      .getState()
      .setSettings({
        ...(window as unknown as { __pickers: { stores: { settings: { getState(): { settings: object } } } } }).__pickers.stores.settings.getState().settings,
        spoken_languages: ["en", "fr", "de", "es", "it", "pt", "nl", "pl", "sv", "fi", "da"],
      }),
  );
  const counter = languages.locator("[data-counter]");
  await expect(counter).toBeVisible();
  const shown = await languages.locator("[data-chips] [data-chip]").count();
  await expect(counter).toHaveText("+" + (11 - shown));
  expect(shown).toBeGreaterThan(0);
  // The chips and the counter fit in the control.
  const [box, last] = [await languages.locator("[data-chips]").boundingBox(), await counter.boundingBox()];
  expect(last!.x).toBeGreaterThanOrEqual(box!.x - 0.5);
  expect(last!.x + last!.width).toBeLessThanOrEqual(box!.x + box!.width + 0.5);
});

test("clicking the shortcut captures it in the page with every binding suspended", async ({ page, fakeCore }) => {
  await open(page, fakeCore);
  const box = page.locator("[data-shortcut=transcribe]");
  await box.click();
  await expect(box).toHaveText("Press keys...");
  await expect.poll(() => fakeCore.callsOf("suspend_all_bindings").length).toBe(1);
  await page.keyboard.down("Control");
  await page.keyboard.down("Space");
  await expect(box).toHaveText("Ctrl + Space");
  await page.keyboard.up("Space");
  expect(fakeCore.callsOf("change_binding")).toEqual([]);
  await page.keyboard.up("Control");
  await expect.poll(() => fakeCore.callsOf("change_binding").map((c) => c.args)).toEqual([{ id: "transcribe", binding: "ctrl+space" }]);
  await expect.poll(() => fakeCore.callsOf("resume_all_bindings").length).toBe(1);
});

test("a refused key recording raises its notice and captures nothing", async ({ page, fakeCore }) => {
  await open(page, fakeCore, {
    settings: { keyboard_implementation: "pelto_keys" },
    answers: {
      start_pelto_keys_recording: () => {
        throw new Refusal("PeltoKeysState not initialized");
      },
    },
  });
  const box = page.locator("[data-shortcut=transcribe]");
  await box.click();
  await expect(box).toHaveText("Left Ctrl + Space");
  const notices = () =>
    page.evaluate(() =>
      (window as unknown as { __pickers: { stores: { notices: { getState(): { local: { title: string }[] } } } } }).__pickers.stores.notices
        .getState()
        .local.map((n) => n.title),
    );
  await expect.poll(notices).toEqual(["Failed to set shortcut: PeltoKeysState not initialized"]);
  expect(fakeCore.callsOf("change_binding")).toEqual([]);
});

test("the model's language: Auto needs the detector, a search picks a language", async ({ page, fakeCore }) => {
  await open(page, fakeCore, {
    settings: { spoken_languages: ["fr", "en"] },
    answers: {
      get_language_status: { kind: "detector_missing", fallback: "en" },
      is_language_detector_downloaded: false,
      download_language_detector: () => new Promise(() => {}),
      cancel_download: null,
      change_selected_language_setting: null,
    },
  });
  const selector = page.locator("[data-language-selector]");
  await expect(selector).toHaveText("English");
  await selector.click();
  const list = page.locator("[data-language-list]");
  // The spoken languages lead, in their order.
  await expect(list.locator("[data-entry]").nth(1)).toHaveText("French");
  await expect(list.locator("[data-entry=auto]")).toContainText("Auto");
  await list.locator("button[data-entry=auto]").click();
  await expect.poll(() => fakeCore.callsOf("download_language_detector").length).toBe(1);
  // While it downloads, the entry shows the progress and a cross that cancels it.
  await fakeCore.emit("model-download-progress", { model_id: "language-detector", downloaded: 5, total: 10, percentage: 50 });
  await expect(list.locator("[data-entry=auto]")).toContainText("50%");
  await list.getByRole("button", { name: "Stop downloading the language detector" }).click();
  await expect.poll(() => fakeCore.callsOf("cancel_download").map((c) => c.args)).toEqual([{ modelId: "language-detector" }]);
  const search = page.getByRole("textbox", { name: "Search languages..." });
  await search.fill("deu");
  await search.press("Enter");
  await expect.poll(() => fakeCore.callsOf("change_selected_language_setting").map((c) => c.args)).toEqual([{ language: "de" }]);
  await expect(list).toHaveCount(0);
});

test("voice: custom → groq → custom keeps no address and resets the model each time", async ({ page, fakeCore }) => {
  let online = { provider: "custom", model: "large", base_url: "http://127.0.0.1:8000/v1" };
  fakeCore.answer("korva_get_voice", () => ({
    spoken_language: null,
    effective_spoken_language: "fr",
    current: null,
    recommended: null,
    transcription: {
      mode: "online",
      local_ready: false,
      online,
      keys: { openai: false, groq: false, custom: false },
      default_model: "whisper-large-v3-turbo",
      uses: "online",
      online_problem: null,
    },
  }));
  fakeCore.answer("korva_set_online_transcription", (args: Record<string, unknown>) => {
    online = args.choice as typeof online;
    return null;
  });
  await open(page, fakeCore, { query: "?show=voice" });
  await page.getByRole("button", { name: "My own server" }).click();
  await page.getByRole("option", { name: "Groq" }).click();
  await page.getByRole("button", { name: "Groq" }).click();
  await page.getByRole("option", { name: "My own server" }).click();
  await expect(page.getByPlaceholder("http://localhost:8000/v1")).toHaveValue("");
  expect(fakeCore.callsOf("korva_set_online_transcription").map((c) => c.args)).toEqual([
    { choice: { provider: "groq", model: null, base_url: null } },
    { choice: { provider: "custom", model: null, base_url: null } },
  ]);
  await page.screenshot({ path: join(SHOTS, "voice-light.png"), fullPage: true });
});

for (const [name, extra, query] of [
  ["light", { theme: "light" }, ""],
  ["dark", { theme: "dark" }, ""],
  ["arabic", { theme: "light", app_language: "ar" }, ""],
] as const) {
  test(`screenshot: General in ${name}`, async ({ page, fakeCore }) => {
    await open(page, fakeCore, { channels: 2, settings: { ...extra, spoken_languages: ["en", "fr", "yue", "qq"], audio_feedback: true } });
    if (name === "arabic") await expect(page.locator("html")).toHaveAttribute("dir", "rtl");
    if (name === "dark") await expect(page.locator("html")).toHaveAttribute("data-theme", "dark");
    await expect(page.locator("[data-shortcut=transcribe]")).toBeVisible();
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: join(SHOTS, `general-${name}${query}.png`), fullPage: true });
  });
}

test("screenshot: keycaps on Windows", async ({ page, fakeCore }) => {
  await open(page, fakeCore, { query: "?show=keys&os=windows" });
  await expect(page.getByRole("img", { name: "Ctrl + Shift + F5" }).first()).toBeVisible();
  await expect(page.getByRole("img", { name: "⊞ + Space" }).first()).toBeVisible();
  await page.screenshot({ path: join(SHOTS, "keycaps-windows.png") });
});

test("real core: the model's language is changed and read back after settings-changed", async ({ page }) => {
  // A data folder whose selected model is a catalog model that takes a
  // language; a file of its name is enough for the model list.
  const dir = mkdtempSync(join(tmpdir(), "korva-pickers-"));
  mkdirSync(join(dir, "models"));
  writeFileSync(join(dir, "models", "whisper-small-Q8_0.gguf"), "not loaded");
  const model = "pelto-computer/whisper-small-gguf/whisper-small-Q8_0.gguf";
  writeFileSync(join(dir, "settings_store.json"), JSON.stringify({ settings: { selected_model: model, selected_language: "auto" } }));
  const ipc = new KorvaIpc(required("KORVA_IPC"), dir);
  try {
    const core = new RealCore(ipc);
    await core.attach(page, "main");
    await page.goto(PAGE, { waitUntil: "networkidle" });
    const selector = page.locator("[data-language-selector]");
    await expect(selector).toHaveText("Auto");
    const reads = () => core.calls.filter((c) => c.command === "get_app_settings").length;
    const readsBefore = reads();
    await selector.click();
    const search = page.getByRole("textbox", { name: "Search languages..." });
    await search.fill("German");
    await search.press("Enter");
    await expect.poll(reads).toBeGreaterThan(readsBefore);
    await expect(selector).toHaveText("German");
    const stored = await core.call("get_app_settings");
    expect((stored.value as { selected_language: string }).selected_language).toBe("de");
  } finally {
    await ipc.close();
    rmSync(dir, { recursive: true, force: true });
  }
});

test("real core: a shortcut recorded by the core's key recording is stored", async ({ page, realCore }) => {
  await realCore.call("initialize_shortcuts");
  await realCore.attach(page, "main");
  await page.goto(PAGE, { waitUntil: "networkidle" });
  const box = page.locator("[data-shortcut=transcribe]");
  await expect(box).toHaveText("Ctrl + Space");
  await box.click();
  await expect(box).toHaveText("Press keys...");
  await expect.poll(() => realCore.calls.some((c) => c.command === "start_pelto_keys_recording")).toBe(true);
  // Left Alt alone, pressed and released on the desktop.
  await realCore.sim("keys", { events: [{ vk: 164, down: true }, { vk: 164, down: false }] });
  await expect(box).not.toHaveText("Press keys...");
  await expect.poll(async () => {
    const stored = await realCore.call("get_app_settings");
    return (stored.value as { bindings: Record<string, { current_binding: string }> }).bindings.transcribe.current_binding;
  }).toMatch(/^alt/);
  await expect.poll(() => realCore.calls.some((c) => c.command === "stop_pelto_keys_recording")).toBe(true);
});

test("real core: the voice key and server address are stored trimmed; a key of spaces is not sent", async ({ page, realCore }) => {
  await realCore.attach(page, "main");
  await page.goto(PAGE + "?show=voice", { waitUntil: "networkidle" });
  // A fresh data folder transcribes automatically, online with OpenAI, without a key yet.
  await expect(page.getByText("The speak shortcut can't transcribe yet", { exact: false })).toBeVisible();
  const key = page.getByLabel("OpenAI key");
  await key.fill("   ");
  await key.press("Enter");
  await expect(page.getByRole("button", { name: "Save" })).toBeDisabled();
  expect(realCore.calls.filter((c) => c.command === "korva_set_transcription_key")).toEqual([]);
  await key.fill("  gsk_test_1  ");
  await page.getByRole("button", { name: "Save" }).click();
  await expect(page.getByText("Key saved, the same one as for translation")).toBeVisible();
  const stored = await realCore.call("get_app_settings");
  expect((stored.value as { post_process_api_keys: Record<string, string> }).post_process_api_keys.openai).toBe("gsk_test_1");

  await expect(page.getByText("The speak shortcut can't transcribe yet", { exact: false })).toHaveCount(0);
  await page.getByRole("button", { name: "OpenAI", exact: true }).click();
  await page.getByRole("option", { name: "My own server" }).click();
  const address = page.getByLabel("Server address");
  await address.fill("  http://127.0.0.1:9000/v1  ");
  await address.press("Enter");
  await expect
    .poll(async () => ((await realCore.call("korva_get_voice")).value as { transcription: { online: { base_url: string | null } } }).transcription.online.base_url)
    .toBe("http://127.0.0.1:9000/v1");
  await expect(address).toHaveValue("http://127.0.0.1:9000/v1");
});
