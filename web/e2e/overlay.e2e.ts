// The recording overlay in Chromium, on the fake core: the meter, the live
// card's timer, notices and their dismissal, driven by the core's events with
// the page's clock under the test's hand.
import { join } from "node:path";
import type { Page } from "@playwright/test";
import type { FakeCore } from "./support/fake-core";
import { ORIGIN, expect, stopClockBeforeLoad, test } from "./support/host";

const OVERLAY = ORIGIN + "/src/overlay/index.html";
// Screenshots for the record go beside the test results, outside the sources.
const SHOTS = join(process.env.KORVA_WEB_RESULTS ?? "test-results", "shots");

async function openOverlay(page: Page, core: FakeCore, settings: Record<string, unknown> = {}) {
  core.answer("get_app_settings", { app_language: "en", theme: "system", overlay_position: "bottom", ...settings });
  core.answer("cancel_operation", null);
  core.answer("dismiss_overlay_notice", null);
  await core.attach(page, { label: "recording_overlay" });
  await stopClockBeforeLoad(page);
  await page.setViewportSize({ width: 266, height: 50 });
  await page.goto(OVERLAY, { waitUntil: "networkidle" });
  await page.clock.runFor(1000);
  // The listeners are in place once the page announced the last of them.
  await expect.poll(() => core.calls.filter((c) => c.command === "plugin:event|listen").length).toBeGreaterThanOrEqual(9);
}

const barHeights = (page: Page) =>
  page.locator(".swave > i").evaluateAll((bars) => bars.map((b) => b.getBoundingClientRect().height));

test("recording: levels of 1 raise every bar to 18 px, levels of 0 bring them back to 3 px", async ({ page, fakeCore }) => {
  await openOverlay(page, fakeCore);
  await fakeCore.emit("show-overlay", "recording");
  await expect(page.locator(".scard.compact")).toBeVisible();
  await expect(page.locator(".swave")).toHaveClass(/arming/);
  await fakeCore.emit("recording-ready", null);
  await expect(page.locator(".sdot")).toHaveClass("sdot ready");
  // The bars ease to their height over 80 ms of the page's own animation time.
  for (let i = 0; i < 45; i++) await fakeCore.emit("mic-level", new Array(16).fill(1));
  await expect.poll(async () => (await barHeights(page)).map((h) => Math.round(h * 10) / 10)).toEqual(new Array(9).fill(18));
  for (let i = 0; i < 45; i++) await fakeCore.emit("mic-level", new Array(16).fill(0));
  await expect.poll(async () => (await barHeights(page)).map((h) => Math.round(h * 10) / 10)).toEqual(new Array(9).fill(3));
});

test("streaming: the timer starts at recording-ready and reads 2:05 after 125 s", async ({ page, fakeCore }) => {
  await openOverlay(page, fakeCore);
  await page.setViewportSize({ width: 400, height: 120 });
  await fakeCore.emit("show-overlay", "streaming");
  await fakeCore.emit("stream-text-event", { committed: "hello there", tentative: "gene" });
  await page.clock.runFor(3000);
  await expect(page.locator(".stimer")).toHaveText("0:00");
  await fakeCore.emit("recording-ready", null);
  await page.clock.runFor(125_000);
  await expect(page.locator(".stimer")).toHaveText("2:05");
  await expect(page.locator(".stext-cap p")).toHaveText("hello there gene");
});

for (const language of ["en", "ar"]) {
  test(`a card narrower than its row keeps the timer off the meter's last bar (${language})`, async ({ page, fakeCore }) => {
    await openOverlay(page, fakeCore, { app_language: language });
    // A window narrower than the open card squeezes it to the window's width.
    await page.setViewportSize({ width: 170, height: 120 });
    await fakeCore.emit("show-overlay", "streaming");
    await fakeCore.emit("recording-ready", null);
    await fakeCore.emit("stream-text-event", { committed: "hello there", tentative: "" });
    await expect(page.locator(".stimer")).toHaveText("0:00");
    await expect.poll(() => page.locator(".scard").evaluate((c) => Math.round(c.getBoundingClientRect().width))).toBe(170);
    const box = (selector: string) => page.locator(selector).evaluate((el) => el.getBoundingClientRect().toJSON() as DOMRect);
    const [timer, lastBar, cancel, card] = [await box(".stimer"), await box(".swave > i:last-child"), await box(".sx"), await box(".scard")];
    // The meter's bars run from the inline start: its last bar is at the right left to right, at the left right to left.
    if (language === "ar") expect(timer.right).toBeLessThanOrEqual(lastBar.left);
    else expect(timer.left).toBeGreaterThanOrEqual(lastBar.right);
    expect(cancel.left).toBeGreaterThanOrEqual(card.left);
    expect(cancel.right).toBeLessThanOrEqual(card.right);
  });
}

test("a MicrophoneSilent notice shows its title and one click dismisses it once", async ({ page, fakeCore }) => {
  await openOverlay(page, fakeCore);
  await fakeCore.emit("overlay-notice", { code: "MicrophoneSilent", level: "warning", source: "dictation", detail: null });
  await fakeCore.emit("show-overlay", "notice");
  await expect(page.locator(".nlabel:not(.nprobe)")).toHaveText("Microphone Is Silent");
  // The pill fits its title: the measured width plus 49 px.
  const { pill, title } = await page.evaluate(() => ({
    pill: document.querySelector<HTMLElement>(".scard")!.style.width,
    title: document.querySelector(".nprobe")!.getBoundingClientRect().width,
  }));
  expect(pill).toBe(`${Math.ceil(title) + 49}px`);
  await page.locator(".scard").click();
  await expect.poll(() => fakeCore.callsOf("dismiss_overlay_notice").length).toBe(1);
  await page.clock.runFor(500);
  await expect.poll(() => fakeCore.callsOf("dismiss_overlay_notice")).toHaveLength(1);
  expect(fakeCore.callsOf("cancel_operation")).toHaveLength(0);
});

