// Key names, shortcut texts and the dictation-language list with its search.
import { afterEach, describe, expect, test, vi } from "vitest";
import type { CatalogModel } from "../../src/main/catalog/model-catalog";
import {
  buildDictationLanguages,
  capturePromptKey,
  cjkClass,
  defaultDictationLanguages,
  dictationLanguages,
  isComposing,
  isModifiersOnly,
  keycapLabels,
  keyNameFromEvent,
  languageEntry,
  languageListText,
  languageName,
  nativeLanguageName,
  searchLanguages,
  shortcutDisplayText,
  sortLanguages,
  spokenShortcut,
} from "../../src/main/pickers";

describe("shortcut text", () => {
  test.each([
    ["ctrl+shift_left+f5", "Ctrl + Left Shift + F5"],
    ["ctrl_left+space", "Left Ctrl + Space"],
    [" alt_right + a ", "Right Alt + A"],
    ["capslock+pageup+pagedown", "Caps Lock + Page Up + Page Down"],
    ["printscreen+scrolllock+numlock", "Print Screen + Scroll Lock + Num Lock"],
    ["fn+f12", "fn + F12"],
    ["ctrl+numpad 5", "Ctrl + Numpad 5"],
    ["super+backspace", "Super + Backspace"],
    ["", ""],
    ["   ", ""],
  ])("%j reads %j", (text, shown) => {
    expect(shortcutDisplayText(text)).toBe(shown);
  });

  test.each([
    ["super+space", "windows", ["⊞", "Space"]],
    ["ctrl_right + option+k", "windows", ["Ctrl", "Alt", "K"]],
    ["control+command+shift_left", "windows", ["Ctrl", "⊞", "Shift"]],
    ["super+space", "linux", ["Super", "Space"]],
    ["ctrl++f1", "linux", ["Ctrl", "F1"]],
  ])("keycaps of %j on %s", (text, os, labels) => {
    expect(keycapLabels(text, os)).toEqual(labels);
  });

  test("the spoken form joins the keycap labels", () => {
    expect(spokenShortcut("meta_left+shift+d", "windows")).toBe("⊞ + Shift + D");
  });

  test.each([
    [["ctrl"], true],
    [["Ctrl", "SHIFT_left", "fn"], true],
    [["ctrl", "space"], false],
    [[], false],
  ])("modifiers only: %j → %s", (parts, expected) => {
    expect(isModifiersOnly(parts)).toBe(expected);
  });

  test("the capture prompt asks for a key after modifiers alone", () => {
    expect(capturePromptKey("")).toBe("onboarding.demo.pressKeys");
    expect(capturePromptKey("ctrl+shift")).toBe("onboarding.demo.addKey");
    expect(capturePromptKey("ctrl+a")).toBe("onboarding.demo.pressKeys");
  });
});

describe("naming keys", () => {
  const ev = (code: string, key = "", keyCode = 0) => ({ code, key, keyCode });
  test.each([
    [ev("F5"), "linux", "f5"],
    [ev("F24"), "linux", "f24"],
    [ev("KeyQ", "a"), "linux", "q"], // the physical key, whatever the layout prints
    [ev("Digit7", "è"), "linux", "7"],
    [ev("Numpad3"), "linux", "numpad 3"],
    [ev("ShiftRight"), "linux", "shift"],
    [ev("ControlLeft"), "windows", "ctrl"],
    [ev("AltLeft"), "linux", "alt"],
    [ev("AltRight"), "macos", "option"],
    [ev("MetaLeft"), "windows", "super"],
    [ev("OSRight"), "macos", "command"],
    [ev("Escape"), "linux", "esc"],
    [ev("ArrowLeft"), "linux", "left"],
    [ev("ContextMenu"), "linux", "menu"],
    [ev("NumpadAdd"), "linux", "numpad +"],
    [ev("NumpadDecimal"), "linux", "numpad ."],
    [ev("Backslash"), "linux", "\\"],
    [ev("Backquote"), "linux", "`"],
    [ev("IntlBackslash"), "linux", "intlbackslash"],
    [ev("", "Meta"), "windows", "win"],
    [ev("", "Meta"), "linux", "meta"],
    [ev("", "Control"), "linux", "ctrl"],
    [ev("", " "), "linux", "space"],
    [ev("", "ArrowDown"), "linux", "down"],
    [ev("", "Ä"), "linux", "ä"],
    [ev("", "", 173), "linux", "unknown-173"],
    [ev("", ""), "linux", "unknown-0"],
    [ev("", "Left Shift"), "linux", "shift"],
  ])("%j on %s is %j", (event, os, name) => {
    expect(keyNameFromEvent(event, os)).toBe(name);
  });

  test("input-method composition is recognised by its flag or key code 229", () => {
    expect(isComposing({ isComposing: true })).toBe(true);
    expect(isComposing({ keyCode: 229 })).toBe(true);
    expect(isComposing({ nativeEvent: { isComposing: true } })).toBe(true);
    expect(isComposing({ isComposing: false, keyCode: 65 })).toBe(false);
  });
});

