// The first-run welcome as the main window shows it, on the fake core: the
// blue art panel beside the text in a 5 to 6 grid (one column in a narrow
// window), the numbered steps with the shortcuts as key caps written as
// they are, and screenshots in light, dark and Arabic.
import { rmSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import type { FakeCore } from "./support/fake-core";
import { ORIGIN, KorvaIpc, dataFolderWithScriptModel, expect, required, test } from "./support/host";
import { RealCore } from "./support/real-core";

const SHOTS = join(process.env.KORVA_WEB_RESULTS ?? "test-results", "shots");
const BLUE = "rgb(34, 54, 255)";

const binding = (id: string, current: string) => ({ id, name: "", description: "", default_binding: current, current_binding: current });

async function openWelcome(page: Page, core: FakeCore, settings: () => Record<string, unknown> = () => ({})) {
  core.answer("get_app_settings", () => ({
    app_language: "en",
    theme: "light",
    update_checks_enabled: false,
    onboarding_completed: false,
    bindings: {
      korva_read: binding("korva_read", "ctrl+alt+r"),
      korva_write: binding("korva_write", "ctrl+alt+w"),
      korva_speak: binding("korva_speak", "ctrl+alt+s"),
    },
    ...settings(),
  }));
  core.answer("get_default_settings", {});
  core.answer("is_update_checks_locked", true);
  core.answer("check_custom_sounds", { start: false, stop: false });
  core.answer("get_active_notices", []);
  core.answer("get_available_microphones", []);
  core.answer("get_available_output_devices", []);
  core.answer("get_available_models", []);
  core.answer("get_current_model", "");
  core.answer("get_retired_models", []);
  core.answer("korva_get_voice", {
    spoken_language: null,
    effective_spoken_language: "en",
    current: null,
    recommended: { id: "small", name: "Small", size_mb: 487, is_downloaded: false, is_downloading: false, knows_language: true, forced_language: false },
    transcription: null,
  });
  await core.attach(page, { label: "main" });
  await load(page);
}

async function load(page: Page) {
  await page.goto(ORIGIN + "/");
  await expect(page.locator("[data-welcome]")).toBeVisible();
  await expect(page.locator("[data-welcome-voice] button")).toBeVisible();
}

const columns = (page: Page) =>
  page.locator(".korva-welcome").evaluate((el) => getComputedStyle(el).gridTemplateColumns.split(" ").map(parseFloat));

test.afterEach(async ({ fakeCore, report }) => {
  expect(fakeCore.violations).toEqual([]);
  expect(report.pageErrors).toEqual([]);
});

test("the art panel is blue beside the text, five columns to six; a narrow window stacks them", async ({ page, fakeCore }) => {
  await page.setViewportSize({ width: 880, height: 640 });
  await openWelcome(page, fakeCore);
  const art = page.locator(".korva-welcome-art");
  const copy = page.locator(".korva-welcome-copy");
  await expect(art).toHaveCSS("background-color", BLUE);
  await expect(art).toHaveCSS("color", "rgb(255, 255, 255)");
  await expect(art.locator(".korva-display")).toHaveCSS("font-size", "46px");
  await expect(art.locator(".korva-display")).toHaveCSS("text-transform", "uppercase");
  await expect(art.locator("img")).toHaveAttribute("draggable", "false");
  await expect(copy.getByRole("heading", { name: "Welcome to korva" })).toHaveCSS("font-size", "34px");

  const [left, right] = await columns(page);
  expect(Math.abs(left / right - 5 / 6)).toBeLessThan(0.01);
  const artBox = (await art.boundingBox())!;
  const copyBox = (await copy.boundingBox())!;
  expect(artBox.x + artBox.width).toBeLessThanOrEqual(copyBox.x + 0.5);
  expect(artBox.height).toBeGreaterThanOrEqual(640 - 0.5);

  // The bubble sits in the panel's end corner, over the art, not in the flow.
  const bubble = (await art.locator(".korva-welcome-bubble").boundingBox())!;
  expect(artBox.x + artBox.width - (bubble.x + bubble.width)).toBeCloseTo(24, 0);
  expect(artBox.y + artBox.height - (bubble.y + bubble.height)).toBeCloseTo(28, 0);

  await page.setViewportSize({ width: 560, height: 640 });
  await expect.poll(async () => (await columns(page)).length).toBe(1);
  const narrowArt = (await art.boundingBox())!;
  const narrowCopy = (await copy.boundingBox())!;
  expect(narrowArt.height).toBeGreaterThanOrEqual(300);
  expect(narrowArt.y + narrowArt.height).toBeLessThanOrEqual(narrowCopy.y + 0.5);
});

test("the steps are numbered circles, the shortcuts key caps written as they are, the start a brand button", async ({ page, fakeCore }) => {
  await openWelcome(page, fakeCore);
  await expect(page.locator(".korva-steps .korva-num")).toHaveText(["1", "2", "3"]);
  const key = page.locator('[data-step="read"] kbd');
  await expect(key).toHaveClass(/korva-kbd/);
  await expect(key).toHaveCSS("text-transform", "none");
  expect(await key.evaluate((el) => (el as HTMLElement).innerText)).toBe("Ctrl + Alt + R");
  await expect(key).toHaveCSS("background-color", "rgb(255, 255, 255)");
  const start = page.getByRole("button", { name: "Open korva's settings" });
  await expect(start).toHaveClass(/korva-btn/);
  await expect(start).toHaveCSS("background-color", BLUE);
  await expect(page.locator(".korva-welcome-voice")).toContainText("You can also download it later in korva's settings.");
});

test("screenshots in light, dark and Arabic", async ({ page, fakeCore }) => {
  await page.setViewportSize({ width: 880, height: 640 });
  let settings: Record<string, unknown> = {};
  await openWelcome(page, fakeCore, () => settings);
  for (const [name, extra] of [
    ["light", { theme: "light" }],
    ["dark", { theme: "dark" }],
    ["arabic", { theme: "light", app_language: "ar" }],
  ] as const) {
    settings = extra;
    await load(page);
    if (name === "arabic") {
      await expect(page.locator("html")).toHaveAttribute("dir", "rtl");
      // Right to left the art panel stands on the right.
      const art = (await page.locator(".korva-welcome-art").boundingBox())!;
      const copy = (await page.locator(".korva-welcome-copy").boundingBox())!;
      expect(copy.x + copy.width).toBeLessThanOrEqual(art.x + 0.5);
    } else await expect(page.locator("html")).toHaveAttribute("data-theme", name);
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: join(SHOTS, `welcome-${name}.png`) });
  }
});

