// The Post Process section and the footer's model selector on the models
// branch's test page (e2e/probe/models.tsx) over the fake core, with
// screenshots in light, dark and Arabic; and the Post Process key's round
// trip on korva-ipc.
import { join } from "node:path";
import type { Page } from "@playwright/test";
import type { FakeCore } from "./support/fake-core";
import { modelRecord } from "../tests/support/model-record";
import { ORIGIN, PROBE_PATH, expect, test } from "./support/host";

const PAGE = ORIGIN + PROBE_PATH + "models.html";
const SHOTS = join(process.env.KORVA_WEB_RESULTS ?? "test-results", "shots");

const provider = (id: string, label: string, base_url: string) => ({
  id,
  label,
  base_url,
  allow_base_url_edit: id === "custom",
  models_endpoint: "/models",
  supports_structured_output: false,
  api_format: "openai",
});

type Settings = Record<string, unknown>;

function settingsRecord(over: Settings = {}): Settings {
  return {
    app_language: "en",
    theme: "system",
    debug_mode: false,
    update_checks_enabled: false,
    selected_microphone: null,
    bindings: {
      transcribe_with_post_process: {
        id: "transcribe_with_post_process",
        name: "Transcribe with post-processing",
        description: "",
        default_binding: "ctrl+shift+space",
        current_binding: "ctrl+shift+space",
      },
    },
    post_process_enabled: true,
    post_process_providers: [
      provider("openai", "OpenAI", "https://api.openai.com/v1"),
      provider("anthropic", "Anthropic", "https://api.anthropic.com/v1"),
      provider("custom", "Custom", "http://localhost:11434/v1"),
    ],
    post_process_provider_id: "openai",
    post_process_api_keys: { openai: "sk-stored" },
    post_process_models: { openai: "gpt-4o-mini" },
    post_process_prompts: [{ id: "default_improve", name: "Improve", prompt: "Improve this: ${output}" }],
    post_process_selected_prompt_id: "default_improve",
    ...over,
  };
}

/** Answers the start of the page's stores; `settings` is the record `get_app_settings` reads from. */
function answerStart(core: FakeCore, settings: Settings, models: unknown[] = [], current = "") {
  core.answer("get_app_settings", () => structuredClone(settings));
  core.answer("get_default_settings", settingsRecord());
  core.answer("is_update_checks_locked", false);
  core.answer("check_custom_sounds", { start: false, stop: false });
  core.answer("get_active_notices", []);
  core.answer("get_available_models", models);
  core.answer("get_current_model", current);
  core.answer("get_transcription_model_status", current || null);
}

async function shoot(page: Page, name: string, settings: Settings, query: string) {
  for (const [look, over] of [
    ["light", { theme: "light" }],
    ["dark", { theme: "dark" }],
    ["arabic", { theme: "light", app_language: "ar" }],
  ] as const) {
    Object.assign(settings, over);
    await page.goto(PAGE + query + (look === "dark" ? "&theme=dark" : ""), { waitUntil: "networkidle" });
    if (look === "arabic") await expect(page.locator("html")).toHaveAttribute("dir", "rtl");
    await page.screenshot({ path: join(SHOTS, `${name}-${look}.png`), fullPage: true });
  }
}

test.afterEach(async ({ fakeCore, report }) => {
  expect(fakeCore.violations).toEqual([]);
  expect(report.pageErrors).toEqual([]);
});

test("post process: keys and base URLs are stored trimmed, a key of spaces is not sent", async ({ page, fakeCore }) => {
  const settings = settingsRecord();
  answerStart(fakeCore, settings);
  fakeCore.answer("change_post_process_api_key_setting", (args: Record<string, unknown>) => {
    (settings.post_process_api_keys as Record<string, string>)[args.providerId as string] = args.apiKey as string;
    return null;
  });
  fakeCore.answer("set_post_process_provider", (args: Record<string, unknown>) => {
    settings.post_process_provider_id = args.providerId;
    return null;
  });
  fakeCore.answer("fetch_post_process_models", ["llama3"]);
  fakeCore.answer("change_post_process_base_url_setting", (args: Record<string, unknown>) => {
    const list = settings.post_process_providers as { id: string; base_url: string }[];
    list.find((p) => p.id === args.providerId)!.base_url = args.baseUrl as string;
    return null;
  });
  fakeCore.answer("change_post_process_model_setting", null);
  await fakeCore.attach(page, { label: "main" });
  await page.goto(PAGE + "?view=postprocessing", { waitUntil: "networkidle" });

  const key = page.getByLabel("API Key", { exact: true });
  await expect(key).toHaveValue("sk-stored");
  await key.fill("   ");
  await key.blur();
  await key.fill("  sk-typed  ");
  await key.blur();
  await expect.poll(() => fakeCore.callsOf("change_post_process_api_key_setting").map((c) => c.args)).toEqual([
    { providerId: "openai", apiKey: "sk-typed" },
  ]);
  await expect(key).toHaveValue("sk-typed");

  await page.getByRole("button", { name: "OpenAI" }).click();
  await page.getByRole("option", { name: "Custom" }).click();
  const url = page.getByLabel("Base URL", { exact: true });
  await url.fill("  http://127.0.0.1:8080/v1  ");
  await url.blur();
  await expect.poll(() => fakeCore.callsOf("change_post_process_base_url_setting").map((c) => c.args)).toEqual([
    { providerId: "custom", baseUrl: "http://127.0.0.1:8080/v1" },
  ]);
  // The custom provider had an address: its models were asked for once it was chosen.
  await expect.poll(() => fakeCore.callsOf("fetch_post_process_models").map((c) => c.args)).toEqual([{ providerId: "custom" }]);
});

