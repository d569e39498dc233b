// The main window's shared components and notices on the test gallery page
// (e2e/probe/gallery.tsx) over the fake core, with the page's clock under the
// test's hand; and the settings store's round trip on korva-ipc.
import { join } from "node:path";
import { GALLERY, openGallery } from "./support/gallery";
import { expect, test } from "./support/host";

const SHOTS = join(process.env.KORVA_WEB_RESULTS ?? "test-results", "shots");

const notice = (code: string, level: "error" | "warning", source: string, detail: string | null = null) => ({
  code,
  level,
  source,
  detail,
});

test.afterEach(async ({ fakeCore, report }) => {
  expect(fakeCore.violations).toEqual([]);
  expect(report.pageErrors).toEqual([]);
});

test("a tooltip waits 380 ms, the next one within 600 ms shows at once", async ({ page, fakeCore }) => {
  await openGallery(page, fakeCore);
  const tip = page.getByRole("tooltip");
  await page.locator("[data-tip=a]").hover();
  await page.clock.runFor(370);
  await expect(tip).toHaveCount(0);
  await page.clock.runFor(20);
  await expect(tip).toHaveText(/The first tooltip/);
  await expect(page.locator("[data-tip=a]")).toHaveAttribute("aria-describedby", /.+/);

  await page.locator("[data-tip=b]").hover();
  await expect(tip).toHaveText("The second tooltip");

  await page.mouse.move(600, 5);
  await expect(tip).toHaveCount(0);
  await page.clock.runFor(700);
  await page.locator("[data-tip=a]").hover();
  await page.clock.runFor(100);
  await expect(tip).toHaveCount(0);
  await page.clock.runFor(300);
  await expect(tip).toBeVisible();
  await page.keyboard.press("Escape");
  await expect(tip).toHaveCount(0);
});

test("a tooltip near the top opens below its trigger", async ({ page, fakeCore }) => {
  await openGallery(page, fakeCore);
  const trigger = page.locator("[data-tip=a]");
  await page.evaluate(() => window.scrollTo(0, 0));
  await trigger.evaluate((el) => {
    const host = el as HTMLElement;
    host.style.position = "fixed";
    host.style.top = "2px";
    host.style.left = "300px";
  });
  await trigger.hover();
  await page.clock.runFor(400);
  const tip = page.getByRole("tooltip");
  await expect(tip).toHaveAttribute("data-side", "below");
  const [t, b] = [await trigger.boundingBox(), await tip.boundingBox()];
  expect(b!.y).toBeGreaterThanOrEqual(t!.y + t!.height);
});

test("the dialog keeps the focus inside and closes only when it may", async ({ page, fakeCore }) => {
  await openGallery(page, fakeCore);
  await page.getByRole("button", { name: "Open dialog", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "Rename" });
  await expect(dialog).toHaveAccessibleDescription("A short description.");
  await page.clock.runFor(50);
  await expect(dialog.getByLabel("Name")).toBeFocused();
  expect(await page.evaluate(() => document.body.style.overflow)).toBe("hidden");
  // Close button, input, Cancel, Save: from the first, Shift+Tab goes to the last.
  await dialog.getByRole("button", { name: "Close" }).focus();
  await page.keyboard.press("Shift+Tab");
  await expect(dialog.getByRole("button", { name: "Save" })).toBeFocused();
  await page.keyboard.press("Tab");
  await expect(dialog.getByRole("button", { name: "Close" })).toBeFocused();
  await page.keyboard.press("Escape");
  await expect(dialog).toHaveCount(0);
  await expect(page.getByRole("button", { name: "Open dialog", exact: true })).toBeFocused();
  expect(await page.evaluate(() => document.body.style.overflow)).toBe("");

  await page.getByRole("button", { name: "Open fixed dialog" }).click();
  const fixed = page.getByRole("dialog", { name: "Working" });
  await expect(fixed.getByRole("button", { name: "Close" })).toHaveCount(0);
  await page.keyboard.press("Escape");
  await page.mouse.click(5, 5);
  await expect(fixed).toBeVisible();
});

