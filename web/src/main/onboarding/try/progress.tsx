// What the demo and try steps read and change of the onboarding progress: the
// chosen languages and script (the demo's sample text), the passed lessons and
// the start-at-login switch. The flow hands its progress store down through
// `TryProgressProvider`, so the steps run the same on the page's one store and
// on a test's own.
import { createContext, useContext, type ReactNode } from "react";
import { useStore, type StoreApi } from "zustand";

export type ChineseScript = "zh-Hans" | "zh-Hant" | "zh-HK";
export type LessonWay = "hold" | "tap";
export type Lessons = Record<LessonWay, boolean>;

export interface TryProgress {
  languages: string[];
  script: ChineseScript;
  lessons: Lessons;
  atLogin: boolean;
  /** The flow is a preview: a new shortcut is captured but not stored. */
  preview: boolean;
  set: (partial: { atLogin?: boolean }) => void;
  setLessons: (partial: Partial<Lessons>) => void;
}

export type TryProgressStore = StoreApi<TryProgress>;

const ProgressContext = createContext<TryProgressStore | null>(null);

export function TryProgressProvider({ store, children }: { store: TryProgressStore; children: ReactNode }) {
  return <ProgressContext.Provider value={store}>{children}</ProgressContext.Provider>;
}

export function useTryProgressStore(): TryProgressStore {
  const store = useContext(ProgressContext);
  if (!store) throw new Error("the demo and try steps need TryProgressProvider");
  return store;
}

export function useTryProgress<T>(select: (progress: TryProgress) => T): T {
  return useStore(useTryProgressStore(), select);
}
