// The page runtime in Chromium: the bindings through the page's transport to
// a real core, the language each window settles on, the direction, the stored
// theme, and events by target.
import type { Page } from "@playwright/test";
import { ORIGIN, PROBE_PATH, expect, test } from "./support/host";

const PROBE = ORIGIN + PROBE_PATH + "index.html";

type ProbeWindow = Window & { __probe: Record<string, any> };

async function probeReady(page: Page) {
  await page.waitForFunction(() => (window as unknown as ProbeWindow).__probe !== undefined);
}

const root = (page: Page) =>
  page.evaluate(() => ({
    lang: document.documentElement.getAttribute("lang"),
    dir: document.documentElement.getAttribute("dir"),
    theme: document.documentElement.getAttribute("data-theme"),
  }));

test.describe("against korva-ipc", () => {
  test("the bindings' result forms and an invalid call's exact text", async ({ page, realCore }) => {
    await realCore.attach(page, "main");
    await page.goto(PROBE);
    await probeReady(page);
    const answers = await page.evaluate(async () => {
      const { commands } = (window as unknown as ProbeWindow).__probe;
      return {
        laptop: await commands.isLaptop(),
        portable: await commands.isPortable(),
        hold: await commands.changeHoldThresholdMsSetting(),
      };
    });
    expect(answers).toEqual({
      laptop: { status: "ok", data: false },
      portable: false,
      hold: {
        status: "error",
        error:
          "invalid args `ms` for command `change_hold_threshold_ms_setting`: command change_hold_threshold_ms_setting missing required key ms",
      },
    });
    // Calls carry the page's label.
    expect(new Set(realCore.calls.map((c) => c.label))).toEqual(new Set(["main"]));
  });

  test("a stored right-to-left language turns the main page's root rtl", async ({ page, realCore }) => {
    expect((await realCore.call("change_app_language_setting", { language: "he-IL" })).ok).toBe(true);
    await realCore.attach(page, "main");
    await page.goto(ORIGIN + "/");
    await expect.poll(() => root(page)).toMatchObject({ lang: "he", dir: "rtl" });
  });

  test("a stored language outside the 26 keeps English and asks no locale", async ({ page, realCore, report }) => {
    expect((await realCore.call("change_app_language_setting", { language: "nb-NO" })).ok).toBe(true);
    await realCore.attach(page, "korva_picker");
    await page.goto(ORIGIN + "/src/korva/picker/index.html");
    await expect.poll(() => realCore.calls.some((c) => c.command === "get_app_settings")).toBe(true);
    await page.waitForLoadState("networkidle");
    expect(await root(page)).toMatchObject({ lang: "en", dir: "ltr" });
    expect(realCore.calls.map((c) => c.command)).not.toContain("plugin:os|locale");
    expect(report.consoleErrors).toEqual([]);
  });

  test("without a stored language the picker follows the system, the main window cannot ask", async ({
    browserContext,
    realCore,
  }) => {
    await realCore.sim("system_languages", { display: ["zh-Hant-TW"] });
    expect((await realCore.call("change_app_language_setting", { language: "" })).ok).toBe(true);
    const picker = await browserContext.newPage();
    const main = await browserContext.newPage();
    const warnings: string[] = [];
    main.on("console", (m) => m.type() === "warning" && warnings.push(m.text()));
    await realCore.attach(picker, "korva_picker");
    await realCore.attach(main, "main");
    await picker.goto(ORIGIN + "/src/korva/picker/index.html");
    await main.goto(ORIGIN + "/");
    await expect.poll(() => root(picker)).toMatchObject({ lang: "zh-TW", dir: "ltr" });
    await expect.poll(() => warnings.some((w) => w.startsWith("Failed to sync language from settings:"))).toBe(true);
    expect(await root(main)).toMatchObject({ lang: "en" });
    const locale = realCore.calls.filter((c) => c.command === "plugin:os|locale").map((c) => c.label);
    expect(locale.sort()).toEqual(["korva_picker", "main"]);
  });

  test("the binding names in German and French", async ({ browserContext, realCore }) => {
    const read = async (language: string) => {
      expect((await realCore.call("change_app_language_setting", { language })).ok).toBe(true);
      const page = await browserContext.newPage();
      await realCore.attach(page, "main");
      await page.goto(PROBE);
      await probeReady(page);
      await page.waitForFunction((l) => (window as unknown as ProbeWindow).__probe.runtime.i18n.language === l, language);
      const text = await page.evaluate(() =>
        (window as unknown as ProbeWindow).__probe.runtime.i18n.t("settings.general.shortcut.bindings.korva_read.name"),
      );
      await page.close();
      return text;
    };
    expect(await read("de")).toBe("Read a message");
    expect(await read("fr")).toBe("Lire un message");
  });

  test("events reach every page, or only the pages of their target", async ({ browserContext, realCore }) => {
    const pages: Record<string, Page> = {};
    for (const label of ["main", "korva_picker"]) {
      pages[label] = await browserContext.newPage();
      await realCore.attach(pages[label], label);
      await pages[label].goto(PROBE);
      await probeReady(pages[label]);
      await pages[label].evaluate(async () => {
        const w = window as unknown as ProbeWindow & { heard: unknown[] };
        w.heard = [];
        for (const name of ["korva://memory-changed", "ping"])
          await w.__probe.shell.listen(name, (e: unknown) => w.heard.push(e));
      });
    }
    // A core change announced to every window, then a page's event for one label.
    expect((await realCore.call("korva_set_read_context", { enabled: false })).ok).toBe(true);
    await pages.main.evaluate(() => (window as unknown as ProbeWindow).__probe.shell.emitTo("korva_picker", "ping", 7));
    const heard = (p: Page) => p.evaluate(() => (window as unknown as { heard: unknown[] }).heard);
    await expect.poll(() => heard(pages.korva_picker)).toEqual([
      { event: "korva://memory-changed", payload: null },
      { event: "ping", payload: 7 },
    ]);
    expect(await heard(pages.main)).toEqual([{ event: "korva://memory-changed", payload: null }]);
  });
});

