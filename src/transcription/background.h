// The transcription of one background job's recording (which may last hours),
// one chunk at a time: the audio is fed 60 s at a time to the pause cutter,
// which hands out chunks of at most 40 s cut at pauses; each chunk is one
// engine run with the run prepared once for the whole recording. Between
// steps the job gives way to dictation, stops when it is cancelled, and
// reports its percentage; a chunk whose run a dictation's cancellation
// interrupted is run again. Each chunk's text is cleaned on its own, and the
// chunks that keep any text become paragraphs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "base/clock.h"
#include "transcription/job_host.h"
#include "transcription/manager.h"

namespace korva::transcription {

// Audio fed to the pause cutter per step: 60 s.
inline constexpr std::size_t kBackgroundSliceSamples = 960000;
// A chunk cancelled by somebody else's cancellation runs at most this many more times.
inline constexpr int kCancelledChunkRetries = 2;
// How often a waiting job looks again whether the dictation is idle.
inline constexpr std::chrono::milliseconds kDictationPoll{200};
inline constexpr const char* kParagraphSeparator = "\n\n";

// The progress of one job and its way of giving way to dictation.
struct JobProgress {
  JobHost& host;
  Clock& clock;
  const std::atomic<bool>& cancel_requested;
  std::int64_t entry_id = 0;
  std::uint8_t percent = 0;  // share of the audio done, as last computed

  // True to go on, false once the job is cancelled. While the tray shows a
  // dictation recording or transcribing it sleeps 200 ms and looks again;
  // without a tray it never waits.
  bool wait_for_dictation_idle();
};

// The language every transcript reports, when they all report the same one.
std::optional<std::string> common_chunk_language(std::span<const engine::Transcript> transcripts);

// The text of `samples` (16 kHz mono) with its language and source; none when
// the job was cancelled; the error of the model preparation or of a chunk
// (a third cancellation of one chunk is the typed Cancelled).
std::expected<std::optional<TranscriptionResult>, TranscribeError> transcribe_in_background(
    TranscriptionManager& manager, std::span<const float> samples, JobProgress& progress);

}  // namespace korva::transcription