test("a notice that arrives within 300 ms after a hide survives it", async ({ page, fakeCore }) => {
  await openOverlay(page, fakeCore);
  await fakeCore.emit("overlay-notice", { code: "MicrophoneSilent", level: "error", source: "dictation", detail: null });
  await fakeCore.emit("show-overlay", "notice");
  await fakeCore.emit("hide-overlay", null);
  await page.clock.runFor(150);
  await fakeCore.emit("overlay-notice", { code: "NoMicrophone", level: "error", source: "dictation", detail: null });
  await page.clock.runFor(1000);
  await expect(page.locator(".nlabel:not(.nprobe)")).toHaveText("No Microphone Found");
  await fakeCore.emit("show-overlay", "notice");
  await expect(page.locator(".ov-stage")).toHaveClass(/show/);
});

// The card in each of its states, in light, dark and right to left, for the
// record of how it looks (kept outside the repository).
test("screenshots of the overlay's states", async ({ page, fakeCore }) => {
  const looks = [
    { name: "light", scheme: "light" as const, language: "en" },
    { name: "dark", scheme: "dark" as const, language: "en" },
    { name: "rtl", scheme: "light" as const, language: "he" },
  ];
  let language = "en";
  fakeCore.answer("get_app_settings", () => ({ app_language: language, theme: "system", overlay_position: "bottom" }));
  await fakeCore.attach(page, { label: "recording_overlay" });
  await page.clock.install();
  await page.goto(OVERLAY, { waitUntil: "networkidle" });
  for (const look of looks) {
    language = look.language;
    await page.emulateMedia({ colorScheme: look.scheme });
    const shot = async (state: string, width: number, height: number) => {
      await page.setViewportSize({ width, height });
      await page.clock.runFor(1000);
      await page.waitForTimeout(700); // the card's entrance and width changes run on real time
      await page.screenshot({ path: `${SHOTS}/overlay-${state}-${look.name}.png`, omitBackground: true });
    };
    await fakeCore.emit("show-overlay", "recording");
    await fakeCore.emit("recording-ready", null);
    for (let i = 0; i < 6; i++) await fakeCore.emit("mic-level", [0.9, 0.4, 0.7, 0.2, 1, 0.5, 0.3, 0.8, 0.6, 0, 0, 0, 0, 0, 0, 0]);
    await shot("recording", 266, 50);
    await fakeCore.emit("show-overlay", "streaming");
    await fakeCore.emit("recording-ready", null);
    await fakeCore.emit("stream-text-event", { committed: "Let's meet at the station at", tentative: "seven" });
    await shot("streaming", 400, 120);
    await fakeCore.emit("show-overlay", "transcribing");
    await shot("working", 266, 50);
    await fakeCore.emit("overlay-notice", { code: "MicrophoneSilent", level: "warning", source: "dictation", detail: null });
    await fakeCore.emit("show-overlay", "notice");
    await shot("notice", 266, 50);
  }
});

test("placed at the top, the control row lies above the text area", async ({ page, fakeCore }) => {
  await openOverlay(page, fakeCore, { overlay_position: "top" });
  await page.setViewportSize({ width: 400, height: 120 });
  await fakeCore.emit("show-overlay", "streaming");
  await fakeCore.emit("stream-text-event", { committed: "hello", tentative: "" });
  await page.clock.runFor(1000);
  await expect(page.locator(".ov-stage")).toHaveClass(/top/);
  const row = await page.locator(".sbase").boundingBox();
  const text = await page.locator(".stext-cap").boundingBox();
  expect(row!.y).toBeLessThan(text!.y);
  expect(row!.y).toBeLessThan(5);
});

test("a long caption scrolls inside the card, at most 64 px high, and scrolling up stops the following", async ({ page, fakeCore }) => {
  await openOverlay(page, fakeCore);
  await page.setViewportSize({ width: 400, height: 120 });
  await fakeCore.emit("show-overlay", "streaming");
  let words = "one two three four five six seven eight nine ten ".repeat(6);
  await fakeCore.emit("stream-text-event", { committed: words, tentative: "" });
  await page.clock.runFor(1000);
  const cap = page.locator(".stext-cap");
  const box = await cap.evaluate((c) => {
    const style = getComputedStyle(c);
    return {
      h: c.clientHeight,
      content: c.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom),
      scroll: c.scrollHeight,
      top: c.scrollTop,
      bar: (c as HTMLElement).offsetWidth - c.clientWidth,
    };
  });
  // A 120 px window leaves 120 - 40 - 20 = 60 px, less than the 64 px cap.
  expect(box.content).toBe(60);
  expect(box.scroll).toBeGreaterThan(box.h);
  expect(box.top).toBe(box.scroll - box.h);
  expect(box.bar).toBe(0);
  // The browser delivers the scroll event on its own time: wait for it, so the
  // page has seen the person scroll before the next text arrives.
  await cap.evaluate(
    (c) =>
      new Promise<void>((resolve) => {
        c.addEventListener("scroll", () => resolve(), { once: true });
        c.scrollBy(0, -20);
      }),
  );
  const held = await cap.evaluate((c) => c.scrollTop);
  words += "more words ".repeat(10);
  await fakeCore.emit("stream-text-event", { committed: words, tentative: "" });
  await page.clock.runFor(100);
  expect(await cap.evaluate((c) => c.scrollTop)).toBe(held);
});
