// The Models section on the models branch's test page (e2e/probe/models.tsx):
// on the fake core its lists, search, grade columns, the job lock and the
// delete question, with screenshots in light, dark and Arabic; on korva-ipc a
// model added to the models folder, found by the rescan, used and read back.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import type { FakeCore } from "./support/fake-core";
import { modelRecord } from "../tests/support/model-record";
import { RealCore } from "./support/real-core";
import { KorvaIpc, ORIGIN, PROBE_PATH, expect, required, test } from "./support/host";

interface CatalogEntry {
  id: string;
  name: string;
  description: string;
  repository: string;
  revision: string;
  languages: string[];
  capabilities: { streaming: boolean; translate: boolean };
  quant: string;
  files: Record<string, { size: number }>;
}
const catalog = JSON.parse(readFileSync(new URL("../../src/catalog/catalog.json", import.meta.url), "utf8")) as {
  models: CatalogEntry[];
};

const PAGE = ORIGIN + PROBE_PATH + "models.html?view=models";
const SHOTS = join(process.env.KORVA_WEB_RESULTS ?? "test-results", "shots");

type Info = Record<string, unknown> & { id: string };

function info(id: string, over: Record<string, unknown> = {}): Info {
  return modelRecord(id, { size_mb: 300, ...over });
}

/** The registry record of a catalog model, as the core lists it. */
function catalogInfo(id: string, over: Record<string, unknown> = {}): Info {
  const model = catalog.models.find((m) => m.id === id)!;
  return info(id, {
    name: model.name,
    description: model.description,
    source: { HuggingFace: { repo_id: model.repository, revision: model.revision } },
    supported_languages: model.languages,
    supports_streaming: model.capabilities.streaming,
    supports_translation: model.capabilities.translate,
    size_mb: Math.round(model.files[model.quant].size / 1048576),
    ...over,
  });
}

const CURATED = ["parakeet-ultra", "whisper-large-v3-turbo", "canary-180m-flash", "whisper-small"];

interface Core {
  models: Info[];
  current: string;
  settings: Record<string, unknown>;
}

async function openPage(page: Page, fake: FakeCore, core: Core, query = "") {
  fake.answer("get_app_settings", () => structuredClone(core.settings));
  fake.answer("get_default_settings", {});
  fake.answer("is_update_checks_locked", false);
  fake.answer("check_custom_sounds", { start: false, stop: false });
  fake.answer("get_active_notices", []);
  fake.answer("get_available_models", () => core.models);
  fake.answer("get_current_model", () => core.current);
  fake.answer("get_retired_models", []);
  fake.answer("get_available_accelerators", { transcribe: ["cpu", "gpu"], gpu_devices: [{ id: "0", name: "Test GPU", total_vram_mb: 4096 }] });
  fake.answer("set_active_model", (args: Record<string, unknown>) => {
    core.current = args.modelId as string;
    return null;
  });
  await fake.attach(page, { label: "main" });
  await page.goto(PAGE + query, { waitUntil: "networkidle" });
  await expect(page.getByRole("heading", { name: /Models|النماذج/ })).toBeVisible();
}

const rowIds = (page: Page, section: string) =>
  page.locator(`[data-section='${section}'] [data-model-row]`).evaluateAll((rows) => rows.map((r) => r.getAttribute("data-model-row")));

test.afterEach(async ({ fakeCore, report }) => {
  expect(fakeCore.violations).toEqual([]);
  expect(report.pageErrors).toEqual([]);
});