test.describe("against a fake core", () => {
  const refusedSettings = "Settings are not available";

  for (const [stored, legacy, expected] of [
    ["blue", "dark", null],
    [null, "dark", "dark"],
  ] as const) {
    test(`stored theme ${stored} with legacy ${legacy} paints ${expected ?? "the system's"}`, async ({
      page,
      fakeCore,
    }) => {
      fakeCore.refuse("get_app_settings", refusedSettings);
      await fakeCore.attach(page, { label: "main" });
      await page.addInitScript(
        ([s, l]) => {
          if (s !== null) localStorage.setItem("korva.theme", s);
          if (l !== null) localStorage.setItem("pelto.theme", l);
        },
        [stored, legacy] as const,
      );
      await page.goto(ORIGIN + "/");
      await expect.poll(() => fakeCore.callsOf("get_app_settings").length).toBeGreaterThanOrEqual(2);
      expect((await root(page)).theme).toBe(expected);
      expect(await page.evaluate(() => localStorage.getItem("pelto.theme"))).toBe(legacy);
      // The main window names its platform for the style sheets.
      expect(await page.evaluate(() => document.documentElement.getAttribute("data-platform"))).toBe("linux");
    });
  }

  test("the picker follows a theme-changed from the core and stores it", async ({ page, fakeCore }) => {
    fakeCore.answer("get_app_settings", { theme: "dark", app_language: "en" });
    await fakeCore.attach(page, { label: "korva_picker" });
    await page.goto(ORIGIN + "/src/korva/picker/index.html");
    await expect.poll(async () => (await root(page)).theme).toBe("dark");
    await expect.poll(() => fakeCore.callsOf("plugin:event|listen").map((c) => c.args.event)).toContain("theme-changed");
    await fakeCore.emit("theme-changed", "light");
    await expect.poll(async () => (await root(page)).theme).toBe("light");
    expect(await page.evaluate(() => localStorage.getItem("korva.theme"))).toBe("light");
  });

  test("the overlay takes up a new language each time it is shown", async ({ page, fakeCore }) => {
    let language = "en";
    fakeCore.answer("get_app_settings", () => ({ app_language: language, theme: "system" }));
    await fakeCore.attach(page, { label: "recording_overlay" });
    await page.goto(ORIGIN + "/src/overlay/index.html");
    await expect.poll(() => fakeCore.callsOf("plugin:event|listen").map((c) => c.args.event)).toContain("show-overlay");
    language = "ar";
    await expect.poll(() => fakeCore.callsOf("get_app_settings").length).toBeGreaterThanOrEqual(2);
    expect((await root(page)).lang).toBe("en");
    await fakeCore.emit("show-overlay", null);
    await expect.poll(() => root(page)).toMatchObject({ lang: "ar", dir: "rtl" });
  });

  test("the popup outside the application takes the address's language and the system theme", async ({ page }) => {
    await page.addInitScript(() => localStorage.setItem("korva.theme", "dark"));
    await page.goto(ORIGIN + "/src/korva/popup/index.html?lang=pt-BR");
    await expect.poll(() => root(page)).toMatchObject({ lang: "pt", theme: null });
  });

  for (const [name, command, args, violation] of [
    ["an unknown command", "change_everything", {}, "`change_everything` is not a command of the surface"],
    ["an unknown argument key", "change_binding", { id: "transcribe", bindingg: "ctrl+a" }, "takes no argument `bindingg`"],
  ] as const) {
    test(`${name} is refused and recorded as a violation`, async ({ page, fakeCore }) => {
      fakeCore.answer("get_app_settings", { app_language: "en" });
      await fakeCore.attach(page, { label: "main" });
      await page.goto(PROBE);
      await probeReady(page);
      const answer = await page.evaluate(
        ([c, a]) => (window as unknown as ProbeWindow).__probe.shell.invoke(c, a).catch((e: unknown) => e),
        [command, args] as const,
      );
      expect(String(answer)).toContain(violation);
      expect(fakeCore.violations).toEqual([expect.stringContaining(violation)]);
      // Seen: the fixture would otherwise fail this test at its end.
      fakeCore.violations.length = 0;
    });
  }
});
