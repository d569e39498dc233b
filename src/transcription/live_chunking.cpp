// Decoding a long take in pause-delimited pieces while it is recorded, so
// that after the stop only the audio behind the last cut is left to decode.
#include <optional>

#include "base/log.h"
#include "transcription/chunked.h"
#include "transcription/live_modes.h"
#include "transcription/texts.h"

namespace korva::transcription {

namespace {

class LiveChunking final : public LiveMode {
 public:
  explicit LiveChunking(ChunkedTranscription chunked) : chunked_(std::move(chunked)) {}

  void push(std::vector<float> samples) override { chunked_->push_samples(std::move(samples)); }

  LiveOutcome end(std::uint64_t sample_count) override {
    ChunkedTranscription chunked = std::move(*chunked_);
    chunked_.reset();
    const std::size_t decoded_while_recording = chunked.decoded();
    if (!chunked.failure() && chunked.total() != sample_count) {
      log::debug(texts::kLiveTarget, "Live chunks saw {} of the recording's {} samples; transcribing it in batch",
                 chunked.total(), sample_count);
      return LiveOutcome::use_batch();
    }
    auto done = std::move(chunked).finish();
    if (!done) {
      if (done.error().kind == EngineRunError::Kind::Cancelled) return LiveOutcome::failed(done.error());
      log::info(texts::kLiveTarget, "Live chunks failed ({}); transcribing in batch", done.error().text);
      return LiveOutcome::use_batch();
    }
    auto& [transcripts, prepared] = *done;
    if (decoded_while_recording != 0)
      log::info(texts::kLiveTarget, "{} of {} chunks were decoded while recording", decoded_while_recording,
                transcripts.size());
    auto [text, language] = combine_run_results(transcripts);
    return LiveOutcome::transcribed(RawTranscription{std::move(prepared), std::move(text), std::move(language)});
  }

 private:
  // Empty once ended; released unended, its decoded pieces are lost.
  std::optional<ChunkedTranscription> chunked_;
};

}  // namespace

std::unique_ptr<LiveMode> begin_live_chunking(TranscriptionManager& manager, const std::string& model_id,
                                              const engine::LoadedInfo& info, const settings::AppSettings& settings,
                                              const LanguagePlan& plan) {
  log::info(texts::kLiveTarget, "Live long-form chunking started (model '{}')", model_id);
  // Every piece carries the epoch of the take's start, so a cancellation also
  // stops the pieces still to come.
  const std::uint64_t epoch = manager.engine()->cancel_epoch();
  ChunkedTranscription chunked(manager, epoch, ChunkedTranscription::Pending{info, settings, plan}, model_id,
                               settings.vad_backend);
  return std::make_unique<LiveChunking>(std::move(chunked));
}

}  // namespace korva::transcription
