// The interface text tables: English's shape, every table against English, the
// check's own verdicts on broken copies, and the lookup a bare i18next instance
// does with the shipped resources and options.
import { readFileSync } from "node:fs";
import i18next, { type Resource } from "i18next";
import { describe, expect, it, test } from "vitest";
import {
  I18N_OPTIONS,
  LOCALE_CODES,
  LOCALE_TABLES,
  TRANSLATION_NAMESPACE,
  createLocaleResources,
  mergeIntoTable,
  type LocaleCode,
} from "../src/locales";
import { decodeTableText, encodeTableText } from "../src/locales/table-code";
import { fillShape, type TableNode } from "../src/locales/table-shape";
import russianText from "../src/locales/ru/translation.json?raw&lazy";
import japaneseText from "../src/locales/ja/translation.json?raw&lazy";
import { textsInReferenceOrder } from "../table-text-plugin";
import { TEXT_COUNT, checkTable, flattenTable, formatProblems, placeholdersOf } from "./support/locale-parity";

const english = LOCALE_TABLES.en;
const englishTexts = flattenTable(english) as Map<string, string>;

type Tree = { [segment: string]: unknown };

function leaf(table: unknown, path: string): unknown {
  return path.split(".").reduce<unknown>((node, segment) => (node as Tree | undefined)?.[segment], table);
}

// Sets the leaf at a dotted path in a copy of a table; undefined removes it.
function edited(table: unknown, path: string, value: unknown): Tree {
  const copy = structuredClone(table) as Tree;
  const segments = path.split(".");
  const parent = segments.slice(0, -1).reduce<Tree>((node, segment) => (node[segment] ??= {}) as Tree, copy);
  const last = segments[segments.length - 1];
  if (value === undefined) delete parent[last];
  else parent[last] = value;
  return copy;
}

const fill = (text: string, values: Record<string, string | number>) =>
  text.replace(/\{\{(\w+)\}\}/g, (_, name: string) => String(values[name]));

async function bareInstance(resources: Resource = createLocaleResources()) {
  const instance = i18next.createInstance();
  await instance.init({ ...I18N_OPTIONS, resources });
  return instance;
}

describe("the English table", () => {
  it("holds 684 texts in 16 groups, in order", () => {
    const groups = Object.entries(english).map(([group, texts]) => [group, flattenTable(texts).size]);
    expect(groups).toEqual([
      ["tray", 11],
      ["sidebar", 7],
      ["onboarding", 144],
      ["modelTable", 61],
      ["languagePicker", 5],
      ["modelSelector", 16],
      ["settings", 357],
      ["footer", 15],
      ["whatsNew", 1],
      ["common", 9],
      ["errors", 34],
      ["notices", 5],
      ["appLanguage", 2],
      ["theme", 5],
      ["overlay", 3],
      ["secureInput", 9],
    ]);
    expect(englishTexts.size).toBe(TEXT_COUNT);
    expect(formatProblems(checkTable("en", english, english))).toBe("");
  });

  it("uses exactly the 33 placeholder names, and ${output} is not one of them", () => {
    const names = new Set([...englishTexts.values()].flatMap(placeholdersOf));
    expect([...names].sort()).toEqual(
      [
        "count", "done", "error", "errors", "grade", "keys", "language", "languages", "max", "meaning", "min",
        "model", "modelName", "modifier", "n", "name", "path", "percent", "percentage", "pid", "progress", "query",
        "setting", "size", "speed", "step", "time", "total", "value", "version", "wait", "warnings", "word",
      ].sort(),
    );
    expect(placeholdersOf(englishTexts.get("settings.postProcessing.prompts.promptTip")!)).toEqual([]);
  });

  it("has its plural texts in the five pairs", () => {
    const halves = [...englishTexts.keys()].filter((key) => /_(one|other)$/.test(key));
    expect(halves.sort()).toEqual(
      [
        "onboarding.welcome.hint.weak",
        "languagePicker.alreadyAdded",
        "settings.models.untestedHidden",
        "secureInput.blockedWithCulprit",
        "secureInput.blockedNoCulprit",
      ]
        .flatMap((base) => [`${base}_one`, `${base}_other`])
        .sort(),
    );
  });
});

describe("every table against English", () => {
  test.each(LOCALE_CODES.filter((code) => code !== "en"))("%s", (code) => {
    expect(formatProblems(checkTable(code, LOCALE_TABLES[code], english))).toBe("");
  });
});

