// @vitest-environment happy-dom
// The onboarding progress store over a web storage the test controls: what a
// stored value of every shape loads as, the legacy key, storage that refuses,
// a preview that writes nothing, and the flow's moves over the listed steps.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  LEGACY_ONBOARDING_STORAGE_KEY as LEGACY,
  ONBOARDING_STORAGE_KEY as KEY,
  clearProgress,
  createOnboardingStore,
  defaultChineseScript,
  loadProgress,
  type OnboardingStep,
  type StorageAccess,
} from "../../src/main/onboarding/progress";
import { flowNavigation } from "../../src/main/onboarding/navigation";

class MemoryStorage {
  items = new Map<string, string>();
  writes = 0;
  getItem = (k: string) => this.items.get(k) ?? null;
  setItem = (k: string, v: string) => {
    this.writes++;
    this.items.set(k, v);
  };
  removeItem = (k: string) => void this.items.delete(k);
}

const refusing: StorageAccess = () => ({
  getItem: () => {
    throw new Error("SecurityError");
  },
  setItem: () => {
    throw new Error("QuotaExceededError");
  },
  removeItem: () => {
    throw new Error("SecurityError");
  },
});

type Globals = { __KORVA_SYSTEM_LANGUAGES__?: unknown };
let memory: MemoryStorage;
const access: StorageAccess = () => memory;

beforeEach(() => {
  memory = new MemoryStorage();
  (window as unknown as Globals).__KORVA_SYSTEM_LANGUAGES__ = { languages: ["de", "en"], chinese_script: null };
});
afterEach(() => {
  delete (window as unknown as Globals).__KORVA_SYSTEM_LANGUAGES__;
});

const DEFAULTS = {
  step: "welcome",
  languages: ["de", "en"],
  modelId: null,
  extraModelId: null,
  downloadId: null,
  welcomeBack: false,
  lessons: { hold: false, tap: false },
  returnTo: null,
  atLogin: true,
};

describe("loading stored progress", () => {
  it.each([
    ["nothing stored", null, {}],
    ["not JSON", "{step:", {}],
    ["an array", "[]", {}],
    ["a number", "7", {}],
    [
      "wrong types fall back field by field",
      JSON.stringify({ step: "try", languages: "fr", lessons: { hold: true } }),
      { step: "try" },
    ],
    [
      "every field good",
      JSON.stringify({
        step: "model",
        languages: ["fr"],
        script: "zh-HK",
        modelId: "whisper-small",
        extraModelId: null,
        downloadId: "whisper-small",
        welcomeBack: true,
        lessons: { hold: true, tap: false },
        returnTo: "done",
        atLogin: false,
      }),
      {
        step: "model",
        languages: ["fr"],
        script: "zh-HK",
        modelId: "whisper-small",
        downloadId: "whisper-small",
        welcomeBack: true,
        lessons: { hold: true, tap: false },
        returnTo: "done",
        atLogin: false,
      },
    ],
    [
      "unknown names, mixed lists and non-boolean flags",
      JSON.stringify({ step: "intro", languages: ["fr", 3], script: "zh", modelId: 4, returnTo: "nowhere", atLogin: "yes", welcomeBack: 1 }),
      {},
    ],
  ])("%s", (_, stored, expected) => {
    if (stored !== null) memory.items.set(KEY, stored);
    expect(loadProgress(access)).toEqual({ ...DEFAULTS, script: "zh-Hans", ...expected });
  });

  it("reads the legacy key only while the current one is absent, and only clearing removes it", () => {
    memory.items.set(LEGACY, JSON.stringify({ step: "demo" }));
    const store = createOnboardingStore(access);
    expect(store.getState().step).toBe("demo");
    store.getState().set({ step: "try" });
    expect(JSON.parse(memory.items.get(KEY)!).step).toBe("try");
    expect(memory.items.has(LEGACY)).toBe(true);
    store.getState().reset(false);
    expect(store.getState().step).toBe("try");

    clearProgress(store, access);
    expect(memory.items.size).toBe(0);
    expect(store.getState().step).toBe("welcome");
  });

  it("goes on in memory when storage refuses every call", () => {
    const store = createOnboardingStore(refusing);
    expect(store.getState()).toMatchObject(DEFAULTS);
    store.getState().set({ step: "model", languages: ["fr"] });
    store.getState().setLessons({ tap: true });
    expect(store.getState()).toMatchObject({ step: "model", languages: ["fr"], lessons: { hold: false, tap: true } });
    expect(() => clearProgress(store, refusing)).not.toThrow();
    expect(store.getState().step).toBe("welcome");
  });
});

