// Speech language identification: up to a window of speech picked by the
// voice-activity gate, scored by the in-process language detector against the
// labels of the person's spoken languages.
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.h"
#include "transcription/manager.h"
#include "transcription/manager_state.h"
#include "transcription/texts.h"

namespace korva::transcription {

namespace {

// This is 0.5 s of audio at the 16000 samples per second that the durations below assume.
constexpr std::size_t kMinSpeechSamples = 8000;

// Every sample in one piece: no cuts at all.
class WholeCutter final : public PieceCutter {
 public:
  // Every call only buffers and yields no piece, so callers receive all the audio from finish as
  // one piece. With no audio there is no piece at all.
  std::vector<std::vector<float>> push(std::vector<float> samples) override {
    buffer_.insert(buffer_.end(), samples.begin(), samples.end());
    return {};
  }
  std::vector<std::vector<float>> finish() override {
    if (buffer_.empty()) return {};
    return {std::move(buffer_)};
  }

 private:
  std::vector<float> buffer_;
};

}  // namespace

// A dependency factory may be absent or may return null for a backend; either way the whole-audio
// cutter is used.
std::unique_ptr<PieceCutter> TranscriptionManager::piece_cutter(settings::VadBackend backend) const {
  if (state_->deps.piece_cutter)
    if (auto c = state_->deps.piece_cutter(backend)) return c;
  return std::make_unique<WholeCutter>();
}

bool TranscriptionManager::language_detector_loaded() const {
  std::lock_guard lock(state_->language_detector.mu);
  return state_->language_detector.detector != nullptr;
}

// The fallback is the first preferred language unless the plan has none or defers to the model, in
// which case it is nullopt. Every early exit and failure returns that fallback, so only a mapped
// top candidate yields Detected.
std::pair<std::optional<std::string>, LanguageSource> TranscriptionManager::identify_speech_language(
    const settings::AppSettings& settings, const LanguagePlan& plan, std::span<const float> audio) {
  std::pair<std::optional<std::string>, LanguageSource> fallback{std::nullopt, LanguageSource::Fallback};
  std::string described = "using the model's own detection";
  if (!plan.languages.empty() && !plan.model_fallback) {
    fallback.first = plan.languages.front();
    described = fmt::format("transcribing as {}, the first preferred language", plan.languages.front());
  }
  auto& models = *state_->deps.models;
  // Checking for the detector first avoids running the voice-activity gate for nothing.
  if (!models.language_detector_path()) {
    log::info(texts::kDetectionTarget, "Language detection: the detector isn't downloaded; {}", described);
    return fallback;
  }

  // Collect speech up to the window.
  std::size_t window = settings.language_detection_window_samples();
  std::vector<float> speech;
  speech.reserve(std::min(window, audio.size()));
  auto collect = [&]() -> std::expected<void, std::string> {
    if (!state_->deps.speech_gate) return std::unexpected(std::string("no voice-activity detector"));
    auto gate = state_->deps.speech_gate(settings.vad_backend);
    if (!gate) return std::unexpected(gate.error());
    std::size_t f = (*gate)->frame_size();
    // A zero frame size would stop the loop from ever advancing.
    if (f == 0) return std::unexpected(std::string("VAD frame size must be non-zero"));
    // Only whole frames are fed: with 1000 samples and 512-sample frames, the tail of 488 samples
    // is never gated. The loop stops once enough speech has been gathered.
    for (std::size_t at = 0; at + f <= audio.size() && speech.size() < window; at += f) {
      auto kept = (*gate)->push_frame(audio.subspan(at, f));
      if (!kept) return std::unexpected(kept.error());
      speech.insert(speech.end(), kept->begin(), kept->end());
    }
    return {};
  };
  if (auto r = collect(); !r) {
    log::warn(texts::kTarget, "Language detection: VAD failed: {}", r.error());
    // Partly gated speech is dropped after a failure. The remaining check then falls under the
    // minimum and returns the fallback.
    speech.clear();
  }
  // The last frame can overshoot the window, for example 47900 + 512 against 48000, so the speech
  // is cut back to exactly the window.
  if (speech.size() > window) speech.resize(window);
  double secs = static_cast<double>(speech.size()) / 16000.0;
  if (speech.size() < kMinSpeechSamples) {
    log::info(texts::kDetectionTarget, "Language detection: skipped, {:.2f} s of speech is under the 0.5 s minimum; {}",
              secs, described);
    return fallback;
  }
  auto path = models.language_detector_path();
  if (!path) {
    log::info(texts::kDetectionTarget, "Language detection: the detector isn't downloaded; {}", described);
    return fallback;
  }

  auto& slot = state_->language_detector;
  std::expected<LanguageIdentification, std::string> result;
  std::chrono::milliseconds took{0};
  {
    // The lock covers both loading and inference, so concurrent calls share one detector and
    // cannot swap it out while it is in use.
    std::unique_lock lock(slot.mu);
    // A detector loaded from another path is discarded, so a changed model file is picked up on
    // the next call.
    if (slot.detector && slot.path != *path) {
      slot.detector.reset();
      slot.path.clear();
    }
    if (!slot.detector) {
      auto started = clock().now();
      if (!state_->deps.detector_loader) {
        result = std::unexpected(fmt::format(fmt::runtime(texts::kDetectorLoadFailed), "no loader"));
      } else if (auto loaded = state_->deps.detector_loader(*path)) {
        slot.detector = std::move(*loaded);
        slot.path = *path;
        log::info(texts::kDetectorTarget, "Loaded the language detector {} in {} ms", path->string(),
                  std::chrono::duration_cast<std::chrono::milliseconds>(clock().now() - started).count());
      } else {
        result = std::unexpected(loaded.error());
      }
    }
    if (slot.detector) {
      auto started = clock().now();
      result = slot.detector->identify(speech, plan.labels);
      took = std::chrono::duration_cast<std::chrono::milliseconds>(clock().now() - started);
    }
  }
  // An unload that found the slot busy left this for us.
  if (slot.unload_requested) unload_detector();

  if (!result) {
    log::warn(texts::kDetectionTarget, "Language detection failed: {}; {}", result.error(), described);
    return fallback;
  }
  std::optional<std::string> detected;
  const auto& c = result->candidates;
  // Only the top candidate counts. A NaN or infinite score is ignored, and its label is matched
  // against plan.labels by position to recover the language of the same index.
  if (!c.empty() && std::isfinite(c.front().probability)) {
    for (std::size_t i = 0; i < plan.labels.size() && i < plan.languages.size(); ++i)
      if (plan.labels[i] == c.front().label) {
        detected = plan.languages[i];
        break;
      }
  }
  std::vector<std::string> shown;
  for (const auto& x : c) shown.push_back(fmt::format("{} {:.1f}%", x.label, x.probability * 100.0f));
  // This affects only the log. With 0.5 against 0.35 the threshold is 0.525, so the result is
  // marked uncertain; with 0.6 against 0.3 it is not.
  bool uncertain = c.size() >= 2 && c[0].probability < 1.5f * c[1].probability;
  log::info(texts::kDetectionTarget, "Language detection: {} ({}; {:.2f} s of speech, allowed mass {:.1f}%{}, {} ms)",
            detected.value_or("none"), fmt::join(shown, ", "), secs, result->allowed_mass * 100.0f,
            uncertain ? ", uncertain" : "", took.count());
  if (detected) return {detected, LanguageSource::Detected};
  log::warn(texts::kDetectionTarget, "Language detection returned no usable language; {}", described);
  return fallback;
}

}  // namespace korva::transcription
