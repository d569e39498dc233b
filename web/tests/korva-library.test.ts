// @vitest-environment happy-dom
// The cross-language library: its texts and where they land, the command
// wrapper, the translation languages with their names, order and search, and
// the notice texts.
import { beforeEach, describe, expect, test, vi } from "vitest";
import en from "../src/korva/languages/texts/en.json";
import fr from "../src/korva/languages/texts/fr.json";
import { TestHost, answering } from "./support/fake-host";

const host = new TestHost("main", "linux").install();
// The table texts parsed while the page's runtime and the library load: every
// table but English's travels as a JSON list of its texts.
const parse = vi.spyOn(JSON, "parse");
const { i18n } = await import("../src/shell/language");
const lib = await import("../src/korva/languages");
const notices = await import("../src/korva/notices");
const tableListsParsedAtStart = parse.mock.calls.filter(([text]) => typeof text === "string" && text.startsWith('["')).length;
parse.mockRestore();

beforeEach(async () => {
  host.calls.length = 0;
  await i18n.changeLanguage("en");
});

type Table = { [key: string]: string | Table };
function leaves(table: Table, prefix = ""): Map<string, string> {
  const out = new Map<string, string>();
  for (const [k, v] of Object.entries(table)) {
    if (typeof v === "string") out.set(prefix + k, v);
    else for (const [kk, vv] of leaves(v, `${prefix}${k}.`)) out.set(kk, vv);
  }
  return out;
}
const marks = (text: string) => [...text.matchAll(/\{\{(\w+)\}\}|<\/?key>/g)].map((m) => m[0]).sort();

describe("product texts", () => {
  const english = leaves(en);
  const french = leaves(fr);

  test("English and French have the same 130 keys, placeholders and tags, and no empty text", () => {
    expect(english.size).toBe(130);
    expect([...french.keys()]).toEqual([...english.keys()]);
    for (const [key, text] of english) {
      expect(marks(french.get(key)!), key).toEqual(marks(text));
      expect(text.trim(), key).not.toBe("");
      expect(french.get(key)!.trim(), key).not.toBe("");
    }
    const tagged = [...english].filter(([, t]) => t.includes("<key>")).map(([k]) => k);
    expect(tagged).toEqual(["welcome.stepRead", "welcome.stepWrite", "welcome.voice"]);
  });

  test.each([
    ["tagline", "Read and write in any language, right in your apps.", "Lis et écris dans toutes les langues, directement dans tes apps."],
    ["voice.model.proposed", "For {{language}}, korva suggests {{model}} ({{size}} MB), downloaded once and run on this computer.",
      "Pour ta langue ({{language}}), korva te propose {{model}} ({{size}} Mo), téléchargé une fois et utilisé sur cet ordinateur."],
    ["picker.none", "No language matches “{{query}}”.", "Aucune langue ne correspond à « {{query}} »."],
    ["tone.formal", "Polite", "Poli"],
    ["test.sample", "hey, you up for a game tonight? 😄", "hey, you up for a game tonight? 😄"],
    ["test.alreadyIn", "Already in {{language}}: nothing was sent to the provider. Pick another language to try it.",
      "Ce texte est déjà dans cette langue ({{language}}) : rien n'a été envoyé au fournisseur. Choisis une autre langue pour l'essayer."],
  ])("%s reads as written in both languages", (key, english, french) => {
    expect(i18n.t(key, { ns: lib.KORVA_NAMESPACE, lng: "en" })).toBe(english.replace(/\{\{\w+\}\}/g, (m) => m));
    expect(i18n.getResource("en", lib.KORVA_NAMESPACE, key)).toBe(english);
    expect(i18n.getResource("fr", lib.KORVA_NAMESPACE, key)).toBe(french);
  });

  test("the binding names read in French for French, in English for every other language", () => {
    const key = "settings.general.shortcut.bindings.korva_read.name";
    expect(i18n.t(key, { lng: "en" })).toBe("Read a message");
    expect(i18n.t(key, { lng: "fr" })).toBe("Lire un message");
    expect(i18n.t(key, { lng: "de" })).toBe("Read a message");
    expect(i18n.t("settings.general.shortcut.bindings.korva_speak.name", { lng: "fr" })).toBe("Dire un message");
    // The merge keeps what the tables had beside it.
    expect(i18n.t("settings.general.shortcut.bindings.transcribe.name", { lng: "en" })).toBe("Transcribe Shortcut");
    expect(i18n.t("sidebar.general", { lng: "en" })).toBe("General");
    expect(i18n.t("sidebar.korva", { lng: "de" })).toBe("korva");
  });

  test("loading the library parses no table but English's: French takes the additions when first read", () => {
    expect(tableListsParsedAtStart).toBe(0);
    expect(i18n.t("settings.general.shortcut.bindings.korva_write.name", { lng: "fr" })).not.toBe("Write a message");
  });

  test("only English and French have the product namespace; German falls back to English", () => {
    expect(i18n.hasResourceBundle("de", lib.KORVA_NAMESPACE)).toBe(false);
    expect(i18n.t("tags.read", { ns: lib.KORVA_NAMESPACE, lng: "de" })).toBe("Read");
  });
});

