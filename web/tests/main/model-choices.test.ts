// The model choices for a list of languages over a small catalog whose three
// recommendations are three different models, and a registry with the records
// the choices must skip; plus the onboarding's view of one model's download.
import { describe, expect, it } from "vitest";
import type { ModelInfo } from "../../src/bindings";
import { modelRecord } from "../support/model-record";
import { ModelCatalog, type CatalogDocument, type CatalogModel } from "../../src/main/catalog/model-catalog";
import { computeModelChoices, downloadStateOf } from "../../src/main/onboarding/model-choices";

function model(id: string, languages: string[], extra: Partial<CatalogModel> = {}): CatalogModel {
  return {
    id,
    name: id.toUpperCase(),
    description: "",
    repository: "hub/" + id,
    revision: "r",
    previousRevisions: [],
    license: "",
    family: "f",
    parameters: "",
    languages,
    capabilities: { streaming: false, translate: false, languageDetection: false, timestamps: false },
    quant: "Q8_0",
    role: "asr",
    curated: true,
    minEngine: "0",
    files: { Q8_0: { filename: id + ".gguf", size: 100 * 1048576, sha256: "" } },
    ...extra,
  };
}

const results = (accuracy: Record<string, number>, accelerated?: number, cpu?: number) => ({
  accuracy: Object.fromEntries(Object.entries(accuracy).map(([k, error]) => [k, { error, ciLower: error }])),
  performance: { accelerated, cpu },
});

// With ["en", "fr"]: C is the best balance, A the faster, B the more accurate;
// H is good but not recommended, G too inaccurate to rank, F not measured,
// E misses French, I misses both, D is not in the registry.
const document: CatalogDocument = {
  schema: 1,
  transcribeCpp: "",
  languageDetector: "det",
  methodology: {
    dictationSeconds: 30,
    freeWaitSeconds: 3,
    waitWeight: 0.5,
    overallMaxWaitSeconds: 5,
    maxLanguageErrorPercent: 20,
    noteMinErrorPercent: 15,
    experimentalMaxErrorPercent: 30,
    fastCpuMaxWaitSeconds: 4,
    accurateMaxWaitSeconds: 10,
  },
  benchmarks: null,
  models: [
    model("det", ["en", "fr", "de"], { role: "lid", curated: false }),
    model("a", ["en", "fr"]),
    model("b", ["en", "fr"]),
    model("c", ["en", "fr", "de"]),
    model("d", ["en"]),
    model("e", ["en"]),
    model("f", ["en", "fr"]),
    model("g", ["en", "fr"]),
    model("h", ["en", "fr"]),
    model("i", ["de"]),
    model("uncurated", ["en", "fr"], { curated: false }),
  ],
  results: {
    a: results({ en: 8, fr: 12 }, 30, 15),
    b: results({ en: 3, fr: 4 }, 4, 1),
    c: results({ en: 4, fr: 6 }, 10, 5),
    d: results({ en: 1 }, 100, 100),
    e: results({ en: 5 }, 10, 5),
    g: results({ en: 30, fr: 40 }, 10, 5),
    h: results({ en: 7, fr: 7 }, 3, 1),
    i: results({ de: 5 }, 10, 5),
  },
};
const catalog = new ModelCatalog(document);

function record(id: string, repo: string | null, extra: Partial<ModelInfo> = {}): ModelInfo {
  return modelRecord(id, {
    filename: "",
    source: repo === null ? { Url: { url: "https://example.invalid/x", sha256: null } } : { HuggingFace: { repo_id: repo, revision: "r" } },
    supported_languages: [],
    ...extra,
  });
}

const REGISTRY = [
  record("custom-a", "hub/a", { is_custom: true }),
  record("url-b", null),
  ...["a", "b", "c", "e", "f", "g", "h", "i", "uncurated"].map((id) => record("reg-" + id, "hub/" + id)),
  record("second-a", "hub/a"),
];

const ids = (models: { model: CatalogModel }[]) => models.map((m) => m.model.id);

