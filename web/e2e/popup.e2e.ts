// The translation popup in Chromium: on the fake core inside the shell (job
// ordering, origin lines, the ready signal, the sizes it reports, text kept
// as text), and in a plain browser with ?demo.
import { join } from "node:path";
import type { Page } from "@playwright/test";
import type { FakeCore } from "./support/fake-core";
import { DEMO_SAMPLES, STALE_TEXT } from "../src/korva/popup/demo";
import { ORIGIN, expect, test } from "./support/host";

const POPUP = ORIGIN + "/src/korva/popup/index.html";
const SHOTS = join(process.env.KORVA_WEB_RESULTS ?? "test-results", "shots");

const state = (over: Record<string, unknown> = {}) => ({
  job: 1,
  source_lang: "es",
  target_lang: "en",
  text: "",
  done: false,
  error: null,
  kind: "read",
  message_count: 0,
  contact: null,
  ...over,
});

const emitted = (core: FakeCore, event: string) =>
  core.callsOf("plugin:event|emit").filter((c) => c.args.event === event);

async function openPopup(page: Page, core: FakeCore, language = "en") {
  core.answer("get_app_settings", { app_language: language, theme: "system" });
  await core.attach(page, { label: "korva_popup" });
  await page.goto(POPUP, { waitUntil: "networkidle" });
  await expect.poll(() => emitted(core, "korva://popup-ready").length).toBe(1);
}

const sizes = (core: FakeCore) =>
  emitted(core, "korva://popup-size").map((c) => c.args.payload as { width: number; height: number });

test("the page signals ready once; states of jobs 5, 5, 4, 6 leave job 6's text", async ({ page, fakeCore }) => {
  await openPopup(page, fakeCore);
  for (const [job, text] of [
    [5, "cinco"],
    [5, "cinco y más"],
    [4, "cuatro"],
    [6, "seis"],
  ] as const) {
    await fakeCore.emit("korva://popup", state({ job, text, done: true }));
  }
  await expect(page.locator(".korva-text")).toHaveText("seis");
  await page.waitForTimeout(300);
  expect(emitted(fakeCore, "korva://popup-ready")).toHaveLength(1);
});

test("the origin line counts the messages read and names the contact", async ({ page, fakeCore }) => {
  await openPopup(page, fakeCore);
  await fakeCore.emit("korva://popup", state({ job: 1, message_count: 3, contact: null, text: "hi" }));
  await expect(page.locator(".korva-origin")).toHaveText("3 latest messages on screen");
  await fakeCore.emit("korva://popup", state({ job: 2, message_count: 1, contact: "Ana", text: "hi" }));
  await expect(page.locator(".korva-origin")).toHaveText("Last message from Ana");
});

test("reported sizes stay within the card's bounds plus the frame; a long text is 420 px wide and scrolls past 380", async ({
  page,
  fakeCore,
}) => {
  await openPopup(page, fakeCore);
  await fakeCore.emit("korva://popup", state({ text: "Hola" }));
  await fakeCore.emit("korva://popup", state({ text: "Hola, ¿qué tal? ".repeat(80), done: true }));
  const card = page.locator(".korva-card");
  await expect.poll(async () => (await card.boundingBox())?.width).toBe(420);
  const box = await card.boundingBox();
  expect(box!.height).toBeLessThanOrEqual(380);
  const body = await page.locator(".korva-body").evaluate((b) => ({ scroll: b.scrollHeight, client: b.clientHeight }));
  expect(body.scroll).toBeGreaterThan(body.client);
  await expect.poll(() => sizes(fakeCore).at(-1)).toEqual({ width: 452, height: Math.ceil(box!.height) + 32 });
  // Before the first state the frame is only its margins (32 × 32); every
  // size with the card fits the card's bounds plus the two margins.
  for (const s of sizes(fakeCore)) {
    if (s.width === 32 && s.height === 32) continue;
    expect(s.width).toBeGreaterThanOrEqual(292);
    expect(s.width).toBeLessThanOrEqual(452);
    expect(s.height).toBeLessThanOrEqual(412);
  }
  // Hidden: the frame is only its margins, and that is reported too.
  await fakeCore.emit("korva://popup-hidden", null);
  await expect.poll(() => sizes(fakeCore).at(-1)).toEqual({ width: 32, height: 32 });
});

test("translated text, contact and error are shown as text, never as markup", async ({ page, fakeCore }) => {
  await openPopup(page, fakeCore);
  const hostile = '<img src=x onerror="window.__owned=1"><b>hi</b>';
  await fakeCore.emit(
    "korva://popup",
    state({ text: hostile, contact: "<i>Ana</i>", message_count: 1, error: "<script>window.__owned=2</script>" }),
  );
  await expect(page.locator(".korva-text")).toHaveText(hostile);
  await expect(page.locator(".korva-origin")).toHaveText("Last message from <i>Ana</i>");
  expect(await page.locator(".korva-card img, .korva-card b, .korva-card i, .korva-card script").count()).toBe(0);
  expect(await page.evaluate(() => (window as { __owned?: number }).__owned)).toBeUndefined();
});

