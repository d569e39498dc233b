// The decisions of the General section that do not need a page: which chips
// fit, which languages no model knows well, the shown channel and language.
import { describe, expect, test } from "vitest";
import type { LanguageStatus } from "../../src/bindings";
import { autoNote, shownLanguage } from "../../src/main/sections/general/ModelSettingsGroup";
import { fitChips, weakLanguages } from "../../src/main/sections/general/PreferredLanguages";
import { shownChannel } from "../../src/main/sections/general/SoundGroup";

describe("chips that fit", () => {
  test.each([
    // widths, counter, available → shown
    [[50, 50, 50], 20, 162, 3], // 3 × (50 + 4) = 162: all fit, no counter needed
    [[50, 50, 50], 20, 161, 2], // the third does not fit: two and the counter "+1"
    [[50, 50, 50], 20, 132, 2], // 108 for two chips, then 4 + 20 for the counter
    [[50, 50, 50], 20, 131, 1], // the second chip leaves no room for the counter
    [[50], 20, 53, 0],
    [[50, 50], 20, 0, 2], // not measured yet: everything shows
    [[], 20, 100, 0],
  ])("%j with a counter of %d in %d → %d", (widths, counter, available, shown) => {
    expect(fitChips(widths, counter, available)).toBe(shown);
  });
});

describe("languages no model knows well", () => {
  test("unknown to every curated model, or only with errors at or above the limit", () => {
    // English and French are benchmarked well; a code no model lists is weak.
    expect(weakLanguages(["en", "fr", "qq"])).toEqual(["qq"]);
  });
});

describe("shown values", () => {
  test.each([
    [5, 2, "average"],
    [null, 2, "average"],
    [1, 2, "1"],
    [0, 4, "0"],
  ])("channel %j of %d → %s", (selected, count, shown) => {
    expect(shownChannel(selected, count)).toBe(shown);
  });

  const t = (key: string, options?: Record<string, unknown>) => key + (options ? " " + JSON.stringify(options) : "");
  test.each<[LanguageStatus | null, unknown, string, string | null]>([
    [null, undefined, "auto", null],
    [null, "fr-CA", "fr", null],
    [{ kind: "auto" }, "fr", "auto", null],
    [{ kind: "selected", language: "pt-BR" }, "auto", "pt", null],
    [{ kind: "detector_missing", fallback: "iw" }, "auto", "he", "settings.general.language.detectorMissing"],
    [{ kind: "auto_unavailable", language: "de", reason: { kind: "one_language" } }, "auto", "de", "settings.general.language.autoUnavailable.oneLanguage"],
    [{ kind: "auto_unavailable", language: "de", reason: { kind: "no_match" } }, "auto", "de", "settings.general.language.autoUnavailable.noMatch"],
    [
      { kind: "auto_unavailable", language: "de", reason: { kind: "undetectable", languages: ["tl", "haw"] } },
      "auto",
      "de",
      'settings.general.language.autoUnavailable.undetectable {"languages":"Filipino and Hawaiian"}',
    ],
  ])("status %j with the setting %j shows %s", (status, setting, shown, note) => {
    expect(shownLanguage(status, setting)).toBe(shown);
    expect(autoNote(status, "en", t)).toBe(note);
  });
});