describe("the tables as compiled in", () => {
  const source = (code: string): TableNode =>
    JSON.parse(readFileSync(new URL(`../src/locales/${code}/translation.json`, import.meta.url), "utf8"));

  // The 25 tables travel as texts in English's key order: a text under
  // another key than in its file would pass every check of the keys.
  test.each(LOCALE_CODES)("%s holds the texts of its file under their keys", (code) => {
    expect(LOCALE_TABLES[code]).toEqual(source(code));
  });

  const reference = { a: { x: "X", y: "Y" }, b: "B" };

  test.each([
    ["keys in another order", { b: "b", a: { y: "y", x: "x" } }, { texts: ["x", "y", "b"] }],
    ["a missing key", { a: { x: "x" }, b: "b" }, { problems: ["a.y: missing"] }],
    ["an extra key", { a: { x: "x", y: "y", z: "z" }, b: "b" }, { problems: ["a.z: not a key of the reference table"] }],
    ["a number for a text", { a: { x: "x", y: 4 }, b: "b" }, { problems: ["a.y: is 4, not a text"] }],
    ["a group for a text", { a: { x: "x", y: "y" }, b: { c: "c" } }, {
      problems: ["b: missing", "b.c: not a key of the reference table"],
    }],
  ])("the build step takes %s", (_, table, expected) => {
    expect(textsInReferenceOrder(table, reference)).toEqual(expected);
  });

  it("puts texts back into the reference's shape, and refuses texts of another count", () => {
    expect(fillShape(reference, ["x", "y", "b"])).toEqual({ a: { x: "x", y: "y" }, b: "b" });
    expect(() => fillShape(reference, ["x", "y"])).toThrow(/2 texts/);
    expect(() => fillShape(reference, ["x", "y", "b", "c"])).toThrow(/4 texts/);
  });
});

describe("the ASCII form of the tables' texts", () => {
  test.each([
    ["nothing", ""],
    ["Latin-1 alone, which stays as it is", "Paramètres: Zoë « ok »"],
    ["Cyrillic words, one run across the space", "Сохранить настройки"],
    ["the ends of the two-digit codes", "\u0100\u0fff"],
    ["the ends of the three-digit codes", "\u1000\uffff"],
    ["Japanese with an ellipsis", "日本語のテキスト…"],
    ["an emoji (two code units)", "hey 😄!"],
    ["runs of both widths in turn", "й日й日 й  й"],
    ["the marks themselves", "a^b|c^^||"],
    ["JSON text", JSON.stringify(["«Да»", 'он сказал "нет"\n', "\\"])],
  ])("%s comes back as it was, in characters up to U+00FF", (_, text) => {
    const code = encodeTableText(text);
    expect(code).toMatch(/^[\u0000-\u00ff]*$/);
    expect(decodeTableText(code)).toBe(text);
  });

  it("writes each character in as many bytes as UTF-8 or fewer, between marks", () => {
    expect(encodeTableText("й")).toBe("^Q5^");
    expect(encodeTableText("日")).toBe("|GXl|");
    expect(encodeTableText("й й")).toBe("^Q5AgQ5^");
    expect(encodeTableText("й, й")).toBe("^Q5^, ^Q5^");
  });

  test.each([
    ["a run without its end", "^Q5"],
    ["a run cut inside a code", "^Q5A^"],
    ["a character that is no digit", "^Q*^"],
  ])("refuses %s", (_, code) => {
    expect(() => decodeTableText(code)).toThrow();
  });

  it("is how the tables other than English's are compiled in", () => {
    for (const [readText, source] of [[russianText, "ru"], [japaneseText, "ja"]] as const) {
      const text = readText();
      expect(text, source).toMatch(/^[\u0000-\u00ff]*$/);
      const file = (code: string): TableNode =>
        JSON.parse(readFileSync(new URL(`../src/locales/${code}/translation.json`, import.meta.url), "utf8"));
      expect({ texts: JSON.parse(decodeTableText(text)) }, source).toEqual(textsInReferenceOrder(file(source), file("en")));
    }
  });
});