test("Escape asks the core to hide; the card goes when it answers", async ({ page, fakeCore }) => {
  await openPopup(page, fakeCore);
  await fakeCore.emit("korva://popup", state({ text: "hola", done: true }));
  await page.keyboard.press("Escape");
  await expect.poll(() => emitted(fakeCore, "korva://popup-hide").length).toBe(1);
  await fakeCore.emit("korva://popup-hidden", null);
  await expect(page.locator(".korva-card")).toHaveCount(0);
});

test("a plain browser with ?demo plays the samples and never shows the stale job in 20 s", async ({ page }) => {
  await page.clock.install();
  await page.goto(POPUP + "?demo", { waitUntil: "networkidle" });
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { __seen: string[] }).__seen = seen;
    new MutationObserver(() => seen.push(document.body.innerText)).observe(document.body, {
      subtree: true,
      childList: true,
      characterData: true,
    });
  });
  for (let t = 0; t < 20_000; t += 35) await page.clock.runFor(35);
  const seen = await page.evaluate(() => (window as unknown as { __seen: string[] }).__seen);
  expect(seen.filter((s) => s.includes(STALE_TEXT))).toEqual([]);
  // In 20 s it played the first four samples, each to its end.
  for (const sample of DEMO_SAMPLES.slice(0, 4)) expect(seen.some((s) => s.includes(sample.text)), sample.text).toBe(true);
  await expect(page.locator(".korva-stage.demo")).toBeVisible();
});

test("screenshots of the popup's cards", async ({ page, fakeCore }) => {
  let language = "en";
  fakeCore.answer("get_app_settings", () => ({ app_language: language, theme: "system" }));
  await fakeCore.attach(page, { label: "korva_popup" });
  await page.setViewportSize({ width: 460, height: 420 });
  await page.goto(POPUP, { waitUntil: "networkidle" });
  const cards = {
    read: state({ job: 1, source_lang: "es", target_lang: "en", text: "Are we still on for dinner tomorrow? I booked the table at eight 🍝", message_count: 2, contact: "Lucía", done: true }),
    check: state({ job: 2, kind: "check", source_lang: "en", target_lang: "en", text: "See you Saturday at the market!", done: true }),
    error: state({ job: 3, source_lang: "en", target_lang: "fr", text: "Salut, alors", error: "Pas de réponse du service de traduction. Vérifie ta connexion.", done: true }),
  };
  for (const look of [
    { name: "light", scheme: "light" as const, language: "en" },
    { name: "dark", scheme: "dark" as const, language: "en" },
    { name: "rtl", scheme: "light" as const, language: "he" },
  ]) {
    language = look.language;
    await page.reload({ waitUntil: "networkidle" });
    await page.emulateMedia({ colorScheme: look.scheme });
    for (const [name, payload] of Object.entries(cards)) {
      await fakeCore.emit("korva://popup", payload);
      await page.waitForTimeout(300);
      await page.screenshot({ path: `${SHOTS}/popup-${name}-${look.name}.png`, omitBackground: true });
    }
  }
});

test("the body follows new text until the reader scrolls up 24 px, and again from the end", async ({ page, fakeCore }) => {
  await openPopup(page, fakeCore);
  let text = "line\n".repeat(40);
  await fakeCore.emit("korva://popup", state({ text }));
  const body = page.locator(".korva-body");
  const atEnd = () => body.evaluate((b) => b.scrollHeight - b.scrollTop - b.clientHeight < 1);
  await expect.poll(atEnd).toBe(true);
  await body.evaluate((b) => b.scrollBy(0, -30));
  await page.waitForTimeout(100); // the scroll event
  const held = await body.evaluate((b) => b.scrollTop);
  text += "more\n".repeat(5);
  await fakeCore.emit("korva://popup", state({ text }));
  await page.waitForTimeout(100);
  expect(await body.evaluate((b) => b.scrollTop)).toBe(held);
  await body.evaluate((b) => b.scrollTo(0, b.scrollHeight));
  await page.waitForTimeout(100);
  text += "again\n".repeat(5);
  await fakeCore.emit("korva://popup", state({ text }));
  await expect.poll(atEnd).toBe(true);
});

test("reduced motion: the card enters without its animation and the caret stays at 60 %", async ({ page, fakeCore }) => {
  await page.emulateMedia({ reducedMotion: "reduce" });
  await openPopup(page, fakeCore);
  await fakeCore.emit("korva://popup", state({ text: "hola" }));
  const look = await page.evaluate(() => {
    const card = getComputedStyle(document.querySelector(".korva-card")!);
    const caret = getComputedStyle(document.querySelector(".korva-caret")!);
    return { card: card.animationName, caret: caret.animationName, opacity: caret.opacity };
  });
  expect(look).toEqual({ card: "none", caret: "none", opacity: "0.6" });
});

test("a Japanese translation is set in a Japanese face before the card's own stack", async ({ page, fakeCore }) => {
  await openPopup(page, fakeCore);
  await fakeCore.emit("korva://popup", state({ target_lang: "ja", text: "ありがとう" }));
  const family = await page.locator(".korva-text").evaluate((e) => getComputedStyle(e).fontFamily);
  expect(family.startsWith('"Hiragino Sans", "Hiragino Kaku Gothic ProN"')).toBe(true);
  expect(family).toContain("Archivo");
});