describe("korvaApi", () => {
  test("sends each command with its wire keys and passes results and refusals through unchanged", async () => {
    host.answer = answering({
      korva_test_translation: { text: "salut", target_lang: "fr" },
      korva_set_conversation_tone: true,
      korva_set_transcription_key: null,
      korva_picker_choose: () => {
        throw "the picker is closed";
      },
    });
    expect(await lib.korvaApi.testTranslation("hi", "fr")).toEqual({ text: "salut", target_lang: "fr" });
    expect(await lib.korvaApi.setConversationTone("c1", null)).toBe(true);
    await lib.korvaApi.setTranscriptionKey("groq", "");
    await expect(lib.korvaApi.pickerChoose(null)).rejects.toBe("the picker is closed");
    expect(host.calls).toEqual([
      { command: "korva_test_translation", args: { text: "hi", targetLanguage: "fr" } },
      { command: "korva_set_conversation_tone", args: { id: "c1", register: null } },
      { command: "korva_set_transcription_key", args: { provider: "groq", key: "" } },
      { command: "korva_picker_choose", args: { language: null } },
    ]);
  });
});

describe("translation languages", () => {
  test("English: the 35 languages in English alphabetical order", () => {
    const list = lib.buildLanguageList("en");
    expect(list).toHaveLength(35);
    const names = list.map((l) => l.name);
    expect(names).toEqual([...names].sort((a, b) => a.localeCompare(b, "en")));
    expect(list.find((l) => l.code === "es")).toEqual({ code: "es", name: "Spanish", native: "Español" });
    expect(names[0]).toBe("Arabic");
  });

  test("French with the extra codes sw, sw and fr: 36 languages by French name, Swahili once", () => {
    const list = lib.buildLanguageList("fr", ["sw", "sw", "fr"]);
    expect(list).toHaveLength(36);
    expect(list.filter((l) => l.code === "sw")).toEqual([{ code: "sw", name: "Swahili", native: "Kiswahili" }]);
    const names = list.map((l) => l.name);
    expect(names).toEqual([...names].sort((a, b) => a.localeCompare(b, "fr")));
    expect(list.find((l) => l.code === "de")?.name).toBe("Allemand");
  });

  test("a code without a name is its code in upper case; zh-TW has its dialect name", () => {
    expect(lib.languageDisplayName("xx", "en")).toBe("XX");
    expect(lib.languageNativeName("xx")).toBe("XX");
    const taiwan = lib.languageDisplayName("zh-TW", "en");
    expect(taiwan).toMatch(/Chinese/);
    expect(taiwan).not.toBe(lib.languageDisplayName("zh", "en"));
    expect(lib.languageNativeName("zh-TW")).not.toBe(lib.languageNativeName("zh"));
  });

  test("names are capitalised by the interface language's rules", () => {
    expect(lib.languageDisplayName("de", "fr")).toBe("Allemand");
    expect(lib.capitalizeFirst("istanbul", "tr")).toBe("İstanbul");
    expect(lib.capitalizeFirst("", "en")).toBe("");
  });

  test.each([
    ["espanol", "es", true],
    [" PT-b ", "pt-BR", true],
    ["PT-b", "pt", false],
    ["", "fi", true],
    ["   ", "tl", true],
    ["br", "pt-BR", true],
    ["swe", "sv", true],
    ["zz", "en", false],
  ])("the query %j matches %s: %s", (query, code, matches) => {
    const entry = lib.buildLanguageList("en").find((l) => l.code === code)!;
    expect(lib.matchesLanguageQuery(entry, query)).toBe(matches);
  });

  test("ñ matches every name with an n, and only those", () => {
    const list = lib.buildLanguageList("en");
    const matched = list.filter((l) => lib.matchesLanguageQuery(l, "ñ")).map((l) => l.code);
    const withN = list
      .filter((l) => lib.foldForSearch(l.name).includes("n") || lib.foldForSearch(l.native).includes("n"))
      .map((l) => l.code);
    expect(matched).toEqual(withN);
    expect(matched).toContain("en");
    expect(matched).not.toContain("pl"); // Polish, polski
  });
});

