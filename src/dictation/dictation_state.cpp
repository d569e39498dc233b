/*
 * Keeps the speak-take slot behind one mutex, makes the managed DictationState on first use, and
 * gives LiveStream a default finish with no live result.
 */
#include "dictation/dictation_state.h"

namespace korva::dictation {

void DictationState::set_speak_take(std::optional<SpeakTake> take) {
  std::lock_guard lock(mu_);
  speak_ = std::move(take);
}

std::optional<SpeakTake> DictationState::speak_take() const {
  std::lock_guard lock(mu_);
  return speak_;
}

std::optional<SpeakTake> DictationState::take_speak_take() {
  std::lock_guard lock(mu_);
  // Reading and emptying under one lock hands the slot out once; a second call returns nothing.
  return std::exchange(speak_, std::nullopt);
}

std::expected<std::optional<transcription::RawTranscription>, transcription::TranscribeError> LiveStream::finish(
    std::uint64_t) {
  // None, so the take is transcribed whole.
  return std::nullopt;
}

std::shared_ptr<DictationState> dictation_state(const shell::App& app) {
  if (auto state = app.try_state<DictationState>()) return state;
  if (app.state_released()) return std::make_shared<DictationState>();
  // A racing first use may have put one in place meanwhile: the first stays.
  app.manage(std::make_shared<DictationState>());
  return app.try_state<DictationState>();
}

}  // namespace korva::dictation
