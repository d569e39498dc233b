/*
 * Adapts the audio library's detectors to the manager's speech-gate and piece-cutter ports. A
 * BaseVadOpener binds a resource resolver to open_base_vad. Both factories take such an opener and
 * build an adapter for each backend they are given. Opening errors are turned into their
 * display-chain strings.
 */
#include "transcription/audio_adapters.h"

#include "audio/chunking.h"

namespace korva::transcription {

namespace {

class PauseCutter final : public PieceCutter {
 public:
  // The chunker gets a callable rather than a detector, so the opener and backend are copied into
  // it and the detector is opened only when the chunker calls it.
  PauseCutter(BaseVadOpener open, settings::VadBackend backend)
      : chunker_([open = std::move(open), backend] { return open(backend); }) {}
  std::vector<std::vector<float>> push(std::vector<float> samples) override { return chunker_.push(samples); }
  std::vector<std::vector<float>> finish() override { return chunker_.finish(); }

 private:
  audio::PauseChunker chunker_;
};

class SmoothedGate final : public SpeechGate {
 public:
  explicit SmoothedGate(std::unique_ptr<audio::BaseVad> base) : vad_(std::move(base)) {}
  std::size_t frame_size() const override { return vad_.frame_size(); }
  std::expected<std::vector<float>, std::string> push_frame(std::span<const float> frame) override {
    auto r = vad_.push_frame(frame);
    if (!r) return std::unexpected(r.error().display_chain());
    // A push with nothing ready gives an empty vector, so callers handle one type; a ready result
    // is copied into a new vector.
    if (!*r) return std::vector<float>{};
    return std::vector<float>((*r)->begin(), (*r)->end());
  }

 private:
  audio::SmoothedVad vad_;
};

}  // namespace

BaseVadOpener base_vad_opener(audio::ResourceResolver resolve) {
  return [resolve = std::move(resolve)](settings::VadBackend backend) { return audio::open_base_vad(backend, resolve); };
}

PieceCutterFactory pause_cutter_factory(BaseVadOpener open) {
  return [open = std::move(open)](settings::VadBackend backend) -> std::unique_ptr<PieceCutter> {
    return std::make_unique<PauseCutter>(open, backend);
  };
}

SpeechGateFactory speech_gate_factory(BaseVadOpener open) {
  return [open = std::move(open)](
             settings::VadBackend backend) -> std::expected<std::unique_ptr<SpeechGate>, std::string> {
    // Unlike the cutter, the gate opens its detector at creation, so a failed open is this
    // factory's error.
    auto base = open(backend);
    if (!base) return std::unexpected(base.error().display_chain());
    return std::make_unique<SmoothedGate>(std::move(*base));
  };
}

}  // namespace korva::transcription
