// The texts of the transcription manager that reach callers and the user.
#pragma once

namespace korva::transcription::texts {

// Each text is an inline constexpr pointer to a string literal, so every translation unit that
// includes this header shares one definition and no source file has to define it.
inline constexpr const char* kEngineStopped = "the transcription engine has stopped";
inline constexpr const char* kLoadCancelled = "transcription was cancelled";
// Texts holding {} are format patterns that take exactly one argument when they are formatted.
inline constexpr const char* kModelNotFound = "Model not found: {}";
inline constexpr const char* kModelNotDownloaded = "Model not downloaded";
inline constexpr const char* kFileTranscribing = "The model can't change while a file is transcribing";
inline constexpr const char* kNotLoadedForTranscription = "Model is not loaded for transcription.";
inline constexpr const char* kTranscriptionFailed = "transcribe-cpp transcription failed: {}";
inline constexpr const char* kNoModelLoaded = "no transcription model is loaded";
inline constexpr const char* kEngineThreadFailed = "failed to start the transcription engine thread";
inline constexpr const char* kDevicesUnlistable = "compute devices could not be listed (see the log for why)";
inline constexpr const char* kCpuBackendFailed = "Failed to initialize transcribe.cpp CPU backend: {}";
inline constexpr const char* kDetectorLoadFailed = "Failed to load the language detector: {}";
inline constexpr const char* kNotALanguageDetector = "Model is not a language detector: {}";

// Event types of "model-state-changed".
inline constexpr const char* kLoadingStarted = "loading_started";
// Renaming any of these values changes the event type that listeners of "model-state-changed" must
// compare against.
inline constexpr const char* kLoadingCompleted = "loading_completed";
inline constexpr const char* kLoadingFailed = "loading_failed";
inline constexpr const char* kUnloaded = "unloaded";

// Log targets.
inline constexpr const char* kTarget = "korva_app_lib::managers::transcription";
// The chunked and live targets each extend kTarget by one more "::" segment.
inline constexpr const char* kChunkedTarget = "korva_app_lib::managers::transcription::chunked";
inline constexpr const char* kLiveTarget = "korva_app_lib::managers::transcription::live";
// The language-detection targets form their own tree outside kTarget, and the detector target
// extends kDetectionTarget by one segment.
inline constexpr const char* kDetectionTarget = "korva_app_lib::language_detection";
inline constexpr const char* kDetectorTarget = "korva_app_lib::language_detection::detector";

}  // namespace korva::transcription::texts
