import { describe, expect, it } from "vitest";
import { BYTES_PER_MB, formatSize } from "../../src/main/components/format";
import {
  ModelCatalog,
  canonicalLanguage,
  gradeForError,
  modelCatalog,
  type CatalogDocument,
} from "../../src/main/catalog/model-catalog";

const byId = (id: string) => modelCatalog.model(id)!;
const summary = (languages: string[]) =>
  modelCatalog.recommend(languages).map((r) => ({ id: r.model.id, roles: r.roles, status: r.status }));

describe("model catalog", () => {
  it("is the core's document with four curated speech models", () => {
    expect(modelCatalog.data.schema).toBe(2);
    expect(modelCatalog.curatedModels.map((m) => m.id)).toEqual([
      "parakeet-ultra",
      "whisper-large-v3-turbo",
      "canary-180m-flash",
      "whisper-small",
    ]);
    expect(formatSize(modelCatalog.languageDetectorSize / BYTES_PER_MB, "en")).toBe("43.2 MB");
  });

  it.each([
    [["en"], [{ id: "parakeet-ultra", roles: ["best", "fast", "accurate"], status: "eligible" }]],
    [
      ["de"],
      [
        { id: "parakeet-ultra", roles: ["best", "fast"], status: "eligible" },
        { id: "whisper-large-v3-turbo", roles: ["accurate"], status: "eligible" },
      ],
    ],
    [["ja"], [{ id: "whisper-large-v3-turbo", roles: ["best", "fast", "accurate"], status: "unsupported" }]],
    [["zh"], [{ id: "whisper-large-v3-turbo", roles: ["best", "fast", "accurate"], status: "unsupported" }]],
    [["he"], [{ id: "whisper-large-v3-turbo", roles: ["best", "fast", "accurate"], status: "experimental" }]],
    [["am"], [{ id: "whisper-small", roles: ["best", "fast", "accurate"], status: "unsupported" }]],
    [["eu"], [{ id: "whisper-large-v3-turbo", roles: ["best", "fast", "accurate"], status: "unbenchmarked" }]],
    [["xx"], []],
    [[], []],
  ])("recommends for %j", (languages, expected) => {
    expect(summary(languages)).toEqual(expected);
  });

  it("reports the figures behind a pick", () => {
    const [en] = modelCatalog.recommend(["en", "EN-us"]);
    expect(en.error).toBeCloseTo(4.26, 5);
    expect(en.waitSeconds).toBeCloseTo(1.3, 2);
    expect(en.withinFastWaitTarget).toBe(true);
    const [he] = modelCatalog.recommend(["he"]);
    expect(he).toMatchObject({ worstLanguage: "he", worstError: 25.49, overFloor: true, nearFloor: false });
    const [lv] = modelCatalog.recommend(["lv"]);
    expect(lv).toMatchObject({ model: byId("parakeet-ultra"), nearFloor: true, overFloor: false });
  });

  it("reads old and regional codes through their canonical cells", () => {
    expect(["tl", "fil", " TL-ph ", "iw", "jw", "no", "pt_BR"].map(canonicalLanguage)).toEqual([
      "fil", "fil", "fil", "he", "jv", "nb", "pt_br",
    ]);
    const turbo = byId("whisper-large-v3-turbo");
    expect(modelCatalog.languageAccuracyGrade(turbo, "tl")).toEqual(modelCatalog.languageAccuracyGrade(turbo, "fil"));
    expect(modelCatalog.languageAccuracyGrade(turbo, "tl")).toBeDefined();
    expect(summary(["iw"])).toEqual(summary(["he"]));
    expect(modelCatalog.languageAccuracyGrade(turbo, "eu")).toBeUndefined();
  });

  it.each([
    [3.1, "A+", "A+"],
    [3.15, "A", "A"],
    [4.26, "A-", "A\u2212"],
    [6.0, "B+", "B+"],
    [9.99, "B-", "B\u2212"],
    [12.81, "C", "C"],
    [19.99, "C-", "C\u2212"],
    [20, "D", "D"],
    [23.06, "D", "D"],
    [30, "F", "F"],
    [32.25, "F", "F"],
  ])("grades %d as %s", (error, label, display) => {
    expect(gradeForError(error)).toMatchObject({ label, display });
  });

  it("grades the geometric mean of several languages", () => {
    const mean = (id: string) => {
      const r = modelCatalog.data.results[id].accuracy;
      return Math.sqrt(r.en.error * r.de.error);
    };
    expect(mean("parakeet-ultra")).toBeCloseTo(4.417, 3);
    expect(gradeForError(mean("parakeet-ultra")).label).toBe("A-");
    expect(gradeForError(mean("canary-180m-flash")).label).toBe("B");
    const [pick] = modelCatalog.recommend(["en", "de"]);
    expect(pick.error).toBeCloseTo(4.417, 3);
  });

  it.each([
    ["parakeet-ultra", 1.3, 2.26],
    ["whisper-large-v3-turbo", 9.69, 20.98],
    ["canary-180m-flash", 0.91, 1.38],
    ["whisper-small", 2.57, 5.12],
  ])("waits of %s", (id, accelerated, cpu) => {
    expect(modelCatalog.modelWaitSeconds(byId(id))).toBeCloseTo(accelerated, 2);
    expect(modelCatalog.modelWaitSeconds(byId(id), "cpu")).toBeCloseTo(cpu, 2);
  });

  it("has no wait without a speed figure", () => {
    expect(modelCatalog.modelWaitSeconds(byId("silero-vad-v6.2"))).toBeUndefined();
  });

  it("stops at load without its detector or the detector's file", () => {
    const doc = structuredClone(modelCatalog.data) as CatalogDocument;
    doc.languageDetector = "missing";
    expect(() => new ModelCatalog(doc)).toThrow("Catalog has no language detector missing");
    const noFile = structuredClone(modelCatalog.data) as CatalogDocument;
    const detector = noFile.models.find((m) => m.id === noFile.languageDetector)!;
    delete detector.files[detector.quant];
    expect(() => new ModelCatalog(noFile)).toThrow("lang-id-voxlingua107-ecapa has no F16 file");
  });

  it("asks for a manual choice only when detection cannot separate the languages", () => {
    // A model without its own detection, and a detector that cannot name German:
    // for English and German together another model is preferred.
    const doc = structuredClone(modelCatalog.data) as CatalogDocument;
    const detector = doc.models.find((m) => m.id === doc.languageDetector)!;
    detector.languages = detector.languages.filter((l) => l !== "de");
    const catalog = new ModelCatalog(doc);
    const picks = catalog.recommend(["en", "de"]).map((r) => r.model.id);
    expect(picks).not.toContain("canary-180m-flash");
    // With the detector knowing German, canary (no detection of its own) is a candidate again.
    expect(modelCatalog.recommend(["en", "de"]).map((r) => r.roles.join("+") + ":" + r.model.id)).toEqual(
      catalog.recommend(["en", "de"]).map((r) => r.roles.join("+") + ":" + r.model.id),
    );
  });
});

