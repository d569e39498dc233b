/*
 * Splits a long take into pieces with a PieceCutter and decodes each piece the moment the cutter
 * hands it out, through run_once under one epoch and model id. The transcripts are kept in piece
 * order. The run options come from run_: when it is Pending, the run is prepared once from the
 * first decoded piece and then reused for every later piece. The first failed piece is stored,
 * after which pushes and finish decode nothing more and finish returns that failure.
 */
#include "transcription/chunked.h"

#include <algorithm>

#include "base/log.h"
#include "transcription/texts.h"

namespace korva::transcription {

ChunkedTranscription::ChunkedTranscription(TranscriptionManager manager, std::uint64_t epoch, Run run,
                                           std::string model_id, settings::VadBackend vad_backend)
    : manager_(std::move(manager)), epoch_(epoch), run_(std::move(run)), model_id_(std::move(model_id)) {
  cutter_ = manager_.piece_cutter(vad_backend);
}

void ChunkedTranscription::push_samples(std::vector<float> samples) {
  if (error_) return;
  total_ += samples.size();
  decode(cutter_->push(std::move(samples)));
}

PreparedRun& ChunkedTranscription::resolve(std::span<const float> audio) {
  // Only the first call prepares the run; after that run_ holds a PreparedRun, so every piece
  // shares the options chosen from the first one.
  if (auto* pending = std::get_if<Pending>(&run_)) {
    PreparedRun prepared = manager_.prepare_run(pending->info, pending->settings, pending->plan, audio);
    run_ = std::move(prepared);
  }
  return std::get<PreparedRun>(run_);
}

void ChunkedTranscription::decode(std::vector<std::vector<float>> pieces) {
  for (auto& piece : pieces) {
    if (error_) return;
    // The options are copied out before the piece is moved into run_once, because resolve reads
    // the piece as audio.
    engine::RunOptions options = resolve(piece).options;
    // At 16 kHz, 48000 samples give 3.0 s.
    double secs = static_cast<double>(piece.size()) / 16000.0;
    auto started = manager_.clock().now();
    auto r = manager_.run_once(epoch_, std::move(piece), options, model_id_);
    if (!r) {
      log::info(texts::kChunkedTarget, "Chunk decoding stopped: {}", r.error().kind == EngineRunError::Kind::Cancelled ? std::string(texts::kLoadCancelled) : r.error().text);
      error_ = r.error();
      return;
    }
    results_.push_back(std::move(*r));
    // The floor of 1e-6 s keeps the real-time factor finite when the clock shows no time passing.
    double elapsed = std::max(1e-6, std::chrono::duration<double>(manager_.clock().now() - started).count());
    log::info(texts::kChunkedTarget, "Decoded long-form chunk {} ({:.1f}s of audio) in {:.2f}s ({}x real time)",
              results_.size(), secs, elapsed, secs / elapsed);
  }
}

std::expected<std::pair<std::vector<engine::Transcript>, PreparedRun>, EngineRunError>
ChunkedTranscription::finish() && {
  if (!error_) decode(cutter_->finish());
  if (error_) return std::unexpected(*error_);
  if (results_.size() >= 2)
    log::info(texts::kChunkedTarget, "Decoded {:.1f}s of audio in {} chunks", static_cast<double>(total_) / 16000.0,
              results_.size());
  // When no piece was decoded, the Pending run is prepared here from empty audio.
  PreparedRun run = resolve({});
  return std::pair{std::move(results_), std::move(run)};
}

}  // namespace korva::transcription
