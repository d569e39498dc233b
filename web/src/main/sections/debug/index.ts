export { DebugSettings, PREVIEW_STEPS, type DebugSettingsProps, type OnboardingPreviewStep } from "./DebugSettings";
