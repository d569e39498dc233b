// The language picker in Chromium on the fake core: the rows of a context,
// searching and picking with the keyboard, one answer per opening, the focus
// loss grace, and the window title kept as text.
import { join } from "node:path";
import type { Page } from "@playwright/test";
import type { FakeCore } from "./support/fake-core";
import { ORIGIN, expect, stopClockBeforeLoad, test } from "./support/host";

const PICKER = ORIGIN + "/src/korva/picker/index.html";
const SHOTS = join(process.env.KORVA_WEB_RESULTS ?? "test-results", "shots");

const CONTEXT = { app: "Signal", title: "Ana", intent: "write", current: "de", recent: ["fr", "es", "en"], user_language: "en" };

async function openPicker(page: Page, core: FakeCore, context: unknown = CONTEXT, language = "en") {
  core.answer("get_app_settings", { app_language: language, theme: "system" });
  core.answer("korva_picker_context", context);
  core.answer("korva_picker_choose", null);
  await core.attach(page, { label: "korva_picker" });
  await stopClockBeforeLoad(page);
  await page.setViewportSize({ width: 380, height: 440 });
  await page.goto(PICKER, { waitUntil: "networkidle" });
  await page.clock.runFor(1000);
  // The context comes back from the core whenever the machine gets to it,
  // not on the page's clock: wait for the opening it makes.
  if (context !== null) await expect(page.locator(".korva-picker")).toBeVisible();
}

const choices = (core: FakeCore) => core.callsOf("korva_picker_choose").map((c) => c.args);

test("a write context: its title, the recent rows German (current), French, Spanish, and English only among all", async ({
  page,
  fakeCore,
}) => {
  await openPicker(page, fakeCore);
  await expect(page.locator(".korva-picker-title")).toHaveText("Language of this conversation");
  await expect(page.locator(".korva-picker-section").first()).toHaveText("Recent");
  const list = page.locator(".korva-picker-list > *");
  const firstRows = await list.evaluateAll((items) =>
    items.slice(0, 5).map((e) => (e.classList.contains("korva-picker-section") ? `# ${e.textContent}` : (e as HTMLElement).dataset.code)),
  );
  expect(firstRows).toEqual(["# Recent", "de", "fr", "es", "# All languages"]);
  await expect(page.locator('[data-code="de"] .korva-picker-current')).toHaveText("current");
  await expect(page.locator('[data-code="de"] .korva-picker-name')).toHaveText("German");
  // English is the user's own language: one row, after the recent ones.
  await expect(page.locator('[data-code="en"]')).toHaveCount(1);
  const enIndex = await list.evaluateAll((items) => items.findIndex((e) => (e as HTMLElement).dataset.code === "en"));
  expect(enIndex).toBeGreaterThan(4);
});

test("espanol and Enter answer es once; a second Enter does nothing", async ({ page, fakeCore }) => {
  await openPicker(page, fakeCore);
  // The field takes the focus on the frame after the opening; the page
  // schedules that frame only once its effects ran, which a busy machine may
  // do after any given clock step, so step frame by frame until it has.
  await expect(async () => {
    await page.clock.runFor(20);
    await expect(page.locator("input")).toBeFocused({ timeout: 100 });
  }).toPass();
  await page.keyboard.type("espanol");
  await expect(page.locator(".korva-picker-item")).toHaveCount(1);
  await page.keyboard.press("Enter");
  await page.keyboard.press("Enter");
  await expect.poll(() => choices(fakeCore)).toEqual([{ language: "es" }]);
  await page.clock.runFor(500);
  await expect.poll(() => choices(fakeCore)).toEqual([{ language: "es" }]);
  await expect(page.locator(".korva-picker")).toHaveCount(0);
});

test("a focus loss 300 ms after the opening is ignored, one at 500 ms cancels", async ({ page, fakeCore }) => {
  await openPicker(page, fakeCore, null);
  await fakeCore.emit("korva://picker-open", CONTEXT);
  await expect(page.locator(".korva-picker")).toBeVisible();
  await page.clock.runFor(300);
  await page.evaluate(() => window.dispatchEvent(new Event("blur")));
  await page.clock.runFor(1);
  expect(choices(fakeCore)).toEqual([]);
  await page.clock.runFor(199);
  await page.evaluate(() => window.dispatchEvent(new Event("blur")));
  await expect.poll(() => choices(fakeCore)).toEqual([{ language: null }]);
});

test("the window's title and app are shown as text", async ({ page, fakeCore }) => {
  const hostile = '<img src=x onerror="window.__owned=1">Ana';
  await openPicker(page, fakeCore, { ...CONTEXT, app: "<b>Chat</b>", title: hostile });
  await expect(page.locator(".korva-picker-where")).toHaveText(`<b>Chat</b> · ${hostile}`);
  expect(await page.locator(".korva-picker img, .korva-picker b").count()).toBe(0);
  expect(await page.evaluate(() => (window as { __owned?: number }).__owned)).toBeUndefined();
});

test("screenshots of the picker", async ({ page, fakeCore }) => {
  let language = "en";
  fakeCore.answer("get_app_settings", () => ({ app_language: language, theme: "system" }));
  fakeCore.answer("korva_picker_context", CONTEXT);
  fakeCore.answer("korva_picker_choose", null);
  await fakeCore.attach(page, { label: "korva_picker" });
  await page.setViewportSize({ width: 380, height: 440 });
  for (const look of [
    { name: "light", scheme: "light" as const, language: "en" },
    { name: "dark", scheme: "dark" as const, language: "en" },
    { name: "rtl", scheme: "light" as const, language: "he" },
  ]) {
    language = look.language;
    await page.emulateMedia({ colorScheme: look.scheme });
    await page.goto(PICKER, { waitUntil: "networkidle" });
    await expect(page.locator(".korva-picker")).toBeVisible();
    await page.keyboard.press("ArrowDown");
    await page.screenshot({ path: `${SHOTS}/picker-recent-${look.name}.png` });
    await page.keyboard.type("es");
    await page.screenshot({ path: `${SHOTS}/picker-search-${look.name}.png` });
  }
});