describe("recommendations over benchmark cells", () => {
  // The shipped catalog's figures for these languages are far apart; these cells
  // exercise the usable limit, the wait caps and the processor-wait rule.
  function catalogWith(cells: Record<string, Record<string, [number, number]>>) {
    const doc = structuredClone(modelCatalog.data) as CatalogDocument;
    for (const [id, byLanguage] of Object.entries(cells))
      for (const [code, [error, ciLower]] of Object.entries(byLanguage))
        doc.results[id].accuracy[code] = { error, ciLower };
    return new ModelCatalog(doc);
  }
  const catalog = catalogWith({
    "whisper-small": { ja: [12.81, 12.05], zh: [23.06, 21.79], he: [41.92, 39.61] },
    "whisper-large-v3-turbo": { ja: [4.82, 4.4], zh: [8.5, 7.65], he: [29.71, 28.05], yue: [34.62, 29.5] },
  });
  const picks = (languages: string[]) =>
    catalog.recommend(languages).map((r) => ({ id: r.model.id, roles: r.roles, status: r.status }));

  it.each([
    [
      ["ja"],
      [
        { id: "whisper-small", roles: ["best", "fast"], status: "eligible" },
        { id: "whisper-large-v3-turbo", roles: ["accurate"], status: "eligible" },
      ],
    ],
    // Only one model is under the limit: it takes every role though its wait is above 5 s.
    [["zh"], [{ id: "whisper-large-v3-turbo", roles: ["best", "fast", "accurate"], status: "eligible" }]],
    [["he"], [{ id: "whisper-large-v3-turbo", roles: ["best", "fast", "accurate"], status: "experimental" }]],
    // Worst error above 30 but its lower bound at most 30: still experimental.
    [["yue"], [{ id: "whisper-large-v3-turbo", roles: ["best", "fast", "accurate"], status: "experimental" }]],
  ])("%j", (languages, expected) => {
    expect(picks(languages)).toEqual(expected);
  });

  it("scores the wait above three seconds", () => {
    const [best] = catalog.recommend(["ja"]);
    expect(best.error).toBeCloseTo(12.81, 5);
    expect(best.waitSeconds).toBeCloseTo(2.57, 2);
  });
});

describe("formatSize", () => {
  it.each([
    [0, "Unknown size"],
    [-3, "Unknown size"],
    [Number.NaN, "Unknown size"],
    [Infinity, "Unknown size"],
    [null, "Unknown size"],
    [undefined, "Unknown size"],
    [99.5, "99.5 MB"],
    [100.4, "100 MB"],
    [1023, "1,023 MB"],
    [1024, "1 GB"],
    [1536, "1.5 GB"],
    [10240, "10 GB"],
  ])("%s MB reads %s", (mb, text) => {
    expect(formatSize(mb, "en")).toBe(text);
  });
});