describe("notice texts", () => {
  const t = i18n.getFixedT("en");

  test("the microphone refusal is explained for the platform, generic where it has no text", () => {
    expect(notices.micPermissionExplanation(t, "linux")).toBe(i18n.t("errors.micPermissionDenied.linux"));
    expect(notices.micPermissionExplanation(t, "freebsd")).toBe(i18n.t("errors.micPermissionDenied.generic"));
    expect(notices.micPermissionExplanation(t, null)).toBe(i18n.t("errors.micPermissionDenied.generic"));
    // The host reports Linux here.
    expect(notices.noticeTextsFor("MicPermissionDenied")?.explanation?.(t)).toBe(
      "Check that your sound server is running and that korva may use the microphone, then try again.",
    );
  });

  test("titles and explanations per code; a value outside the table has none", () => {
    expect(t(notices.noticeTextsFor("PasteFailed")!.titleKey)).toBe("Failed to Paste Text");
    expect(notices.noticeTextsFor("TranscriptionFailed")?.explanation).toBeUndefined();
    expect(notices.noticeTextsFor("NoModelSelected")?.explanation?.(t)).toBe(
      "Download or select a model in Settings > Models.",
    );
    expect(notices.noticeTextsFor("toString")).toBeUndefined();
    expect(notices.noticeTextsFor("Nope")).toBeUndefined();
    const explained = Object.values(notices.NOTICE_TEXTS).filter((n) => n.explanation).length;
    expect([Object.keys(notices.NOTICE_TEXTS).length, explained]).toEqual([14, 11]);
    for (const n of Object.values(notices.NOTICE_TEXTS)) expect(t(n.titleKey)).not.toBe(n.titleKey);
  });

  test("a post-processing that never ran for want of a prompt says so, and its reason is not shown raw", () => {
    const warning = notices.noticeTextsFor("PostProcessFailed")!;
    expect(warning.explanation?.(t, "no_prompt_selected")).toBe(
      "No prompt is selected, so the transcript was pasted as is. Choose a prompt under Post Process.",
    );
    expect(warning.explanation?.(t, null)).toBe("Post Process didn't finish, so the transcript was pasted as is.");
    expect(notices.shownDetail("PostProcessFailed", "no_prompt_selected")).toBeNull();
    // Other details are the core's own texts and stay.
    expect(notices.shownDetail("TranscriptionFailed", "no_prompt_selected")).toBe("no_prompt_selected");
    expect(notices.shownDetail("TranscriptionFailed", "model crashed")).toBe("model crashed");
    expect(notices.shownDetail("PostProcessFailed", undefined)).toBeNull();
  });
});