describe("model choices", () => {
  const choices = computeModelChoices(["en", "fr"], REGISTRY, "accelerated", catalog);

  it("offers the curated speech models the registry has, by their first catalog record", () => {
    expect(choices.offered.map((m) => m.id)).toEqual(["a", "b", "c", "e", "f", "g", "h", "i"]);
    expect(choices.infoFor(catalog.model("a")!)?.id).toBe("reg-a");
    expect(choices.catalogFor("reg-c")?.id).toBe("c");
    expect(choices.catalogFor("custom-a")).toBeUndefined();
  });

  it("names the three recommendations pick, faster and accurate, in that order", () => {
    expect(choices.picks.map((p) => p.model.id + ":" + p.role)).toEqual(["c:pick", "a:faster", "b:accurate"]);
    expect(ids(choices.groups.picks)).toEqual(["c", "a", "b"]);
  });

  it("keeps only the recommendations the registry offers", () => {
    const without = computeModelChoices(["en", "fr"], REGISTRY.filter((r) => r.id !== "reg-b"), "accelerated", catalog);
    expect(without.picks.map((p) => p.role)).toEqual(["pick", "faster"]);
  });

  it("ranks the rest by cost, the unranked after, and those missing languages by how many", () => {
    expect(ids(choices.groups.others)).toEqual(["h", "g", "f"]);
    expect(ids(choices.groups.partial)).toEqual(["e", "i"]);
    expect(choices.groups.partial.map((r) => r.missing)).toEqual([["fr"], ["en", "fr"]]);
  });

  it("grades per language and overall, with marks for missing and unmeasured", () => {
    const g = choices.grading;
    const m = (id: string) => catalog.model(id)!;
    expect([g.grade(m("c"), "en"), g.grade(m("e"), "fr"), g.grade(m("f"), "en")]).toEqual(["A−", "—", "?"]);
    expect([g.overall(m("c")), g.overall(m("e")), g.overall(m("f")), g.overall(m("g"))]).toEqual(["A−", "—", "?", "F"]);
    expect(g.roleOf(m("b"))).toBe("accurate");
    expect(g.roleOf(m("h"))).toBeNull();
  });

  it("waits by the tier", () => {
    const cpu = computeModelChoices(["en", "fr"], REGISTRY, "cpu", catalog);
    expect(choices.grading.wait(catalog.model("b")!)).toBe(7.5);
    expect(cpu.grading.wait(catalog.model("b")!)).toBe(30);
  });

  it("offers nothing from an empty registry", () => {
    const none = computeModelChoices(["en"], [], "accelerated", catalog);
    expect([none.offered, none.picks, none.groups.others]).toEqual([[], [], []]);
  });
});

describe("a model's download as the onboarding shows it", () => {
  const a = catalog.model("a")!;
  const idle = { verifyingModels: {}, downloadingModels: {}, downloadProgress: {} };
  const info = record("reg-a", "hub/a");

  it.each([
    ["no record", undefined, idle, { downloadId: null, downloadFailed: false }, { state: "none" }],
    ["verifying", info, { ...idle, verifyingModels: { "reg-a": true as const } }, { downloadId: null, downloadFailed: false }, { state: "checking" }],
    ["on disk", { ...info, is_downloaded: true }, idle, { downloadId: "a", downloadFailed: true }, { state: "ready" }],
    ["failed, as the flow's download", info, idle, { downloadId: "a", downloadFailed: true }, { state: "failed" }],
    ["failed mark of another model", info, idle, { downloadId: "b", downloadFailed: true }, { state: "none" }],
    [
      "downloading with a speed",
      info,
      {
        ...idle,
        downloadingModels: { "reg-a": true as const },
        downloadProgress: { "reg-a": { model_id: "reg-a", downloaded: 40, total: 100, percentage: 40, bytes_per_sec: 20 } },
      },
      { downloadId: "a", downloadFailed: false },
      { state: "downloading", progress: 0.4, etaSeconds: 3, downloaded: 40, total: 100, bytesPerSec: 20 },
    ],
    [
      "downloading before the first figures",
      info,
      {
        ...idle,
        downloadingModels: { "reg-a": true as const },
        downloadProgress: { "reg-a": { model_id: "reg-a", downloaded: 0, total: 0, percentage: 0 } },
      },
      { downloadId: "a", downloadFailed: false },
      { state: "downloading", progress: 0, etaSeconds: null, downloaded: 0, total: 0, bytesPerSec: null },
    ],
  ])("%s", (_, record, models, progress, expected) => {
    expect(downloadStateOf(a, record, models, progress)).toEqual(expected);
  });
});
