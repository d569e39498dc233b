/*
 * Adapts the engine's language-identification session to the LoadedLanguageDetector interface. The
 * loader returns a function that takes a model path, prepares the CPU back end, loads the model on
 * the CPU, opens a language-id session on it and wraps both. A failure at any step becomes a
 * formatted text message. identify runs the session, limited to the allowed labels, and copies its
 * candidates and allowed mass.
 */
#include "transcription/engine_language_detector.h"

#include <fmt/format.h>

#include "engine/binding/binding.h"
#include "engine/binding/langid_vad.h"
#include "transcription/texts.h"

namespace korva::transcription {

namespace {

class EngineDetector final : public LoadedLanguageDetector {
 public:
  EngineDetector(engine::EngineModel model, engine::LangidSession session)
      : model_(std::move(model)), session_(std::move(session)) {}
  std::expected<LanguageIdentification, std::string> identify(std::span<const float> samples,
                                                              const std::vector<std::string>& allowed) override {
    auto r = engine::langid_run(model_, session_, samples, allowed);
    // Engine errors are reduced to their display text.
    if (!r) return std::unexpected(r.error().display());
    LanguageIdentification out;
    for (auto& c : r->candidates) out.candidates.push_back({std::move(c.label), c.p});
    // The session's result_value is reported as the probability mass of the allowed languages.
    out.allowed_mass = r->result_value;
    return out;
  }

 private:
  // Declared before session_, so the model is destroyed after the session built on it.
  engine::EngineModel model_;
  engine::LangidSession session_;
};

}  // namespace

LanguageDetectorLoader engine_language_detector_loader() {
  return [](const std::filesystem::path& path)
             -> std::expected<std::unique_ptr<LoadedLanguageDetector>, std::string> {
    // The CPU back end must be ready before loading, because the model is always loaded with
    // ComputeBackend::Cpu.
    if (auto cpu = engine::ensure_cpu_backend(); !cpu)
      return std::unexpected(fmt::format(fmt::runtime(texts::kCpuBackendFailed), cpu.error()));
    auto model = engine::load_engine_model(path.string(),
                                           engine::ModelLoadOptions{std::nullopt, engine::ComputeBackend::Cpu});
    if (!model) return std::unexpected(fmt::format(fmt::runtime(texts::kDetectorLoadFailed), model.error().display()));
    auto session = engine::langid_session_init(*model);
    // A model that loads but can't open a language-id session is reported as not a language
    // detector.
    if (!session)
      return std::unexpected(fmt::format(fmt::runtime(texts::kNotALanguageDetector), session.error().display()));
    return std::make_unique<EngineDetector>(std::move(*model), std::move(*session));
  };
}

}  // namespace korva::transcription