test("dropdowns: Escape gives the focus back, an empty list says so", async ({ page, fakeCore }) => {
  await openGallery(page, fakeCore);
  const stacked = page.locator("[data-gallery=settings] button[aria-haspopup]", { hasText: "Beta" });
  await stacked.click();
  await expect(page.getByRole("option", { name: /Gamma/ })).toBeDisabled();
  await page.keyboard.press("Escape");
  await expect(page.getByRole("listbox")).toHaveCount(0);
  await expect(stacked).toBeFocused();
  await stacked.click();
  await page.getByRole("option", { name: /Alpha/ }).click();
  await expect(page.locator("[data-gallery=settings] button[aria-haspopup]", { hasText: "Alpha" })).toBeVisible();

  const empty = page.locator("[data-gallery=settings] button[aria-haspopup]", { hasText: "Select an option..." });
  await empty.click();
  await expect(page.getByRole("listbox")).toHaveText("No options found");
  await page.mouse.click(5, 5);
  await expect(page.getByRole("listbox")).toHaveCount(0);
});

test("the core's null microphone reads Default, and choosing it sends default", async ({ page, fakeCore }) => {
  fakeCore.answer("set_selected_microphone", null);
  await openGallery(page, fakeCore);
  const mic = page.locator("[data-gallery=settings] button[aria-haspopup]").nth(0);
  // No device list yet: the dropdown waits for one.
  await expect(mic).toBeDisabled();
  await page.evaluate(() =>
    (window as unknown as { __gallery: { stores: { settings: { getState(): { refreshAudioDevices(): Promise<void> } } } } }).__gallery.stores.settings
      .getState()
      .refreshAudioDevices(),
  );
  await expect(mic).toHaveText(/Default/);
  await mic.click();
  await expect.poll(() => fakeCore.callsOf("get_available_microphones").length).toBe(2);
  await expect(page.getByRole("option")).toHaveText(["Default", "USB Mic"]);
  await page.getByRole("option", { name: "Default" }).click();
  await expect.poll(() => fakeCore.callsOf("set_selected_microphone").map((c) => c.args)).toEqual([{ deviceName: "default" }]);
});

test("a refused update-checks change puts the switch back", async ({ page, fakeCore, report }) => {
  fakeCore.refuse("change_update_checks_setting", "managed by the administrator");
  await openGallery(page, fakeCore);
  const toggle = page.getByRole("switch", { name: "Check for updates" });
  await toggle.locator("xpath=..").click();
  await expect.poll(() => fakeCore.callsOf("change_update_checks_setting").map((c) => c.args)).toEqual([{ enabled: true }]);
  await expect(toggle).not.toBeChecked();
  await expect(toggle).toBeEnabled();
  expect(report.consoleErrors.some((e) => e.includes("Failed to update setting update_checks_enabled"))).toBe(true);
  report.consoleErrors.length = 0;
});

test("a core notice toasts above the footer, stays under the pointer and goes 8 s after it leaves", async ({ page, fakeCore }) => {
  await openGallery(page, fakeCore);
  const silent = notice("MicrophoneSilent", "warning", "dictation");
  await fakeCore.emit("notices-changed", { notices: [silent], raised: silent });
  const list = page.locator("div[data-notices]");
  await expect(list).toBeVisible();
  await expect(list).toHaveAttribute("data-placement", "footer");
  await expect(page.getByRole("status").filter({ hasText: /./ }).first()).toContainText(/./);
  const box = (await list.boundingBox())!;
  const viewport = page.viewportSize()!;
  expect(box.y + box.height).toBeGreaterThan(viewport.height - 80);
  expect(box.x + box.width).toBeGreaterThan(viewport.width - 40);

  await list.hover();
  await page.clock.runFor(20_000);
  await expect(list).toBeVisible();
  await page.mouse.move(5, 5);
  await page.clock.runFor(7_900);
  await expect(list).toBeVisible();
  await page.clock.runFor(200);
  await expect(list).toHaveCount(0);
  await expect(page.locator("button[data-notices]")).toHaveText("1 warning");
});