test("six downloaded models show five, then Show 1 more and Show fewer; typing searches every group", async ({ page, fakeCore }) => {
  const core: Core = {
    models: [
      ...CURATED.map((id) => catalogInfo(id, { is_downloaded: true })),
      info("my-gguf", { name: "My GGUF", is_custom: true, is_downloaded: true }),
      info("mine-2", { name: "Second custom", is_custom: true, is_downloaded: true }),
      info("whisper-tiny-hub", { name: "Whisper Tiny hub", source: { HuggingFace: { repo_id: "x/whisper-tiny", revision: "main" } } }),
    ],
    current: "whisper-small",
    settings: { app_language: "en", spoken_languages: ["en"], debug_mode: false },
  };
  await openPage(page, fakeCore, core);
  expect(await rowIds(page, "yours")).toHaveLength(5);
  expect((await rowIds(page, "yours"))[0]).toBe("whisper-small");
  await page.getByRole("button", { name: "Show 1 more" }).click();
  expect(await rowIds(page, "yours")).toHaveLength(6);
  await expect(page.getByRole("button", { name: "Show fewer" })).toBeVisible();
  await expect(page.getByText("1 more model isn’t tuned for dictation. Search to find it.")).toBeVisible();

  // Typed on the page, outside any field: the search takes the text.
  await page.locator("h1").click();
  await page.keyboard.type("whisper");
  const search = page.getByRole("searchbox", { name: "Search models" });
  await expect(search).toBeFocused();
  await expect(search).toHaveValue("whisper");
  expect(await rowIds(page, "yours")).toEqual(["whisper-small", "whisper-large-v3-turbo"]);
  expect(await rowIds(page, "untested")).toEqual(["whisper-tiny-hub"]);

  // Spaces alone are no search (the browsing list, still expanded), and Escape clears them.
  await search.fill("   ");
  expect(await rowIds(page, "yours")).toHaveLength(6);
  await expect(page.getByRole("button", { name: "Show fewer" })).toBeVisible();
  await expect(page.locator("[data-section='untested']")).toHaveCount(0);
  await page.keyboard.press("Escape");
  await expect(search).toHaveValue("");
  // The Live preview filter alone never shows the untested group.
  await page.getByRole("button", { name: "Live preview" }).click();
  await expect(page.locator("[data-section='untested']")).toHaveCount(0);
});

test("a custom model is not graded; seven languages turn the cells into one overall chip", async ({ page, fakeCore }) => {
  const core: Core = {
    models: [...CURATED.map((id) => catalogInfo(id)), info("my-gguf", { name: "My GGUF", is_custom: true, is_downloaded: true, size_mb: 0 })],
    current: "my-gguf",
    settings: { app_language: "en", spoken_languages: ["en", "de"], debug_mode: false },
  };
  await openPage(page, fakeCore, core);
  const custom = page.locator("[data-model-row='my-gguf']");
  await expect(custom).toContainText("Custom");
  await expect(custom.locator("[data-row-line]")).toHaveText("Added from your models folder. Not graded.");
  await expect(custom.locator("[data-grade]")).toHaveText(["?", "?"]);
  await expect(custom.locator("[data-speed]")).toHaveAttribute("data-speed", "0");
  await expect(page.locator("[data-columns-head]")).toHaveText("ENDESpeedSize");

  core.settings.spoken_languages = ["en", "de", "fr", "es", "it", "ja", "zh"];
  await page.reload({ waitUntil: "networkidle" });
  await expect(page.locator("[data-columns-head]")).toHaveText("AllSpeedSize");
  await expect(page.locator("[data-model-row='parakeet-ultra'] [data-grade]")).toHaveText(["—"]);
  await expect(page.locator("[data-model-row='my-gguf'] [data-grade]")).toHaveText(["?"]);
});

