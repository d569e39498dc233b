// The main window's view of the core's speech-model catalog: the same
// document the core carries (imported from the C++ tree, one file for both
// sides), with the grading, wait and recommendation rules the pages use to
// suggest models for the languages a person dictates in. Pure computation
// over data compiled into the page; no IPC.
import catalogDocument from "../../../../src/catalog/catalog.json";

export type Tier = "accelerated" | "cpu";
export type Role = "best" | "fast" | "accurate";
export type RecommendationStatus = "eligible" | "experimental" | "unsupported" | "unbenchmarked";

export interface CatalogFile {
  filename: string;
  size: number;
  sha256: string;
}

export interface CatalogModel {
  id: string;
  name: string;
  description: string;
  repository: string;
  revision: string;
  previousRevisions: string[];
  license: string;
  family: string;
  parameters: string;
  languages: string[];
  capabilities: { streaming: boolean; translate: boolean; languageDetection: boolean; timestamps: boolean };
  quant: string;
  role: string;
  curated: boolean;
  minEngine: string;
  files: Record<string, CatalogFile>;
}

export interface Methodology {
  dictationSeconds: number;
  freeWaitSeconds: number;
  waitWeight: number;
  overallMaxWaitSeconds: number;
  maxLanguageErrorPercent: number;
  noteMinErrorPercent: number;
  experimentalMaxErrorPercent: number;
  fastCpuMaxWaitSeconds: number;
  accurateMaxWaitSeconds: number;
}

export interface AccuracyCell {
  error: number;
  ciLower: number;
}

export interface ModelResults {
  accuracy: Record<string, AccuracyCell>;
  performance: { accelerated?: number; cpu?: number };
}

export interface CatalogDocument {
  schema: number;
  transcribeCpp: string;
  languageDetector: string;
  methodology: Methodology;
  benchmarks: unknown;
  models: CatalogModel[];
  results: Record<string, ModelResults>;
}

export interface Grade {
  letter: "A" | "B" | "C" | "D" | "F";
  /** The letter with its "+" or "-" suffix, as stored. */
  label: string;
  /** The label as the pages print it: the "-" suffix becomes the minus sign U+2212. */
  display: string;
}

export interface Recommendation {
  model: CatalogModel;
  roles: Role[];
  status: RecommendationStatus;
  error?: number;
  waitSeconds?: number;
  withinFastWaitTarget?: boolean;
  worstLanguage?: string;
  worstError?: number;
  overFloor?: boolean;
  nearFloor?: boolean;
}

const ALIASES: Record<string, string> = { tl: "fil", no: "nb", iw: "he", jw: "jv" };

/** The code results are keyed by: trimmed, lower case, the part before the first "-", with the old aliases mapped. */
export function canonicalLanguage(code: string): string {
  const base = code.trim().toLowerCase().split("-")[0];
  return ALIASES[base] ?? base;
}

/** The letter grade of an error percentage; bands A < 5, B < 10, C < 20 split in thirds on a cube-root-of-two scale. */
export function gradeForError(error: number): Grade {
  if (error >= 30) return { letter: "F", label: "F", display: "F" };
  if (error >= 20) return { letter: "D", label: "D", display: "D" };
  const bands: [Grade["letter"], number][] = [
    ["A", 5],
    ["B", 10],
    ["C", 20],
  ];
  const c = Math.cbrt(2);
  for (const [letter, upper] of bands) {
    if (error >= upper) continue;
    const suffix = error < upper / (c * c) ? "+" : error < upper / c ? "" : "-";
    const label = letter + suffix;
    return { letter, label, display: label.replace("-", "\u2212") };
  }
  // Unreachable for finite numbers below 20; NaN lands here.
  return { letter: "F", label: "F", display: "F" };
}

function geometricMean(values: number[]): number {
  return Math.exp(values.reduce((sum, v) => sum + Math.log(v), 0) / values.length);
}

interface Candidate {
  model: CatalogModel;
  error: number;
  worstError: number;
  worstLanguage: string;
  worstCiLower: number;
  waitSeconds: number;
  cpuWaitSeconds?: number;
  manual: boolean;
}

