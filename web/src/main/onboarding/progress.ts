// The guided setup's progress: which step is on screen and what the person has
// chosen so far, kept in the page's web storage so a reload picks up where it
// left off. A preview runs on the defaults and writes nothing. Storage that is
// missing, full or refusing only costs persistence: the flow goes on in memory.
import { useStore } from "zustand";
import { createStore, type StoreApi } from "zustand/vanilla";
import { findHost } from "../../shell/host";
import { defaultDictationLanguages } from "../pickers";

export const ONBOARDING_STORAGE_KEY = "korva.onboarding";
export const LEGACY_ONBOARDING_STORAGE_KEY = "pelto.onboarding";

export const ONBOARDING_STEPS = ["welcome", "permissions", "model", "demo", "try", "done"] as const;
export type OnboardingStep = (typeof ONBOARDING_STEPS)[number];

export const CHINESE_SCRIPTS = ["zh-Hans", "zh-Hant", "zh-HK"] as const;
export type ChineseScriptId = (typeof CHINESE_SCRIPTS)[number];

export interface Lessons {
  hold: boolean;
  tap: boolean;
}

/** What is persisted, in the order it is written. */
export interface OnboardingProgress {
  step: OnboardingStep;
  languages: string[];
  script: ChineseScriptId;
  modelId: string | null;
  extraModelId: string | null;
  downloadId: string | null;
  welcomeBack: boolean;
  lessons: Lessons;
  returnTo: OnboardingStep | null;
  atLogin: boolean;
}

export interface OnboardingState extends OnboardingProgress {
  /** True while the guided flow is only previewed: nothing is stored. */
  preview: boolean;
  /** The download of `downloadId` ended without the model on disk. */
  downloadFailed: boolean;

  set: (fields: Partial<OnboardingProgress & { downloadFailed: boolean }>) => void;
  setLessons: (lessons: Partial<Lessons>) => void;
  reset: (preview: boolean) => void;
}

export type OnboardingStore = StoreApi<OnboardingState>;

/** Where the store reads and writes; a getter so a refusing `localStorage` is caught where it is touched. */
export type StorageAccess = () => Pick<Storage, "getItem" | "setItem" | "removeItem"> | null;

const browserStorage: StorageAccess = () => (typeof localStorage === "undefined" ? null : localStorage);

interface SystemLanguages {
  chinese_script?: unknown;
}

function systemLanguages(): SystemLanguages | null {
  const fromWindow =
    typeof window === "undefined"
      ? undefined
      : (window as unknown as { __KORVA_SYSTEM_LANGUAGES__?: unknown }).__KORVA_SYSTEM_LANGUAGES__;
  const value = fromWindow ?? findHost()?.systemLanguages;
  return value && typeof value === "object" ? (value as SystemLanguages) : null;
}

const browserLanguage = () => (typeof navigator === "undefined" ? "" : (navigator.language ?? ""));

const SCRIPT_OF_SETTING: Record<string, ChineseScriptId> = {
  simplified: "zh-Hans",
  traditional_tw: "zh-Hant",
  traditional_hk: "zh-HK",
};

/** The Chinese characters to write by default: the system's choice, else guessed from the browser's language. */
export function defaultChineseScript(): ChineseScriptId {
  const setting = systemLanguages()?.chinese_script;
  if (typeof setting === "string" && setting in SCRIPT_OF_SETTING) return SCRIPT_OF_SETTING[setting];
  const tag = browserLanguage().toLowerCase();
  if (tag.includes("hk") || tag.includes("mo")) return "zh-HK";
  if (tag.includes("tw") || tag.includes("hant")) return "zh-Hant";
  return "zh-Hans";
}

export function defaultProgress(): OnboardingProgress {
  return {
    step: "welcome",
    languages: defaultDictationLanguages(),
    script: defaultChineseScript(),
    modelId: null,
    extraModelId: null,
    downloadId: null,
    welcomeBack: false,
    lessons: { hold: false, tap: false },
    returnTo: null,
    atLogin: true,
  };
}

const isStep = (v: unknown): v is OnboardingStep => (ONBOARDING_STEPS as readonly unknown[]).includes(v);
const isScript = (v: unknown): v is ChineseScriptId => (CHINESE_SCRIPTS as readonly unknown[]).includes(v);
const isIdOrNull = (v: unknown): v is string | null => v === null || typeof v === "string";
const isLessons = (v: unknown): v is Lessons =>
  typeof v === "object" &&
  v !== null &&
  typeof (v as Lessons).hold === "boolean" &&
  typeof (v as Lessons).tap === "boolean";