test("at the main window's 720 by 600 it fits without scroll bars, and the voice box takes the theme's colours", async ({ page, fakeCore }) => {
  await page.setViewportSize({ width: 720, height: 600 });
  let settings: Record<string, unknown> = {};
  await openWelcome(page, fakeCore, () => settings);
  const look = () =>
    page.evaluate(() => {
      const root = document.scrollingElement!;
      const box = getComputedStyle(document.querySelector("[data-welcome-voice]")!);
      return {
        overflow: [root.scrollWidth - root.clientWidth, root.scrollHeight - root.clientHeight],
        box: [box.backgroundColor, box.color],
        page: getComputedStyle(document.documentElement).backgroundColor,
      };
    });
  for (const [theme, box] of [
    ["light", ["rgb(244, 244, 242)", "rgb(17, 17, 17)"]],
    ["dark", ["rgb(29, 30, 36)", "rgb(244, 244, 242)"]],
  ] as const) {
    settings = { theme };
    await load(page);
    await expect(page.locator("html")).toHaveAttribute("data-theme", theme);
    await page.evaluate(() => document.fonts.ready);
    expect(await look()).toEqual({ overflow: [0, 0], box, page: theme === "light" ? "rgb(244, 244, 242)" : "rgb(19, 20, 24)" });
    await page.screenshot({ path: join(SHOTS, `welcome-720x600-${theme}.png`) });
  }
  // French runs longest of the welcome's two languages.
  settings = { theme: "light", app_language: "fr" };
  await load(page);
  await expect(page.locator("html")).toHaveAttribute("lang", "fr");
  await page.evaluate(() => document.fonts.ready);
  expect((await look()).overflow).toEqual([0, 0]);
  await page.screenshot({ path: join(SHOTS, "welcome-720x600-french.png") });
});

test("real core: the model already on disk is named in the footer and checked on Models as the welcome closes", async ({ page }) => {
  // The welcome not yet done and nothing selected: completing it chooses "mine".
  const dir = dataFolderWithScriptModel("korva-welcome-core-", { onboarding_completed: false });
  const ipc = new KorvaIpc(required("KORVA_IPC"), dir);
  try {
    const core = new RealCore(ipc);
    await core.attach(page, "main");
    await page.goto(ORIGIN + "/");
    await page.getByRole("button", { name: "Open korva's settings" }).click();

    const selector = page.locator("[data-model-selector]");
    await expect(selector.locator("[data-status-text]")).toHaveText("Stand-in script");
    await expect(selector.locator("[data-dot]")).toHaveAttribute("data-dot", "unloaded");
    await page.locator('button[data-section="models"]').click();
    await expect(page.locator('[data-model-row="mine"]')).toHaveAttribute("aria-checked", "true");
    // Learnt from the core's announcement, without loading the model.
    expect(core.calls.map((c) => c.command)).not.toContain("set_active_model");
  } finally {
    await ipc.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