/** The first element with the lowest key; ties keep catalog order. */
function lowest<T>(items: T[], key: (item: T) => number): T | undefined {
  let best: T | undefined;
  let bestKey = Infinity;
  for (const item of items) {
    const k = key(item);
    if (best === undefined || k < bestKey) {
      best = item;
      bestKey = k;
    }
  }
  return best;
}

export class ModelCatalog {
  readonly data: CatalogDocument;
  readonly methodology: Methodology;
  readonly models: CatalogModel[];
  readonly curatedModels: CatalogModel[];
  readonly languageDetectionModel: CatalogModel;
  /** Size in bytes of the detector's default file (what a detector download costs). */
  readonly languageDetectorSize: number;
  private readonly detectorCodes: Map<string, string>;
  private readonly byId: Map<string, CatalogModel>;

  constructor(document: CatalogDocument) {
    this.data = document;
    this.methodology = document.methodology;
    this.models = document.models;
    this.curatedModels = document.models.filter((m) => m.curated && m.role === "asr");
    this.byId = new Map(document.models.map((m) => [m.id, m]));
    const detector = this.byId.get(document.languageDetector);
    if (!detector) throw new Error("Catalog has no language detector " + document.languageDetector);
    this.languageDetectionModel = detector;
    const file = detector.files[detector.quant];
    if (!file) throw new Error(detector.id + " has no " + detector.quant + " file");
    this.languageDetectorSize = file.size;
    this.detectorCodes = new Map(detector.languages.map((code) => [canonicalLanguage(code), code]));
  }

  model(id: string): CatalogModel | undefined {
    return this.byId.get(id);
  }

  /** The grade of one language's error for a model, or undefined when the model has no cell for it. */
  languageAccuracyGrade(model: CatalogModel, language: string): Grade | undefined {
    const cell = this.data.results[model.id]?.accuracy[canonicalLanguage(language)];
    return cell ? gradeForError(cell.error) : undefined;
  }

  /** Seconds to transcribe the reference dictation on the given hardware tier, or undefined without a speed figure. */
  modelWaitSeconds(model: CatalogModel, tier: Tier = "accelerated"): number | undefined {
    const factor = this.data.results[model.id]?.performance[tier];
    if (!factor) return undefined;
    return this.methodology.dictationSeconds / factor;
  }