describe("the parity check on a broken copy of the French table", () => {
  const french = LOCALE_TABLES.fr;
  const text = (path: string) => leaf(french, path) as string;

  test.each([
    ["a removed key", "settings.history.title", undefined, "settings.history.title", "missing"],
    ["a renamed {{count}}", "settings.models.untestedHidden_other",
      text("settings.models.untestedHidden_other").replace("{{count}}", "{{nombre}}"),
      "settings.models.untestedHidden_other", "{{count}} in the reference, {{nombre}} here"],
    ["a dropped <b>", "onboarding.welcome.menusIn", text("onboarding.welcome.menusIn").replace(/<\/?b>/g, ""),
      "onboarding.welcome.menusIn", "</b>, <b> in the reference, none here"],
    ["an extra placeholder", "common.copy", "Copier {{quoi}}", "common.copy", "{{quoi}} here"],
    ["a numbered tag renumbered", "onboarding.demo.hold", text("onboarding.demo.hold").replace(/<(\/?)2>/g, "<$13>"),
      "onboarding.demo.hold", "markup tags"],
    ["a translated tag name", "onboarding.try.slowLine",
      text("onboarding.try.slowLine").replace(/<(\/?)faster>/g, "<$1rapide>"), "onboarding.try.slowLine", "<rapide>"],
    ["a translated ${output}", "settings.postProcessing.prompts.promptTip",
      text("settings.postProcessing.prompts.promptTip").replace("${output}", "${sortie}"),
      "settings.postProcessing.prompts.promptTip", "the literal ${output} is missing"],
    ["an empty text", "common.close", "  ", "common.close", "empty text"],
    ["a number for a text", "common.open", 42, "common.open", "is 42, not a text"],
    ["an extra key", "common.extra", "En trop", "common.extra", "not a key of the reference table"],
    ["a plural pair with one half", "secureInput.blockedNoCulprit_other", undefined,
      "secureInput.blockedNoCulprit_one", "plural pair without its _other half"],
  ] as const)("fails on %s", (_, path, value, key, difference) => {
    const problems = checkTable("fr", edited(french, path, value), english);
    expect(problems).toContainEqual({ table: "fr", key, difference: expect.stringContaining(difference) });
    expect(formatProblems(problems)).toContain(`fr: ${key}: `);
  });

  it("counts the texts", () => {
    const problems = checkTable("fr", edited(french, "common.clear", undefined), english);
    expect(problems).toContainEqual({ table: "fr", key: "(table)", difference: "has 683 texts, not 684" });
  });

  test.each([
    ["{{count}} in the one-half of a pair", "secureInput.blockedWithCulprit_one", "{{name}} bloque {{count}} raccourci", []],
    ["the number written out in the one-half", "secureInput.blockedWithCulprit_one", "{{name}} bloque un raccourci", []],
    ["{{count}} in a text outside a pair", "common.copy", "Copier {{count}}", ["common.copy"]],
    ["{{count}} in the other-half where English has it", "secureInput.blockedNoCulprit_other", "Bloque", [
      "secureInput.blockedNoCulprit_other",
    ]],
  ] as const)("judges %s", (_, path, value, failing) => {
    const problems = checkTable("fr", edited(french, path, value), english);
    expect(problems.map((p) => p.key)).toEqual(failing);
  });
});

