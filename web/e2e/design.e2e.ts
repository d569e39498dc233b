// The design tokens as Chromium applies them to the pages served from the
// executable's table: the theme rule, the 15 px root of the main page, the
// Archivo subsets chosen by character, and the brand card of the picker.
import { ORIGIN, expect, test } from "./support/host";
import type { Page } from "@playwright/test";

const MAIN = ORIGIN + "/";
const PICKER = ORIGIN + "/src/korva/picker/index.html";

// The computed colour of a CSS colour expression on the page (an element is
// painted with it), so that tokens and literal colours compare alike.
function colour(page: Page, expression: string): Promise<string> {
  return page.evaluate((expr) => {
    const probe = document.createElement("div");
    probe.style.backgroundColor = expr;
    document.body.appendChild(probe);
    const value = getComputedStyle(probe).backgroundColor;
    probe.remove();
    return value;
  }, expression);
}

async function setTheme(page: Page, theme: "light" | "dark" | null) {
  await page.evaluate((t) => {
    if (t === null) document.documentElement.removeAttribute("data-theme");
    else document.documentElement.setAttribute("data-theme", t);
  }, theme);
}

test("the theme follows the system without an attribute and the attribute wins over it", async ({ page }) => {
  await page.goto(MAIN, { waitUntil: "networkidle" });
  const cases = [
    { scheme: "light", theme: null, background: "rgb(244, 244, 242)", text: "rgb(17, 17, 17)" },
    { scheme: "dark", theme: null, background: "rgb(19, 20, 24)", text: "rgb(244, 244, 242)" },
    { scheme: "dark", theme: "light", background: "rgb(244, 244, 242)", text: "rgb(17, 17, 17)" },
    { scheme: "light", theme: "dark", background: "rgb(19, 20, 24)", text: "rgb(244, 244, 242)" },
  ] as const;
  for (const c of cases) {
    await page.emulateMedia({ colorScheme: c.scheme });
    await setTheme(page, c.theme);
    const html = await page.evaluate(() => {
      const s = getComputedStyle(document.documentElement);
      return { background: s.backgroundColor, text: s.color, scheme: s.colorScheme };
    });
    expect(html, JSON.stringify(c)).toEqual({
      background: c.background,
      text: c.text,
      scheme: c.theme ?? "light dark",
    });
  }
});

test("the dark theme forced over a light system pushes the log surface 6 % towards black, not 15 %", async ({ page }) => {
  await page.goto(MAIN, { waitUntil: "networkidle" });
  await page.emulateMedia({ colorScheme: "light" });
  await setTheme(page, "dark");
  expect(await colour(page, "var(--color-log-surface)")).toBe(await colour(page, "color-mix(in srgb, #131418, black 6%)"));
  await page.emulateMedia({ colorScheme: "dark" });
  await setTheme(page, null);
  expect(await colour(page, "var(--color-log-surface)")).toBe(await colour(page, "color-mix(in srgb, #131418, black 15%)"));
});

test("the main page reads at 15 px: four spacing units and 1rem measure 15 px", async ({ page }) => {
  await page.goto(MAIN, { waitUntil: "networkidle" });
  const sizes = await page.evaluate(() => {
    const probe = document.createElement("div");
    probe.style.width = "calc(var(--spacing) * 4)";
    probe.style.height = "1rem";
    document.body.appendChild(probe);
    const box = probe.getBoundingClientRect();
    return { width: box.width, height: box.height };
  });
  expect(sizes).toEqual({ width: 15, height: 15 });
});

test("each character is drawn from the Archivo subset that covers it", async ({ page }) => {
  await page.goto(MAIN, { waitUntil: "networkidle" });
  // document.fonts.load answers with the faces it needed for the text.
  const facesFor = (text: string) =>
    page.evaluate(async (t) => {
      const faces = await document.fonts.load('16px "Archivo"', t);
      return faces.map((f) => ({ range: f.unicodeRange, status: f.status, display: f.display }));
    }, text);
  const vietnamese = await facesFor("\u1EA0");
  expect(vietnamese).toHaveLength(1);
  expect(vietnamese[0].range).toContain("U+1EA0-1EF9");
  expect(vietnamese[0].status).toBe("loaded");
  expect(vietnamese[0].display).toBe("swap");

  const latin = await facesFor("\u00DF");
  expect(latin).toHaveLength(1);
  expect(latin[0].range.startsWith("U+0-FF")).toBe(true);

  const extended = await facesFor("\u0109");
  expect(extended).toHaveLength(1);
  expect(extended[0].range.startsWith("U+100-2BA")).toBe(true);
  expect(extended[0].status).toBe("loaded");
});

test("the CJK subset face is the main page's alone, held invisible until loaded", async ({ page }) => {
  await page.goto(MAIN, { waitUntil: "networkidle" });
  const faces = await page.evaluate(() =>
    [...document.fonts].map((f) => ({ family: f.family.replaceAll('"', ""), display: f.display })),
  );
  expect(faces).toContainEqual({ family: "korva CJK Subset", display: "block" });
  expect(faces.filter((f) => f.family === "Archivo")).toHaveLength(3);

  await page.goto(PICKER, { waitUntil: "networkidle" });
  const pickerFamilies = await page.evaluate(() => [...document.fonts].map((f) => f.family.replaceAll('"', "")));
  expect(pickerFamilies).toEqual(["Archivo", "Archivo", "Archivo"]);
});

test("the picker's brand card is white in the light theme and #1d1e24 in the dark", async ({ page }) => {
  await page.goto(PICKER, { waitUntil: "networkidle" });
  const body = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  await page.emulateMedia({ colorScheme: "dark" });
  await setTheme(page, "light");
  expect(await body()).toBe("rgb(255, 255, 255)");
  await setTheme(page, null);
  expect(await body()).toBe("rgb(29, 30, 36)");
  await page.emulateMedia({ colorScheme: "light" });
  await setTheme(page, "dark");
  expect(await body()).toBe("rgb(29, 30, 36)");
});

test("right to left mirrors a checked switch's knob and a top-right menu", async ({ page }) => {
  await page.goto(MAIN, { waitUntil: "networkidle" });
  const look = () =>
    page.evaluate(() => {
      const root = document.createElement("div");
      root.innerHTML =
        '<label><input type="checkbox" class="peer" checked><span class="peer-checked:after:translate-x-full"></span></label>' +
        '<div style="position:relative"><div class="origin-top-right right-0" style="position:absolute"></div></div>';
      document.body.appendChild(root);
      const knob = root.querySelector("span")!;
      const menu = root.querySelector<HTMLElement>(".origin-top-right")!;
      const result = {
        knob: getComputedStyle(knob, "::after").getPropertyValue("--tw-translate-x").trim(),
        origin: getComputedStyle(menu).transformOrigin,
        left: getComputedStyle(menu).left,
      };
      root.remove();
      return result;
    });
  await page.evaluate(() => document.documentElement.setAttribute("dir", "rtl"));
  expect(await look()).toEqual({ knob: "-100%", origin: "0px 0px", left: "0px" });
});