test("during a file transcription a remote model downloads without switching; the active model's delete question", async ({ page, fakeCore }) => {
  const core: Core = {
    models: CURATED.map((id) => catalogInfo(id, { is_downloaded: id === "whisper-small" || id === "parakeet-ultra" })),
    current: "whisper-small",
    settings: { app_language: "en", spoken_languages: ["en"], debug_mode: false },
  };
  fakeCore.answer("download_model", (args: Record<string, unknown>) => {
    const id = args.modelId as string;
    core.models = core.models.map((m) => (m.id === id ? { ...m, is_downloaded: true } : m));
    return null;
  });
  await openPage(page, fakeCore, core);
  await fakeCore.emit("transcription-job", { entry_id: 3, status: { state: "running" } });
  await page.locator("[data-model-row='canary-180m-flash']").click();
  await expect.poll(() => fakeCore.callsOf("download_model").map((c) => c.args)).toEqual([{ modelId: "canary-180m-flash" }]);
  await fakeCore.emit("model-download-complete", "canary-180m-flash");
  await expect(page.locator("[data-section='yours'] [data-model-row='canary-180m-flash']")).toBeVisible();
  expect(fakeCore.callsOf("set_active_model")).toEqual([]);
  expect(core.current).toBe("whisper-small");
  const active = page.locator("[data-model-row='whisper-small']");
  await expect(active.locator("[data-row-line]")).toHaveText("You can switch models once History finishes transcribing.");
  await expect(active.getByRole("button", { name: /^Delete/ })).toHaveCount(0);

  await fakeCore.emit("transcription-job", { entry_id: 3, status: { state: "completed" } });
  await active.hover();
  await active.getByRole("button", { name: "Delete Whisper Small" }).click();
  await expect(active.locator("[data-row-line]")).toHaveText("Delete Whisper Small? korva can’t transcribe until you pick another.");
  await expect(active.getByRole("button", { name: "Cancel" })).toBeFocused();
  await page.keyboard.press("Escape");
  await expect(active).toBeFocused();
});

test("screenshots in light, dark and Arabic", async ({ page, fakeCore }) => {
  const core: Core = {
    models: [
      ...CURATED.map((id) => catalogInfo(id, { is_downloaded: id === "whisper-small" })),
      info("my-gguf", { name: "My GGUF", is_custom: true, is_downloaded: true }),
    ],
    current: "whisper-small",
    settings: { app_language: "en", theme: "light", spoken_languages: ["en", "de", "ja"], debug_mode: false },
  };
  for (const [look, over, query] of [
    ["light", { theme: "light" }, ""],
    ["dark", { theme: "dark" }, "&theme=dark"],
    ["arabic", { theme: "light", app_language: "ar" }, ""],
  ] as const) {
    Object.assign(core.settings, over);
    if (look === "light") await openPage(page, fakeCore, core, query);
    else await page.goto(PAGE + query, { waitUntil: "networkidle" });
    await expect(page.locator("[data-model-row]").first()).toBeVisible();
    await page.screenshot({ path: join(SHOTS, `models-${look}.png`) });
  }
  await page.locator("[data-table-head] button[aria-expanded]").click();
  await expect(page.getByRole("dialog")).toBeVisible();
  await page.screenshot({ path: join(SHOTS, "models-legend-arabic.png") });
});

test("real core: a model put in the models folder is found by the rescan, used, and read back", async ({ page }) => {
  const dir = mkdtempSync(join(tmpdir(), "korva-models-page-"));
  mkdirSync(join(dir, "models"));
  const ipc = new KorvaIpc(required("KORVA_IPC"), dir);
  try {
    const core = new RealCore(ipc);
    await core.attach(page, "main");
    await page.goto(PAGE, { waitUntil: "networkidle" });
    await expect(page.getByText("No models yet. Pick one below: it downloads, then korva uses it.")).toBeVisible();

    execFileSync(required("KORVA_GGUF_WRITE"), [
      join(dir, "models", "folder-model.gguf"),
      "--kv", "general.architecture=str:standin",
      "--kv", "general.name=str:Folder model",
      "--kv", "standin.engine=str:script",
      "--kv", "standin.script.text=str:hello",
      "--tensor", "standin.weight:f32:16x4",
    ]);
    await page.getByRole("button", { name: "Rescan for models added to the models folder or Hugging Face cache outside korva" }).click();
    const row = page.locator("[data-section='yours'] [data-model-row]").first();
    await expect(row).toContainText("Custom");
    const id = await row.getAttribute("data-model-row");
    await row.click();
    await expect.poll(() => core.calls.some((c) => c.command === "set_active_model")).toBe(true);
    await expect(row).toHaveAttribute("aria-checked", "true", { timeout: 20_000 });
    expect((await core.call("get_current_model")).value).toBe(id);
  } finally {
    await ipc.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
