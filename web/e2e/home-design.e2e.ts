// The product home's look on the test page e2e/probe/sections54.html?section=korva
// over the fake core: the brand banner, the tagged explanations, the result
// card and the empty list; and type-ahead in its language dropdown.
import { openHome, overview } from "./support/home";
import { expect, test } from "./support/host";

test.afterEach(async ({ fakeCore, report }) => {
  expect(fakeCore.violations).toEqual([]);
  expect(report.pageErrors).toEqual([]);
});

test("the brand look: the blue banner with its 52 px title, tagged explanations, the ink result card, the sticker beside the empty text", async ({ page, fakeCore }) => {
  await page.setViewportSize({ width: 720, height: 600 });
  const state = { overview: overview() as unknown };
  fakeCore.answer("korva_test_translation", { text: "Salut", source_lang: "en", target_lang: "fr", provider: "anthropic", model: "haiku", first_token_ms: 90, total_ms: 300 });
  await openHome(page, fakeCore, state);
  const hero = page.locator(".korva-hero");
  await expect(hero).toHaveCSS("background-color", "rgb(34, 54, 255)");
  const title = hero.getByRole("heading", { name: "korva", level: 1 });
  await expect(title).toHaveClass(/korva-display/);
  await expect(title).toHaveCSS("font-size", "52px");
  await expect(title).toHaveCSS("text-transform", "none");
  await expect(hero.locator("p")).toHaveCSS("font-size", "14px");
  // The image stands 34 px from the banner's end and 22 px from its top.
  const banner = (await hero.boundingBox())!;
  const image = (await hero.locator("img").boundingBox())!;
  expect(image.width).toBeCloseTo(84, 0);
  expect(banner.x + banner.width - (image.x + image.width)).toBeCloseTo(34, 0);
  expect(image.y - banner.y).toBeCloseTo(22, 0);

  await expect(page.locator(".korva-howto > p > .korva-tag")).toHaveText(["Read", "Write", "Speak"]);
  await expect(page.locator(".korva-howto .korva-tag-yellow")).toHaveCSS("background-color", "rgb(255, 212, 59)");
  await expect(page.locator(".korva-privacy")).toContainText("What korva reads on screen stays on this computer");

  const empty = page.locator("[data-conversations-empty]");
  await expect(empty).toHaveClass(/korva-empty/);
  const sticker = (await empty.locator("img").boundingBox())!;
  const words = (await empty.locator("p").boundingBox())!;
  expect(sticker.width).toBeCloseTo(72, 0);
  expect(sticker.x + sticker.width).toBeLessThanOrEqual(words.x);

  await page.locator("[data-trial]").getByRole("button", { name: "Translate" }).click();
  const result = page.locator("[data-trial-result]");
  await expect(result).toHaveClass(/korva-result/);
  await expect(result).toHaveCSS("background-color", "rgb(17, 17, 17)");
  await expect(result.locator(".korva-eyebrow")).toHaveCSS("color", "rgb(255, 212, 59)");
  await expect(result.locator("p[lang=fr]")).toHaveCSS("color", "rgb(255, 255, 255)");
  await expect(result.locator(".korva-timing")).toHaveCSS("font-size", "11px");
});

test("typing a language's first letters in a dropdown moves to it, and Enter picks it", async ({ page, fakeCore }) => {
  const state = { overview: overview() as unknown };
  fakeCore.answer("korva_set_user_language", ({ language }: Record<string, unknown>) => {
    state.overview = overview({ user_language: language });
    return null;
  });
  await openHome(page, fakeCore, state);
  const row = page.locator("[data-setting-row]", { has: page.getByText("My language", { exact: true }) });
  const button = row.getByRole("button", { expanded: false });
  await button.focus();
  await page.keyboard.type("Fren");
  await expect(page.getByRole("option", { name: "French", exact: true })).toBeFocused();
  expect(fakeCore.callsOf("korva_set_user_language")).toHaveLength(0);
  await page.keyboard.press("Enter");
  await expect.poll(() => fakeCore.callsOf("korva_set_user_language").map((c) => c.args)).toEqual([{ language: "fr" }]);
  await expect(row.getByRole("button", { expanded: false })).toHaveText("French");

  // Open, the same letters move the focus there again; Escape leaves the choice as it was.
  await row.getByRole("button", { expanded: false }).click();
  await page.keyboard.type("germ");
  await expect(page.getByRole("option", { name: "German", exact: true })).toBeFocused();
  await page.keyboard.press("Escape");
  await expect(row.getByRole("button", { expanded: false })).toHaveText("French");
  await expect.poll(() => fakeCore.callsOf("korva_set_user_language")).toHaveLength(1);
});
