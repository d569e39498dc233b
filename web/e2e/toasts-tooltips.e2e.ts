// Text and tooltips on the test gallery page (e2e/probe/gallery.tsx) over the
// fake core, with the page's clock under the test's hand: a toast's lines
// break between words, and a tooltip goes with its window.
import { openGallery } from "./support/gallery";
import { expect, test } from "./support/host";

test.afterEach(async ({ fakeCore, report }) => {
  expect(fakeCore.violations).toEqual([]);
  expect(report.pageErrors).toEqual([]);
});

test("a toast breaks its lines between words and only cuts a word too long for a line", async ({ page, fakeCore }) => {
  await openGallery(page, fakeCore);
  const long = "/home/someone/.local/share/korva/models/" + "a-folder-name-far-too-long-for-one-line-".repeat(3) + "end";
  const detail = `The model could not be written to the folder ${long} because the disk holding it has no space left for another download`;
  await page.evaluate(
    (detail) =>
      (window as unknown as { __gallery: { stores: { notify(o: unknown): void } } }).__gallery.stores.notify({
        title: "Download failed",
        detail,
        level: "error",
      }),
    detail,
  );
  const text = page.locator("div[data-notices] [data-notice-level] p", { hasText: "could not be written" });
  await expect(text).toBeVisible();
  const lines = await text.evaluate((p) => {
    const node = p.firstChild as Text;
    const words: { word: string; lines: number }[] = [];
    const re = /\S+/g;
    for (let m = re.exec(node.data); m; m = re.exec(node.data)) {
      const range = document.createRange();
      range.setStart(node, m.index);
      range.setEnd(node, m.index + m[0].length);
      words.push({ word: m[0], lines: new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size });
    }
    return { words, overflow: p.scrollWidth - p.clientWidth, height: p.getBoundingClientRect().height };
  });
  // Several lines, no word of the sentence split, the path cut to fit and nothing sticking out.
  expect(lines.height).toBeGreaterThan(40);
  expect(lines.words.filter((w) => w.word !== long && w.lines !== 1)).toEqual([]);
  expect(lines.words.find((w) => w.word === long)!.lines).toBeGreaterThan(1);
  expect(lines.overflow).toBeLessThanOrEqual(0);
});

test("a tooltip goes when the window is hidden or loses the focus, and none comes back with it", async ({ page, fakeCore }) => {
  await openGallery(page, fakeCore);
  const tip = page.getByRole("tooltip");
  const trigger = page.locator("[data-tip=a]");
  // What the web view tells the page when its window is hidden, and shown again.
  const setHidden = (hidden: boolean) =>
    page.evaluate((hidden) => {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (hidden ? "hidden" : "visible") });
      Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
      document.dispatchEvent(new Event("visibilitychange"));
    }, hidden);

  await trigger.hover();
  await page.clock.runFor(400);
  await expect(tip).toBeVisible();
  await setHidden(true);
  await expect(tip).toHaveCount(0);
  await setHidden(false);
  await page.clock.runFor(1000);
  await expect(tip).toHaveCount(0);

  // A tooltip still waiting for its delay does not show up after the window went.
  await page.mouse.move(600, 5);
  await page.clock.runFor(700);
  await trigger.hover();
  await page.clock.runFor(100);
  await page.evaluate(() => window.dispatchEvent(new FocusEvent("blur")));
  await page.clock.runFor(1000);
  await expect(tip).toHaveCount(0);

  await page.mouse.move(600, 5);
  await page.clock.runFor(700);
  await trigger.hover();
  await page.clock.runFor(400);
  await expect(tip).toBeVisible();
  await page.evaluate(() => window.dispatchEvent(new FocusEvent("blur")));
  await expect(tip).toHaveCount(0);
});
