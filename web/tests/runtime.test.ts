// @vitest-environment happy-dom
// The page runtime: which interface language a tag stands for, the language
// settled from the settings or the system, the document's direction, and the
// stored theme.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { TestHost, answering } from "./support/fake-host";

const host = new TestHost("korva_popup").install();
const runtime = await import("../src/shell/language");
const theme = await import("../src/shell/theme");
const { i18n } = runtime;

let warnings: unknown[][] = [];
beforeEach(async () => {
  host.calls.length = 0;
  warnings = [];
  vi.spyOn(console, "warn").mockImplementation((...args: unknown[]) => void warnings.push(args));
  await i18n.changeLanguage("en");
  window.localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
});
afterEach(() => vi.restoreAllMocks());

test.each([
  ["zh-Hant-HK", "zh-TW"],
  ["zh-HK", "zh-TW"],
  ["zh-MO", "zh-TW"],
  ["zh_TW", "zh-TW"],
  ["ZH-tw", "zh-TW"],
  ["zh-Hans-HK", "zh"],
  ["zh-CN", "zh"],
  ["zh-SG", "zh"],
  ["yue", "zh-TW"],
  ["yue-HK", "zh-TW"],
  ["yue-Hans", "zh"],
  ["pt-BR", "pt"],
  ["en-GB", "en"],
  ["he-IL", "he"],
  ["nb-NO", null],
  ["fa", null],
  ["", null],
  [null, null],
])("resolveSupportedLanguage(%j) is %j", (tag, code) => {
  expect(runtime.resolveSupportedLanguage(tag)).toBe(code);
});

test.each([
  ["ar", "rtl"],
  ["he", "rtl"],
  ["he-IL", "rtl"],
  ["AR-eg", "rtl"],
  ["fa", "ltr"],
  ["ur", "ltr"],
  ["en", "ltr"],
  ["", "ltr"],
])("getLanguageDirection(%j) is %s", (code, dir) => {
  expect(runtime.getLanguageDirection(code)).toBe(dir);
});

describe("the offered languages", () => {
  test("are the 26 tables in priority order, English first and Indonesian last", () => {
    const codes = runtime.SUPPORTED_LANGUAGES.map((l) => l.code);
    expect(codes).toHaveLength(26);
    expect(codes.slice(0, 3)).toEqual(["en", "zh", "zh-TW"]);
    expect(codes.at(-1)).toBe("id");
    expect(runtime.SUPPORTED_LANGUAGES[16]).toEqual({ code: "ar", name: "Arabic", nativeName: "العربية", priority: 17 });
  });

  test("a table without metadata is listed last by its code, with a warning naming it", () => {
    const list = runtime.listSupportedLanguages(["xq", "de", "xb", "en"]);
    expect(list.map((l) => l.code)).toEqual(["en", "de", "xb", "xq"]);
    expect(list[2]).toEqual({ code: "xb", name: "xb", nativeName: "xb" });
    expect(warnings.map((w) => String(w[0]))).toEqual([
      expect.stringContaining("xq"),
      expect.stringContaining("xb"),
    ]);
  });
});

describe("syncLanguageFromSettings", () => {
  const settings = (value: unknown) => answering({ get_app_settings: value, "plugin:os|locale": "zh-Hant-TW" });

  test("a stored language is taken, and the document follows", async () => {
    host.answer = settings({ app_language: "he-IL" });
    await runtime.syncLanguageFromSettings();
    expect(i18n.language).toBe("he");
    expect(document.documentElement.getAttribute("dir")).toBe("rtl");
    expect(document.documentElement.getAttribute("lang")).toBe("he");
    expect(host.commands()).not.toContain("plugin:os|locale");
  });

  test("a stored language outside the 26 changes nothing and the system is not asked", async () => {
    host.answer = settings({ app_language: "nb-NO" });
    await runtime.syncLanguageFromSettings();
    expect(i18n.language).toBe("en");
    expect(host.commands()).toEqual(["get_app_settings"]);
  });

  test.each([
    ["an empty stored language", { app_language: "" }],
    ["no stored language", {}],
  ])("%s follows the system's locale", async (_, value) => {
    host.answer = settings(value);
    await runtime.syncLanguageFromSettings();
    expect(i18n.language).toBe("zh-TW");
    expect(host.commands()).toEqual(["get_app_settings", "plugin:os|locale"]);
  });

  test("unreadable settings follow the system's locale", async () => {
    host.answer = answering({
      get_app_settings: () => {
        throw "Settings are not available";
      },
      "plugin:os|locale": "fr-CA",
    });
    await runtime.syncLanguageFromSettings();
    expect(i18n.language).toBe("fr");
  });

  test("a refused locale query is a warning and the language stays", async () => {
    host.answer = answering({
      get_app_settings: { app_language: "" },
      "plugin:os|locale": () => {
        throw "`plugin:os|locale` is not allowed in window `main`";
      },
    });
    await runtime.syncLanguageFromSettings();
    expect(i18n.language).toBe("en");
    expect(warnings).toEqual([["Failed to sync language from settings:", expect.stringContaining("not allowed")]]);
  });

  test("the same language again is not changed again", async () => {
    host.answer = settings({ app_language: "de" });
    await runtime.syncLanguageFromSettings();
    const changed = vi.fn();
    i18n.on("languageChanged", changed);
    await runtime.syncLanguageFromSettings();
    i18n.off("languageChanged", changed);
    expect(changed).not.toHaveBeenCalled();
  });
});

describe("theme", () => {
  test.each([
    ["blue", "dark", "system"],
    [null, "dark", "dark"],
    ["light", "dark", "light"],
    [null, "blue", "system"],
    [null, null, "system"],
  ])("stored %j with legacy %j reads %s", (current, legacy, expected) => {
    if (current !== null) window.localStorage.setItem("korva.theme", current);
    if (legacy !== null) window.localStorage.setItem("pelto.theme", legacy);
    expect(theme.readStoredTheme()).toBe(expected);
  });

  test("storage that cannot be used reads system and drops writes", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(theme.readStoredTheme()).toBe("system");
    theme.applyTheme("dark");
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
  });

  test("applying sets or removes data-theme and stores the value, never the legacy key", () => {
    window.localStorage.setItem("pelto.theme", "light");
    theme.applyTheme("dark");
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    theme.applyTheme("system");
    expect(document.documentElement.hasAttribute("data-theme")).toBe(false);
    expect(window.localStorage.getItem("korva.theme")).toBe("system");
    expect(window.localStorage.getItem("pelto.theme")).toBe("light");
  });

  test("settings without a theme apply and store system; an error answer changes nothing", async () => {
    theme.applyTheme("dark");
    host.answer = answering({
      get_app_settings: () => {
        throw "Settings are not available";
      },
    });
    await theme.syncThemeFromSettings();
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    host.answer = answering({ get_app_settings: { app_language: "en" } });
    await theme.syncThemeFromSettings();
    expect(document.documentElement.hasAttribute("data-theme")).toBe(false);
    expect(window.localStorage.getItem("korva.theme")).toBe("system");
  });
});
