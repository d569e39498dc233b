// The texts and log targets of the background transcription jobs.
#pragma once

namespace korva::transcription::job_texts {

// Log targets: the queue (and the file import), and the chunked transcription of one job.
inline constexpr const char* kJobsTarget = "korva_app_lib::managers::transcription_jobs";
// kJobsTarget is used for queue events and file imports. Strings with {} are format strings, and
// each {} is filled in order by fmt::format or the log call.
inline constexpr const char* kJobTarget = "korva_app_lib::managers::transcription::job";

inline constexpr const char* kEmitFailed = "Failed to emit transcription job event: {}";
inline constexpr const char* kCrashed = "Transcription crashed: {}";
// Fills kCrashed's placeholder when the job body throws a value that is not a std::exception.
inline constexpr const char* kUnknownPanic = "unknown panic";
// Takes the entry id, then the failure text. It is logged as a warning only when a job fails
// without a cancel.
inline constexpr const char* kJobFailed = "Transcription of history entry {} failed: {}";
// Passed as the reason for the transcription manager's immediate unload after the last job ends.
inline constexpr const char* kUnloadReason = "background transcription";
// Joined to the exception's text with ": " when spawning the jobs thread throws.
inline constexpr const char* kThreadFailed = "Failed to start the transcription job thread";

inline constexpr const char* kEntryNotFound = "History entry {} not found";
inline constexpr const char* kLoadAudioFailed = "Failed to load audio: {}";
inline constexpr const char* kNoSamples = "Recording has no audio samples";
inline constexpr const char* kNoSpeech = "Recording contains no speech";
inline constexpr const char* kInvalidFileName = "Invalid file path";

// Returned by the file import when decoding gives no samples.
inline constexpr const char* kFileHasNoAudio = "The file has no audio";
inline constexpr const char* kReadFileFailed = "Failed to read the file: {}";
// Takes the path, then the system error message. It is not used when the file was already absent.
inline constexpr const char* kRemoveFailed = "Failed to remove {}: {}";
inline constexpr const char* kQueuedFile = "Queued file transcription for history entry {}";

inline constexpr const char* kChunkRetry = "A background chunk was cancelled; trying it again";

}  // namespace korva::transcription::job_texts