test("the footer counts one error and two warnings; the panel opens and closes", async ({ page, fakeCore }) => {
  fakeCore.answer("dismiss_notice", null);
  await openGallery(page, fakeCore);
  const failed = notice("FileTranscriptionFailed", "error", "file", "x.wav");
  const silent = notice("MicrophoneSilent", "warning", "dictation");
  await fakeCore.emit("notices-changed", { notices: [failed, silent], raised: null });
  await page.evaluate(() =>
    (window as unknown as { __gallery: { stores: { notify(o: unknown): void } } }).__gallery.stores.notify({
      title: "Download failed",
      detail: "disk full",
      level: "warning",
      key: "model-download:x",
    }),
  );
  const button = page.locator("button[data-notices]");
  await expect(button).toHaveText("1 error, 2 warnings");
  await page.clock.runFor(8_100);
  await expect(page.locator("div[data-notices]")).toHaveCount(0);

  await button.click();
  await expect(button).toHaveAttribute("aria-expanded", "true");
  const list = page.locator("div[data-notices]");
  await expect(list.locator("[data-notice-level]")).toHaveCount(3);
  await expect(list).toContainText("x.wav");
  await list.locator("[data-notice-level]").nth(1).getByRole("button", { name: "Close" }).click();
  await expect.poll(() => fakeCore.callsOf("dismiss_notice").map((c) => c.args)).toEqual([
    { source: "file", code: "FileTranscriptionFailed" },
  ]);
  await page.keyboard.press("Escape");
  await expect(list).toHaveCount(0);
  await expect(button).toHaveAttribute("aria-expanded", "false");
});

for (const [name, query] of [
  ["light", "?theme=light"],
  ["dark", "?theme=dark"],
  ["rtl", "?theme=light&dir=rtl"],
] as const) {
  test(`gallery screenshot, ${name}`, async ({ page, fakeCore }) => {
    await page.setViewportSize({ width: 900, height: 1300 });
    await openGallery(page, fakeCore, query, { update_checks_enabled: true });
    const toggle = page.getByRole("switch", { name: "Check for updates" });
    await expect(toggle).toBeChecked();
    // The knob moves to the inline end: rightwards left to right, leftwards right to left. The
    // switch turns on once the settings arrive, so the knob may still be sliding when it is first read.
    const knob = toggle.locator("xpath=following-sibling::span");
    await expect
      .poll(() => knob.evaluate((el) => getComputedStyle(el, "::after").translate))
      .toBe(name === "rtl" ? "-100%" : "100%");
    await page.screenshot({ path: join(SHOTS, `gallery-${name}.png`), fullPage: true });
  });
}

test("real core: a changed setting is read back after settings-changed", async ({ page, realCore }) => {
  await realCore.attach(page, "main");
  await page.goto(GALLERY, { waitUntil: "networkidle" });
  const toggle = page.getByRole("switch", { name: "Check for updates" });
  await expect(toggle).toBeEnabled();
  const before = await toggle.isChecked();
  const reads = () => realCore.calls.filter((c) => c.command === "get_app_settings").length;
  const readsBefore = reads();
  await toggle.locator("xpath=..").click();
  await expect.poll(() => realCore.calls.some((c) => c.command === "change_update_checks_setting")).toBe(true);
  await expect.poll(reads).toBeGreaterThan(readsBefore);
  await expect(toggle).toBeChecked({ checked: !before });
  const stored = await realCore.call("get_app_settings");
  expect((stored.value as { update_checks_enabled: boolean }).update_checks_enabled).toBe(!before);
});
