/*
 * Runs one background job. transcribe_in_background prepares the run once, feeds the recording in
 * slices to the backend's piece cutter, and runs each chunk the cutter returns through
 * transcribe_chunk. Before each slice and each chunk attempt, wait_for_dictation_idle blocks while
 * dictation is busy and reports cancellation. A cancelled job therefore ends with an empty result
 * rather than an error. Chunk texts are cleaned separately, blank ones are dropped, and the
 * language reported is the one on which all chunks agree.
 */
#include "transcription/background.h"

#include <algorithm>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "transcription/cleanup.h"
#include "transcription/job_texts.h"

namespace korva::transcription {

namespace {

using job_texts::kJobTarget;

// A relaxed load is enough because the flag only decides whether to stop and guards no other data.
bool cancelled(const JobProgress& progress) { return progress.cancel_requested.load(std::memory_order_relaxed); }

// One chunk, run again after a wait when somebody else's cancellation
// interrupted it. Absent when the job was cancelled during a wait.
std::expected<std::optional<engine::Transcript>, TranscribeError> transcribe_chunk(
    TranscriptionManager& manager, const TranscriptionManager::Prepared& prepared, std::span<const float> chunk,
    JobProgress& progress) {
  // Only Cancelled failures count as retries, and any other error returns at once. With
  // kCancelledChunkRetries at 2, a chunk cancelled three times returns the third Cancelled as its
  // error.
  for (int retries = 0;;) {
    if (!progress.wait_for_dictation_idle()) return std::nullopt;
    // Read for every attempt: a run sent after a cancellation carries the new
    // epoch and is not refused.
    std::uint64_t epoch = manager.engine()->cancel_epoch();
    // The chunk span is copied into an owned vector for each attempt.
    auto run = manager.run_once(epoch, std::vector<float>(chunk.begin(), chunk.end()), prepared.run.options,
                                prepared.model_id);
    if (run) return std::move(*run);
    if (run.error().kind == EngineRunError::Kind::Cancelled && retries < kCancelledChunkRetries) {
      ++retries;
      log::warn(kJobTarget, "{}", job_texts::kChunkRetry);
      continue;
    }
    return std::unexpected(transcription_error(run.error()));
  }
}

}  // namespace

bool JobProgress::wait_for_dictation_idle() {
  // Checked before the first query, so an already cancelled job never polls the dictation state.
  if (cancelled(*this)) return false;
  for (;;) {
    auto activity = host.dictation_activity();
    // No activity at all is treated like Idle.
    if (!activity || *activity == DictationActivity::Idle) return true;
    clock.sleep_for(kDictationPoll);
    if (cancelled(*this)) return false;
  }
}

std::optional<std::string> common_chunk_language(std::span<const engine::Transcript> transcripts) {
  if (transcripts.empty() || !transcripts.front().language) return std::nullopt;
  const std::string& first = *transcripts.front().language;
  for (const auto& t : transcripts)
    if (t.language != first) return std::nullopt;
  return first;
}

std::expected<std::optional<TranscriptionResult>, TranscribeError> transcribe_in_background(
    TranscriptionManager& manager, std::span<const float> samples, JobProgress& progress) {
  // Taken before loading and preparation, so the logged time includes them.
  const SteadyTime started = manager.clock().now();
  const std::size_t n = samples.size();
  manager.touch();
  // A selected model that is not loaded starts loading now; its failure is
  // this job's to report, not a notice of its own.
  manager.start_model_load(false);
  auto prepared = manager.prepare_transcription(samples);
  if (!prepared) return std::unexpected(prepared.error());

  // The cutter is chosen by the voice-activity backend in the prepared settings.
  auto cutter = manager.piece_cutter(prepared->settings.vad_backend);
  std::vector<engine::Transcript> transcripts;
  std::size_t fed = 0;
  std::size_t done = 0;
  std::uint8_t last_percent = 0;  // the jobs thread has sent 0 already

  // Feeds slices while audio remains, then calls finish once to flush the cutter's tail. For
  // example, 2,000,000 samples take slices of 960000, 960000 and 80000, then finish: four steps.
  for (bool finished = false; !finished;) {
    if (!progress.wait_for_dictation_idle()) return std::nullopt;
    std::vector<std::vector<float>> chunks;
    if (fed < n) {
      std::size_t m = std::min(n - fed, kBackgroundSliceSamples);
      chunks = cutter->push(std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(fed),
                                               samples.begin() + static_cast<std::ptrdiff_t>(fed + m)));
      fed += m;
    } else {
      chunks = cutter->finish();
      finished = true;
    }
    for (const auto& chunk : chunks) {
      auto transcript = transcribe_chunk(manager, *prepared, chunk, progress);
      if (!transcript) return std::unexpected(transcript.error());
      if (!*transcript) return std::nullopt;
      transcripts.push_back(std::move(**transcript));
      done += chunk.size();
      // A cancelled job sends nothing more; its next wait ends it.
      if (cancelled(progress)) continue;
      // Computed in 64 bits and clamped at 100; for example, 480000 done of 960000 gives 50.
      auto percent = static_cast<std::uint8_t>(std::min<std::uint64_t>(std::uint64_t{done} * 100 / n, 100));
      progress.percent = percent;
      // Only a changed percentage is emitted, so chunks adding less than one percent send no
      // event.
      if (percent != last_percent) {
        emit_transcription_job(progress.host, progress.entry_id, TranscriptionJobStatus::running(percent));
        last_percent = percent;
      }
    }
  }
  log::debug(kJobTarget, "Transcribed {} chunks in the background", transcripts.size());

  // The engine language is the chunks' common language, or none when they disagree.
  RawTranscription raw{prepared->run, {}, common_chunk_language(transcripts)};
  auto language = reported_language(raw, raw.engine_language);
  const std::shared_ptr<const CleanupRules> rules = manager.cleanup_rules(prepared->settings);
  // When the run carries a vocabulary, the custom-word step of cleanup is skipped.
  const bool skip_custom_words = !prepared->run.options.vocabulary.empty();
  std::vector<std::string> paragraphs;
  for (auto& t : transcripts) {
    // Each chunk's own reported language is the evidence, so chunks in different languages are
    // each cleaned by their own.
    auto evidence = resolve_result_language(raw, prepared->settings.selected_language, t.language);
    std::string text =
        finish_transcript(*rules, std::move(t.text), skip_custom_words, evidence, prepared->run.model_languages);
    // Texts that trim to empty are dropped, so silent chunks add neither paragraphs nor
    // separators.
    if (!text::trim(text).empty()) paragraphs.push_back(std::move(text));
  }

  // Elapsed time is clamped at zero, and the speed is 0 when no time passed. At 16000 samples per
  // second, 960000 samples are 60 s of audio, and taking 20 s logs 3.0x.
  double elapsed = std::max(0.0, std::chrono::duration<double>(manager.clock().now() - started).count());
  double audio_secs = static_cast<double>(n) / 16000.0;
  double speed = elapsed > 0 ? audio_secs / elapsed : 0.0;
  log::info(kJobTarget, "Background transcription of {:.1f}s of audio in {} paragraphs took {:.1f}s ({:.1f}x real time)",
            audio_secs, paragraphs.size(), elapsed, speed);

  std::string text;
  for (const auto& p : paragraphs) {
    // The separator goes only between paragraphs; with no paragraphs the result is still returned,
    // with empty text.
    if (!text.empty()) text += kParagraphSeparator;
    text += p;
  }
  return TranscriptionResult{std::move(text), language};
}

}  // namespace korva::transcription