/**
 * Takes each field of a stored object that passes its test and the default
 * for every other, so one damaged field does not cost the rest.
 */
export function progressFrom(stored: unknown): OnboardingProgress {
  const d = defaultProgress();
  if (typeof stored !== "object" || stored === null || Array.isArray(stored)) return d;
  const s = stored as Record<string, unknown>;
  const pick = <T>(key: keyof OnboardingProgress, valid: (v: unknown) => v is T, fallback: T): T =>
    key in s && valid(s[key]) ? s[key] : fallback;
  return {
    step: pick("step", isStep, d.step),
    languages: pick(
      "languages",
      (v): v is string[] => Array.isArray(v) && v.every((c) => typeof c === "string"),
      d.languages,
    ),
    script: pick("script", isScript, d.script),
    modelId: pick("modelId", isIdOrNull, d.modelId),
    extraModelId: pick("extraModelId", isIdOrNull, d.extraModelId),
    downloadId: pick("downloadId", isIdOrNull, d.downloadId),
    welcomeBack: pick("welcomeBack", (v): v is boolean => typeof v === "boolean", d.welcomeBack),
    lessons: isLessons(s.lessons) ? { hold: s.lessons.hold, tap: s.lessons.tap } : d.lessons,
    returnTo: pick("returnTo", (v): v is OnboardingStep | null => v === null || isStep(v), d.returnTo),
    atLogin: pick("atLogin", (v): v is boolean => typeof v === "boolean", d.atLogin),
  };
}

/** The stored progress (the legacy key while the current one is absent), or the defaults. */
export function loadProgress(storage: StorageAccess = browserStorage): OnboardingProgress {
  let text: string | null = null;
  try {
    const store = storage();
    text = store?.getItem(ONBOARDING_STORAGE_KEY) ?? null;
    if (text === null) text = store?.getItem(LEGACY_ONBOARDING_STORAGE_KEY) ?? null;
  } catch {
    return defaultProgress();
  }
  if (text === null) return defaultProgress();
  try {
    return progressFrom(JSON.parse(text));
  } catch {
    return defaultProgress();
  }
}

function persisted(state: OnboardingProgress): OnboardingProgress {
  return {
    step: state.step,
    languages: state.languages,
    script: state.script,
    modelId: state.modelId,
    extraModelId: state.extraModelId,
    downloadId: state.downloadId,
    welcomeBack: state.welcomeBack,
    lessons: state.lessons,
    returnTo: state.returnTo,
    atLogin: state.atLogin,
  };
}

export function createOnboardingStore(storage: StorageAccess = browserStorage): OnboardingStore {
  const store = createStore<OnboardingState>()((setState, get) => {
    const persist = () => {
      if (get().preview) return;
      try {
        storage()?.setItem(ONBOARDING_STORAGE_KEY, JSON.stringify(persisted(get())));
      } catch {
        // Full or refused: the progress lives on in memory.
      }
    };
    return {
      ...loadProgress(storage),
      preview: false,
      downloadFailed: false,
      set(fields) {
        setState(fields);
        persist();
      },
      setLessons(lessons) {
        setState({ lessons: { ...get().lessons, ...lessons } });
        persist();
      },
      reset(preview) {
        setState({ ...(preview ? defaultProgress() : loadProgress(storage)), preview, downloadFailed: false });
      },
    };
  });
  return store;
}

/** Forgets the stored progress (both keys) and puts the store back on the defaults. */
export function clearProgress(store: OnboardingStore, storage: StorageAccess = browserStorage): void {
  try {
    const s = storage();
    s?.removeItem(ONBOARDING_STORAGE_KEY);
    s?.removeItem(LEGACY_ONBOARDING_STORAGE_KEY);
  } catch {
    // Nothing to forget when storage refuses.
  }
  store.getState().reset(false);
}

/** The page's one progress store. */
export const onboardingStore: OnboardingStore = createOnboardingStore();

export function clearOnboardingProgress(): void {
  clearProgress(onboardingStore);
}

export function useOnboarding<T>(select: (state: OnboardingState) => T): T {
  return useStore(onboardingStore, select);
}