describe("writing progress", () => {
  it("writes the ten fields in order, merging lessons", () => {
    const store = createOnboardingStore(access);
    store.getState().setLessons({ hold: true });
    store.getState().set({ step: "try", downloadFailed: true });
    expect(Object.keys(JSON.parse(memory.items.get(KEY)!))).toEqual([
      "step",
      "languages",
      "script",
      "modelId",
      "extraModelId",
      "downloadId",
      "welcomeBack",
      "lessons",
      "returnTo",
      "atLogin",
    ]);
    expect(JSON.parse(memory.items.get(KEY)!)).toMatchObject({ step: "try", lessons: { hold: true, tap: false } });
  });

  it("a preview starts on the defaults, writes nothing, and its end brings the stored progress back", () => {
    memory.items.set(KEY, JSON.stringify({ step: "demo", languages: ["fi"] }));
    const store = createOnboardingStore(access);
    store.getState().set({ downloadFailed: true });
    const writes = memory.writes;
    store.getState().reset(true);
    expect(store.getState()).toMatchObject({ ...DEFAULTS, preview: true, downloadFailed: false });
    store.getState().set({ step: "done", modelId: "x" });
    store.getState().setLessons({ hold: true });
    expect(memory.writes).toBe(writes);
    store.getState().reset(false);
    expect(store.getState()).toMatchObject({ step: "demo", languages: ["fi"], preview: false });
  });
});

describe("the default Chinese script", () => {
  it.each([
    [{ chinese_script: "traditional_hk" }, "en-US", "zh-HK"],
    [{ chinese_script: "traditional_tw" }, "fr-FR", "zh-Hant"],
    [{ chinese_script: "simplified" }, "zh-TW", "zh-Hans"],
    [{ chinese_script: "klingon" }, "zh-TW", "zh-Hant"],
    [null, "zh-Hant-TW", "zh-Hant"],
    [null, "yue-MO", "zh-HK"],
    [null, "zh-hk", "zh-HK"],
    [null, "en-GB", "zh-Hans"],
  ])("%j with browser %s", (system, browser, script) => {
    (window as unknown as Globals).__KORVA_SYSTEM_LANGUAGES__ = system ?? undefined;
    const spy = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(navigator), "language");
    Object.defineProperty(navigator, "language", { value: browser, configurable: true });
    try {
      expect(defaultChineseScript()).toBe(script);
    } finally {
      delete (navigator as unknown as Record<string, unknown>).language;
      if (spy) Object.defineProperty(Object.getPrototypeOf(navigator), "language", spy);
    }
  });
});

describe("moving through the flow", () => {
  const ALL: OnboardingStep[] = ["welcome", "permissions", "model", "demo", "try", "done"];
  const WITHOUT_PERMISSIONS = ALL.filter((s) => s !== "permissions");

  function flow(steps: OnboardingStep[], at: OnboardingStep, returnTo: OnboardingStep | null = null) {
    const store = createOnboardingStore(access);
    store.getState().set({ step: at, returnTo });
    let finished = 0;
    // The navigation works on the page's store; point it at this one.
    return { store, finished: () => finished, nav: flowNavigation(steps, () => finished++, store) };
  }

  it("next, plain next, back and finish over the listed steps", () => {
    const { store, nav, finished } = flow(WITHOUT_PERMISSIONS, "welcome");
    nav.next();
    expect(store.getState().step).toBe("model");
    nav.back();
    expect(store.getState().step).toBe("welcome");
    nav.back();
    expect(store.getState().step).toBe("welcome");
    store.getState().set({ step: "done" });
    nav.next();
    expect(finished()).toBe(1);
  });

  it("a step that is not listed counts as the first one", () => {
    const { store, nav } = flow(WITHOUT_PERMISSIONS, "permissions");
    nav.next();
    expect(store.getState().step).toBe("model");
  });

  it("an edit from done comes straight back and clears the return mark; plain next ignores it", () => {
    const { store, nav } = flow(ALL, "done");
    nav.edit("welcome");
    expect(store.getState()).toMatchObject({ step: "welcome", returnTo: "done" });
    nav.next();
    expect(store.getState()).toMatchObject({ step: "done", returnTo: null });

    nav.edit("welcome");
    store.getState().set({ step: "permissions" });
    nav.plainNext();
    expect(store.getState()).toMatchObject({ step: "model", returnTo: "done" });
  });
});
