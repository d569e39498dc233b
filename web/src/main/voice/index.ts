// The voice settings of the product home and the loader the first-run
// welcome shares.
export { DownloadProgress, VoiceGroup } from "./VoiceGroup";
export { useVoiceOverview, VOICE_RELOAD_EVENTS, type VoiceData } from "./useVoiceOverview";
