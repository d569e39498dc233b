// The guided flow's moves over its listed steps. Every move is a `set` of the
// progress store, so the step on screen is always the stored one.
import { onboardingStore, type OnboardingStep, type OnboardingStore } from "./progress";

export interface FlowNavigation {
  steps: OnboardingStep[];
  go: (step: OnboardingStep) => void;
  next: () => void;
  plainNext: () => void;
  back: () => void;
  edit: (step: OnboardingStep) => void;
  finish: () => void;
}

/** The moves of the flow over the listed steps; every move is a `set` of the progress store. */
export function flowNavigation(
  steps: OnboardingStep[],
  onComplete: () => void,
  store: OnboardingStore = onboardingStore,
): FlowNavigation {
  const state = () => store.getState();
  const current = () => (steps.includes(state().step) ? state().step : steps[0]);
  const go = (step: OnboardingStep) => {
    if (step === state().returnTo) state().set({ step, returnTo: null });
    else state().set({ step });
  };
  const plainNext = () => {
    const index = steps.indexOf(current());
    if (index + 1 < steps.length) go(steps[index + 1]);
    else onComplete();
  };
  return {
    steps,
    go,
    plainNext,
    next: () => {
      const returnTo = state().returnTo;
      if (returnTo) go(returnTo);
      else plainNext();
    },
    back: () => {
      const index = steps.indexOf(current());
      if (index > 0) go(steps[index - 1]);
    },
    edit: (step) => state().set({ step, returnTo: "done" }),
    finish: onComplete,
  };
}

