// The Silero detector's side of the speech engine binding.
#include <fmt/format.h>

#include "audio/vad_silero.h"
#include "engine/binding/binding.h"
#include "engine/binding/langid_vad.h"

namespace korva::audio {
namespace {

// Owns the engine session and turns its error objects into display text, because SileroStream
// reports errors as strings.
class EngineSileroStream final : public SileroStream {
 public:
  explicit EngineSileroStream(engine::EngineVadSession session) : session_(std::move(session)) {}

  std::expected<std::vector<float>, std::string> feed(std::span<const float> samples) override {
    auto probs = session_.feed(samples);
    if (!probs) return std::unexpected(probs.error().display());
    return std::move(*probs);
  }
  void reset() override { session_.reset(); }

 private:
  engine::EngineVadSession session_;
};

AudioError creation_failure(const std::string& text) {
  return AudioError::make(fmt::format("Failed to create SileroVad: {}", text));
}

}  // namespace

std::expected<std::unique_ptr<BaseVad>, AudioError> open_silero_vad(
    const std::filesystem::path& model_path) {
  // The CPU backend is readied before any model load. Its failure text is wrapped twice: first as
  // a CPU backend failure, then as a SileroVad creation failure.
  if (auto ready = engine::ensure_cpu_backend(); !ready) {
    return std::unexpected(creation_failure(cpu_backend_failure_text(ready.error())));
  }

  engine::ModelLoadOptions options;  // automatic device choice
  // The model is loaded on the CPU backend readied above.
  options.backend = engine::ComputeBackend::Cpu;
  auto model = engine::load_engine_model(model_path.string(), options);
  if (!model) {
    return std::unexpected(
        creation_failure(fmt::format("Failed to load VAD model: {}", model.error().display())));
  }

  // Opening reads the model's VAD information, then creates the session; the
  // binding names the failed step in the error ("vad info" or "vad session init").
  auto session = engine::EngineVadSession::open(*model);
  if (!session) {
    // rfind at position 0 only tests for a prefix. A message starting with "vad info" means the
    // model lacks VAD information; any other message counts as a failed session creation.
    const bool info_failed = session.error().message.rfind("vad info", 0) == 0;
    const std::string cause = session.error().display();
    return std::unexpected(creation_failure(info_failed
                                                ? fmt::format("Model does not support VAD: {}", cause)
                                                : fmt::format("Failed to create VAD session: {}", cause)));
  }
  const std::int32_t rate = session->sample_rate();
  const std::int32_t frame_size = session->frame_size();
  // Only 16000 Hz models with a positive frame size are accepted. Checking the signed value before
  // the cast keeps a negative size from becoming a huge size_t.
  if (rate != 16000 || frame_size <= 0) {
    return std::unexpected(creation_failure(
        fmt::format("unsupported VAD model: {} Hz, {} samples per frame", rate, frame_size)));
  }
  // The session moves into the stream, and the stream moves into the detector, which then owns
  // both.
  return std::make_unique<SileroVad>(std::make_unique<EngineSileroStream>(std::move(*session)),
                                     static_cast<std::size_t>(frame_size));
}

}  // namespace korva::audio