describe("lookup", () => {
  const name = "Zoom";

  test.each([
    ["ru", 3, "en", "other"],
    ["ru", 1, "ru", "one"],
    ["ru", 21, "ru", "one"],
    ["ar", 0, "en", "other"],
    ["ar", 2, "en", "other"],
    ["ar", 1, "ar", "one"],
    ["he", 2, "en", "other"],
    ["pl", 5, "en", "other"],
    ["ja", 1, "ja", "other"],
  ] as const)("%s with count %i takes the %s '_%s' text", async (lng, count, from, half) => {
    const instance = await bareInstance();
    const expected = fill(leaf(LOCALE_TABLES[from], `secureInput.blockedWithCulprit_${half}`) as string, { name, count });
    expect(instance.t("secureInput.blockedWithCulprit", { lng, count, name })).toBe(expected);
  });

  it("puts the count itself into the Russian one-form, which also serves 21", async () => {
    const instance = await bareInstance();
    expect(instance.t("secureInput.blockedWithCulprit", { lng: "ru", count: 21, name })).toContain("21");
    expect(instance.t("secureInput.blockedWithCulprit", { lng: "ru", count: 3, name })).toBe(
      "Zoom may be blocking 3 shortcuts",
    );
  });

  it("finds every text of every language in that language's own table", async () => {
    const instance = await bareInstance();
    const misses: string[] = [];
    for (const lng of LOCALE_CODES) {
      const texts = flattenTable(LOCALE_TABLES[lng]);
      for (const key of englishTexts.keys()) {
        if (instance.t(key, { lng, skipInterpolation: true }) !== texts.get(key)) misses.push(`${lng}: ${key}`);
      }
    }
    expect(misses).toEqual([]);
  });

  const key = "settings.history.empty";
  const own = (lng: LocaleCode) => leaf(LOCALE_TABLES[lng], key);

  test.each([
    ["zh-TW without the key finds it in zh", "zh-TW", ["zh-TW"], undefined, "zh"],
    ["zh-TW without it in zh-TW and zh finds it in en", "zh-TW", ["zh-TW", "zh"], undefined, "en"],
    ["de without the key finds it in en", "de", ["de"], undefined, "en"],
    ["an empty German text falls back to en", "de", ["de"], "", "en"],
    ["a language without a table reads en", "fa", [], undefined, "en"],
  ] as const)("%s", async (_, lng, removedFrom, value, from) => {
    const resources = createLocaleResources();
    for (const code of removedFrom) {
      resources[code][TRANSLATION_NAMESPACE] = edited(resources[code][TRANSLATION_NAMESPACE], key, value);
    }
    const instance = await bareInstance(resources);
    expect(instance.t(key, { lng })).toBe(own(from as LocaleCode));
    expect(instance.t(key, { lng })).not.toBe(key);
  });

  it("tries the plural form of the regional table, then of its base language", async () => {
    const resources = createLocaleResources();
    const regional = resources["zh-TW"];
    regional[TRANSLATION_NAMESPACE] = edited(regional[TRANSLATION_NAMESPACE], "settings.models.untestedHidden_other", undefined);
    const instance = await bareInstance(resources);
    expect(instance.t("settings.models.untestedHidden", { lng: "zh-TW", count: 4 })).toBe(
      fill(leaf(LOCALE_TABLES.zh, "settings.models.untestedHidden_other") as string, { count: 4 }),
    );
  });

  it("shows ${output} unchanged inside the prompt tip's code span, in every language", async () => {
    const instance = await bareInstance();
    const tip = "settings.postProcessing.prompts.promptTip";
    expect(instance.t(tip, { lng: "en", output: "X" })).toBe(
      "Tip: Use <code>${output}</code> to insert the transcribed text in your prompt.",
    );
    for (const lng of LOCALE_CODES) {
      const spans = [...instance.t(tip, { lng, output: "X" }).matchAll(/<code>(.*?)<\/code>/g)].map((m) => m[1]);
      expect(spans, lng).toEqual(["${output}"]);
    }
  });

  it("inserts values as they are", async () => {
    const instance = await bareInstance();
    expect(instance.t("settings.history.fileUnsupported", { lng: "en", name: "<a & b>.wav" })).toBe(
      "Couldn't read audio from <a & b>.wav.",
    );
  });

  it("merges texts into a table not read yet when it is read, in order, and at once into one read", async () => {
    const resources = createLocaleResources();
    expect(mergeIntoTable(resources.fr, { sidebar: { general: "Un", korva: "korva" } })).toBe(true);
    expect(mergeIntoTable(resources.fr, { sidebar: { general: "Deux" } })).toBe(true);
    const instance = await bareInstance(resources);
    expect(instance.t("sidebar.general", { lng: "fr" })).toBe("Deux");
    expect(instance.t("sidebar.korva", { lng: "fr" })).toBe("korva");
    expect(instance.t("sidebar.models", { lng: "fr" })).toBe("Modèles");
    mergeIntoTable(resources.fr, { sidebar: { models: "Trois" } });
    expect(instance.t("sidebar.models", { lng: "fr" })).toBe("Trois");
    expect(instance.t("sidebar.general", { lng: "de" })).toBe("Allgemein");
    expect(LOCALE_TABLES.fr.sidebar).toMatchObject({ general: "Général", models: "Modèles" });
    expect(mergeIntoTable({ translation: {} }, { sidebar: { general: "X" } })).toBe(false);
  });

  it("gives every instance its own copy of the tables", async () => {
    const first = await bareInstance();
    first.addResourceBundle("en", TRANSLATION_NAMESPACE, { sidebar: { general: "Changed" } }, true, true);
    const second = await bareInstance();
    expect(first.t("sidebar.general")).toBe("Changed");
    expect(second.t("sidebar.general")).toBe("General");
    expect(LOCALE_TABLES.en.sidebar).toMatchObject({ general: "General" });
  });
});
