// The tone names of the product home's conversation list.
import { describe, expect, it } from "vitest";
import { AUTO_TONE, primarySubtag, toneLabel, toneOptions, toneValue } from "../../src/main/sections/korva/tones";

const texts = {
  casual: "Casual",
  neutral: "Neutral",
  formal: "Polite",
  auto: "Automatic tone",
  autoWith: (tone: string) => `Auto: ${tone}`,
};

describe("tone label", () => {
  it.each([
    ["formal", "polite", "fr", "Polite (vous)"],
    ["formal", "honorific", "de", "Polite (Sie)"],
    ["formal", "honorific", "ja", "Polite (敬語)"],
    ["casual", "familiar", "ko", "Casual (반말)"],
    ["casual", "familiar", "pt-BR", "Casual (você)"],
    ["casual", "familiar", "ES_mx", "Casual (tú)"],
    ["neutral", null, "fr", "Neutral"],
    ["casual", "familiar", "en", "Casual"],
  ] as const)("%s with %s in %s reads %j", (register, address, language, label) => {
    expect(toneLabel(texts, register, address, language)).toBe(label);
  });

  it("cuts the code at the first separator", () => {
    expect(primarySubtag("zh-Hant_TW")).toBe("zh");
  });
});

describe("tone options", () => {
  it("names the detected tone in the automatic option and implies an address per register", () => {
    const options = toneOptions({ language: "ja", tone: { register: "formal", address: "honorific", language: "ja", source: "detected" } }, texts);
    expect(options.map((o) => o.label)).toEqual(["Auto: Polite (敬語)", "Casual (タメ口)", "Neutral", "Polite (です・ます)"]);
  });

  it("a chosen tone is the value and leaves the automatic option plain", () => {
    const chosen = { language: "fr", tone: { register: "casual", address: "familiar", language: "fr", source: "chosen" } } as const;
    expect(toneOptions(chosen, texts)[0].label).toBe("Automatic tone");
    expect(toneValue(chosen)).toBe("casual");
    expect(toneValue({ tone: { ...chosen.tone, source: "detected" } })).toBe(AUTO_TONE);
    expect(toneValue({ tone: null })).toBe(AUTO_TONE);
  });
});