  /** Up to three recommendations (best balance, faster, more accurate) for the languages asked. */
  recommend(languages: string[]): Recommendation[] {
    const requested = [...new Set(languages.map(canonicalLanguage))];
    if (requested.length === 0) return [];
    const m = this.methodology;

    const candidates: Candidate[] = [];
    for (const model of this.curatedModels) {
      if (!requested.every((code) => this.knows(model, code))) continue;
      const results = this.data.results[model.id];
      const accelerated = results?.performance.accelerated;
      if (!results || !accelerated) continue;
      const cells = requested.map((code) => [code, results.accuracy[code]] as const);
      if (cells.some(([, cell]) => !cell)) continue;
      let worst = cells[0];
      for (const entry of cells) if (entry[1].error > worst[1].error) worst = entry;
      const cpu = results.performance.cpu;
      candidates.push({
        model,
        error: geometricMean(cells.map(([, cell]) => cell.error)),
        worstError: worst[1].error,
        worstLanguage: worst[0],
        worstCiLower: worst[1].ciLower,
        waitSeconds: m.dictationSeconds / accelerated,
        cpuWaitSeconds: cpu ? m.dictationSeconds / cpu : undefined,
        manual: this.needsManualChoice(model, requested),
      });
    }
    if (candidates.length === 0) return this.fallback(requested);

    const score = (c: Candidate) => c.error + m.waitWeight * Math.max(0, c.waitSeconds - m.freeWaitSeconds);
    const usable = candidates.filter((c) => c.worstError < m.maxLanguageErrorPercent);
    const preferred = usable.filter((c) => !c.manual);
    const eligible = usable.length > 0;
    const pool = preferred.length > 0 ? preferred : eligible ? usable : candidates;

    let best: Candidate;
    let fast: Candidate;
    let accurate: Candidate;
    if (eligible) {
      const quick = pool.filter((c) => c.waitSeconds <= m.overallMaxWaitSeconds);
      best = lowest(quick.length > 0 ? quick : pool, score)!;
      const withCpu = pool.filter((c) => c.cpuWaitSeconds !== undefined);
      fast =
        lowest(
          withCpu.filter((c) => c.cpuWaitSeconds! <= m.fastCpuMaxWaitSeconds),
          (c) => c.error,
        ) ??
        lowest(withCpu, (c) => c.cpuWaitSeconds! + c.error / 1000) ??
        best;
      accurate =
        lowest(
          pool.filter((c) => c.waitSeconds <= m.accurateMaxWaitSeconds),
          (c) => c.error,
        ) ??
        lowest(pool, (c) => c.error) ??
        best;
    } else {
      best = lowest(pool, (c) => c.worstError + c.error / 1000)!;
      fast = best;
      accurate = best;
    }

    const records: Recommendation[] = [];
    const picks: [Role, Candidate][] = [
      ["best", best],
      ["fast", fast],
      ["accurate", accurate],
    ];
    for (const [role, c] of picks) {
      const existing = records.find((r) => r.model.id === c.model.id);
      if (existing) {
        existing.roles.push(role);
        continue;
      }
      const status: RecommendationStatus = eligible
        ? "eligible"
        : c.worstError < m.experimentalMaxErrorPercent || c.worstCiLower <= m.experimentalMaxErrorPercent
          ? "experimental"
          : "unsupported";
      records.push({
        model: c.model,
        roles: [role],
        status,
        error: c.error,
        waitSeconds: c.waitSeconds,
        withinFastWaitTarget: c.cpuWaitSeconds !== undefined && c.cpuWaitSeconds <= m.fastCpuMaxWaitSeconds,
        worstLanguage: c.worstLanguage,
        worstError: c.worstError,
        overFloor: c.worstError >= m.maxLanguageErrorPercent,
        nearFloor: c.worstError >= m.noteMinErrorPercent && c.worstError < m.maxLanguageErrorPercent,
      });
    }
    return records;
  }

  /** Whether the model lists the language, by its own spelling first and then by canonical code. */
  private knows(model: CatalogModel, request: string): boolean {
    return this.spellingOf(model, request) !== undefined;
  }

  private spellingOf(model: CatalogModel, request: string): string | undefined {
    const wanted = request.trim().toLowerCase();
    return (
      model.languages.find((l) => l.trim().toLowerCase() === wanted) ??
      model.languages.find((l) => canonicalLanguage(l) === canonicalLanguage(request))
    );
  }

  /**
   * A model that cannot tell several requested languages apart by itself and
   * whose languages the shared detector cannot all name needs the person to
   * pick the language by hand.
   */
  private needsManualChoice(model: CatalogModel, requested: string[]): boolean {
    if (requested.length <= 1 || model.capabilities.languageDetection) return false;
    if (new Set(model.languages.map(canonicalLanguage)).size <= 1) return false;
    return requested.some((code) => {
      const spelling = this.spellingOf(model, code);
      return spelling === undefined || !this.detectorCodes.has(canonicalLanguage(spelling));
    });
  }

  /** Without benchmarks: the first model by name that knows every language, marked "unbenchmarked". */
  private fallback(requested: string[]): Recommendation[] {
    let knowing = this.curatedModels.filter((model) => requested.every((code) => this.knows(model, code)));
    if (requested.length > 1) {
      const automatic = knowing.filter((model) => !this.needsManualChoice(model, requested));
      if (automatic.length > 0) knowing = automatic;
    }
    if (knowing.length === 0) return [];
    const chosen = [...knowing].sort((a, b) => a.name.localeCompare(b.name))[0];
    return [{ model: chosen, roles: ["best", "fast", "accurate"], status: "unbenchmarked" }];
  }
}

export const modelCatalog = new ModelCatalog(catalogDocument as CatalogDocument);
