/*
 * Adapts a shared transcription manager to the LiveStream interface the dictation uses. Start,
 * closing the feed and the streaming check go straight to the manager's live functions. finish
 * turns the live outcome into an error, a raw transcription, or an empty optional.
 */
#include "dictation/dictation_state.h"
#include "transcription/live.h"

namespace korva::dictation {

namespace {

class ManagerLiveStream final : public LiveStream {
 public:
  explicit ManagerLiveStream(std::shared_ptr<transcription::TranscriptionManager> manager)
      : manager_(std::move(manager)) {}

  void start_stream() override { manager_->start_stream(); }
  void close_stream_feed() override { transcription::close_live_feed(*manager_); }
  // Reads the manager's atomic live flag, so it can be asked from any thread without a lock.
  bool streaming() const override { return manager_->live().live_active.load(); }

  std::expected<std::optional<transcription::RawTranscription>, transcription::TranscribeError> finish(
      std::uint64_t sample_count) override {
    transcription::LiveOutcome outcome = transcription::finish_live_feed(*manager_, sample_count);
    if (const auto* error = outcome.error()) return std::unexpected(transcription::transcription_error(*error));
    if (auto* raw = std::get_if<transcription::RawTranscription>(&outcome.value)) return std::move(*raw);
    // Any outcome that is neither an error nor a raw transcription ends here as "no text", not as
    // a failure.
    return std::nullopt;
  }

 private:
  std::shared_ptr<transcription::TranscriptionManager> manager_;
};

}  // namespace

std::shared_ptr<LiveStream> manager_live_stream(std::shared_ptr<transcription::TranscriptionManager> manager) {
  return std::make_shared<ManagerLiveStream>(std::move(manager));
}

}  // namespace korva::dictation
