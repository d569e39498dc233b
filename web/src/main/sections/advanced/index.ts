export { AdvancedSettings } from "./AdvancedSettings";
