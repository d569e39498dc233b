// The "Models" section and the model table the onboarding shares.
export { ModelsPage } from "./ModelsPageSection";
export * from "./ModelTable";
export { GradingLegend } from "./GradingLegend";
export { modelSwitchStore, type ModelSwitchState, type ModelSwitchStore } from "./switch-store";
