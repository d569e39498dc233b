// The demo, try and done steps of the guided onboarding.
export { DemoStep } from "./DemoStep";
export { TryProgressProvider, type TryProgress, type TryProgressStore } from "./progress";
export type { OsType } from "./os";
export { TryStep, type TryStage } from "./TryStep";
export { useTryLessons } from "./useTryLessons";
