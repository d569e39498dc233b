// The onboarding screens of the main window and their progress store.
export {
  ONBOARDING_STEPS,
  clearOnboardingProgress,
  onboardingStore,
  useOnboarding,
  type OnboardingProgress,
  type OnboardingStep,
} from "./progress";
export { OnboardingShell, ScreenHeader, ScreenMain, FrameButton, type StepProgress } from "./frame";
export { OnboardingFlow } from "./OnboardingFlow";
export { flowNavigation, type FlowNavigation } from "./navigation";
export { PermissionsScreen, PermissionsStep } from "./PermissionsStep";
export { usePermissions, type PermissionsCheck } from "./permissions";
export { WelcomeStep } from "./WelcomeStep";
export { ModelStep } from "./ModelStep";
export { useLanguageModelChoices, type ModelChoices, type ModelRow, type PickRole } from "./model-choices";
export { ModelMigrationScreen, retiredPairs, type RetiredPair } from "./ModelMigrationScreen";
export { ReplaceModelScreen } from "./ReplaceModelScreen";