test("post process: screenshots in light, dark and Arabic", async ({ page, fakeCore }) => {
  const settings = settingsRecord();
  answerStart(fakeCore, settings);
  await fakeCore.attach(page, { label: "main" });
  await shoot(page, "postprocessing", settings, "?view=postprocessing");
});

const downloaded = (id: string, name: string, over: Record<string, unknown> = {}) =>
  modelRecord(id, { name, description: name + " for tests", size_mb: 480, is_downloaded: true, ...over });

test("model selector: no model, two downloads, the list locked while History transcribes", async ({ page, fakeCore }) => {
  answerStart(fakeCore, settingsRecord(), [downloaded("small", "ggml small"), downloaded("mine", "Mine", { is_custom: true })], "");
  fakeCore.answer("is_recording", false);
  await fakeCore.attach(page, { label: "main" });
  await page.goto(PAGE + "?view=selector", { waitUntil: "networkidle" });
  const status = page.locator("[data-status-text]");
  await expect(status).toHaveText("No Model - Download Required");
  await expect(page.locator("[data-dot]")).toHaveAttribute("data-dot", "none");

  const progress = (id: string, percentage: number) =>
    fakeCore.emit("model-download-progress", { model_id: id, downloaded: 1, total: 2, percentage, bytes_per_sec: 1048576 });
  await progress("a", 30);
  await expect(page.getByText("1.0MB/s")).toBeVisible();
  await progress("b", 60);
  await expect(status).toHaveText("Downloading 2 models...");
  await expect(page.getByText("2 downloading...")).toBeVisible();
  await expect(page.getByText("MB/s")).toHaveCount(0);

  await fakeCore.emit("transcription-job", { entry_id: 9, status: { state: "running" } });
  await page.getByRole("button", { name: "Downloading 2 models..." }).click();
  await expect(page.getByText("You can switch models once History finishes transcribing.")).toBeVisible();
  await page.getByRole("option", { name: /Mine/ }).click({ force: true });
  // A completed download while History transcribes does not switch either.
  await fakeCore.emit("model-download-complete", "small");
  await page.waitForTimeout(800);
  expect(fakeCore.callsOf("set_active_model")).toEqual([]);
});

test("model selector: screenshots with the list open in light, dark and Arabic", async ({ page, fakeCore }) => {
  const settings = settingsRecord();
  answerStart(
    fakeCore,
    settings,
    [downloaded("small", "ggml small"), downloaded("mine", "Mine", { is_custom: true, supports_streaming: true })],
    "small",
  );
  await fakeCore.attach(page, { label: "main" });
  for (const [look, over] of [
    ["light", { theme: "light" }],
    ["dark", { theme: "dark" }],
    ["arabic", { theme: "light", app_language: "ar" }],
  ] as const) {
    Object.assign(settings, over);
    await page.goto(PAGE + "?view=selector" + (look === "dark" ? "&theme=dark" : ""), { waitUntil: "networkidle" });
    await expect(page.locator("[data-dot]")).toHaveAttribute("data-dot", "ready");
    await page.locator("[data-model-selector] button[aria-haspopup]").click();
    await expect(page.getByRole("listbox")).toBeVisible();
    await page.screenshot({ path: join(SHOTS, `selector-${look}.png`) });
  }
});

test("real core: a changed API key is read back trimmed after settings-changed", async ({ page, realCore }) => {
  await realCore.attach(page, "main");
  await page.goto(PAGE + "?view=postprocessing", { waitUntil: "networkidle" });
  const key = page.getByLabel("API Key", { exact: true });
  await expect(key).toBeEnabled();
  const provider = ((await realCore.call("get_app_settings")).value as { post_process_provider_id: string }).post_process_provider_id;
  const reads = () => realCore.calls.filter((c) => c.command === "get_app_settings").length;
  const before = reads();
  await key.fill("  sk-round-trip  ");
  await key.blur();
  await expect.poll(() => realCore.calls.some((c) => c.command === "change_post_process_api_key_setting")).toBe(true);
  await expect.poll(reads).toBeGreaterThan(before);
  await expect(key).toHaveValue("sk-round-trip");
  const stored = (await realCore.call("get_app_settings")).value as { post_process_api_keys: Record<string, string> };
  expect(stored.post_process_api_keys[provider]).toBe("sk-round-trip");
});
