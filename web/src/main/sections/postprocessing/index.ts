// The "Post Process" section and the provider block the product home shows.
export { PostProcessingSettings } from "./PostProcessingSection";
export { PostProcessingSettingsApi, PostProcessingSettingsPrompts } from "./PostProcessingSettings";