const model = (id: string, languages: string[], role = "asr") => ({ id, role, languages }) as unknown as CatalogModel;

describe("dictation languages", () => {
  test("counted once per speech model, most models first, then by English name", () => {
    const list = buildDictationLanguages([
      model("a", ["fr", "de", "no", "nb", "NB-no"]),
      model("b", ["de", "fr", "es"]),
      model("c", ["es", "it"]),
      model("langid", ["ja", "ko", "de"], "langid"),
    ]);
    // French, German, Spanish: two models each; Italian, Norwegian: one ("no" and "nb" are one language).
    expect(list.map((e) => e.code)).toEqual(["fr", "de", "es", "it", "nb"]);
    expect(list.find((e) => e.code === "ja")).toBeUndefined();
    expect(list.find((e) => e.code === "de")!.native).toBe("Deutsch");
  });

  test("the page's list covers the catalog's speech models, aliases normalised", () => {
    const codes = dictationLanguages().map((e) => e.code);
    expect(new Set(codes).size).toBe(codes.length);
    expect(codes).toContain("yue");
    expect(codes).toContain("fil");
    expect(codes).toContain("nb");
    expect(codes).not.toContain("tl");
    expect(codes).not.toContain("jw");
    // Languages every speech model knows lead the list.
    expect(codes.slice(0, 4).sort()).toEqual(["de", "en", "es", "fr"]);
  });

  test("sorting keeps list order, drops duplicates after normalising and puts unlisted codes last", () => {
    const sorted = sortLanguages(["xx-YY", "tl", "fr-CA", "en", "fil", "zz"]).map((e) => e.code);
    expect(sorted.slice(0, 2)).toEqual(["en", "fr"]);
    expect(sorted[2]).toBe("fil");
    expect(sorted.slice(3).sort()).toEqual(["xx", "zz"]);
    expect(languageEntry("iw").code).toBe("he");
  });

  test("searching: prefix hits of any name or alias before inner hits, each in list order", () => {
    const list = dictationLanguages();
    const man = searchLanguages("man", "en", list).map((e) => e.code);
    expect(man[0]).toBe("zh"); // "mandarin"
    expect(man).toContain("de"); // "German" only contains it
    expect(man.indexOf("zh")).toBeLessThan(man.indexOf("de"));
    expect(searchLanguages("  FARSI ", "en", list).map((e) => e.code)).toEqual(["fa"]);
    expect(searchLanguages("中文", "en", list).map((e) => e.code)).toEqual(["zh"]);
    expect(searchLanguages("allemand", "fr", list).map((e) => e.code)).toEqual(["de"]);
    expect(searchLanguages("bokmal", "en", list).map((e) => e.code)).toEqual(["nb"]);
    expect(searchLanguages("", "en", list)).toHaveLength(list.length);
    expect(searchLanguages("qqqq", "en", list)).toEqual([]);
  });
});

describe("language names", () => {
  test("in the interface language, falling back to the code", () => {
    expect(languageName("nb", "en")).toBe("Norwegian");
    expect(languageName("de", "fr")).toBe("allemand");
    expect(languageName("qqq", "en")).toBe("qqq");
    expect(languageName("not a code", "en")).toBe("not a code");
    expect(languageListText(["fr", "de", "es"], "en")).toBe("French, German, and Spanish");
    expect(languageListText(["fr", "de"], "fr")).toBe("français et allemand");
  });

  test("in the language itself, capitalised only in cased scripts", () => {
    expect(nativeLanguageName("fr")).toBe("Français");
    expect(nativeLanguageName("ru")).toBe("Русский");
    expect(nativeLanguageName("el")).toBe("Ελληνικά");
    expect(nativeLanguageName("ja")).toBe("日本語");
    expect(nativeLanguageName("ar")).toBe("العربية");
    expect(cjkClass("日本語")).toBe("font-cjk-subset");
    expect(cjkClass("한국어")).toBe("font-cjk-subset");
    expect(cjkClass("Français")).toBeUndefined();
  });
});

describe("default dictation languages", () => {
  const global = globalThis as { __KORVA_SYSTEM_LANGUAGES__?: unknown };
  afterEach(() => {
    delete global.__KORVA_SYSTEM_LANGUAGES__;
    vi.unstubAllGlobals();
  });

  test.each([
    [{ languages: ["fr-FR", "en-US", "fr"], chinese_script: null }, "de-DE", ["fr", "en"]],
    [{ languages: [], chinese_script: null }, "de-DE", ["de", "en"]],
    [undefined, "en-GB", ["en"]],
    [undefined, "xx-XX", ["en"]],
  ])("system %j, browser %s → %j", (system, browser, expected) => {
    if (system) global.__KORVA_SYSTEM_LANGUAGES__ = system;
    vi.stubGlobal("navigator", { language: browser });
    expect(defaultDictationLanguages()).toEqual(expected);
  });
});
