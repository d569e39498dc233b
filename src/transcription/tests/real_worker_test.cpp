// The manager over the real engine thread and worker process with a stand-in
// tones model: a batch run returns the engine's exact text.
#include <gtest/gtest.h>

#include "engine/tests/standin_support.h"
#include "manager_fakes.h"
#include "transcription/engine_language_detector.h"
#include "transcription/supervisor_engine.h"

#ifndef KORVA_BIN
#error "KORVA_BIN must name the korva executable"
#endif

namespace korva::transcription {
namespace {

// A ModelSource whose get_model_path ignores the id and returns the path given at construction;
// catalog lookups and capability updates go to the inner FakeModels.
class PathModels final : public ModelSource {
 public:
  // Registers "tones" in the inner catalog so that get_model_info("tones") has an entry.
  explicit PathModels(std::string path) : path_(std::move(path)) { inner.add("tones", "Tones", {}); }
  std::optional<catalog::ModelInfo> get_model_info(const std::string& id) override { return inner.get_model_info(id); }
  std::expected<std::filesystem::path, std::string> get_model_path(const std::string&) override { return path_; }
  void apply_engine_capabilities(const std::string& id, bool a, bool b, bool c,
                                 const std::vector<std::string>& l) override {
    inner.apply_engine_capabilities(id, a, b, c, l);
  }
  // No language detector: no labels and no detector path.
  std::vector<std::string> detector_labels() override { return {}; }
  std::optional<std::filesystem::path> language_detector_path() override { return std::nullopt; }
  std::optional<std::string> models_folder_problem() override { return std::nullopt; }
  testing::FakeModels inner;

 private:
  std::filesystem::path path_;
};

// Runs the real worker executable through load, transcribe and unload, checking the events the
// host records along the way.
TEST(RealWorker, BatchRunReturnsTheTonesText) {
  auto env = std::make_shared<engine::WorkerEnvironment>();
  env->program = KORVA_BIN;
  auto host = std::make_shared<testing::FakeHost>();
  host->set([](auto& s) {
    s.selected_model = "tones";
    // With a Never timeout, no timed unload can fire between the load and the transcription.
    s.model_unload_timeout = settings::ModelUnloadTimeout::Never;
  });
  ManagerDeps deps;
  deps.host = host;
  deps.models = std::make_shared<PathModels>(engine::testing::tones_model_path());
  // The supervisor factory starts workers from env, whose program is the KORVA_BIN executable.
  deps.engine_factory = supervisor_engine_factory(env);
  TranscriptionManager m(std::move(deps));
  auto loaded = m.load_model("tones");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(host->event_types(), (std::vector<std::string>{"loading_started", "loading_completed"}));
  ASSERT_TRUE(m.loaded_model_info());
  auto r = m.transcribe(engine::testing::alpha_beta_gamma(), std::chrono::steady_clock::now());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->text, "alpha beta gamma");
  m.unload_model();
  EXPECT_FALSE(m.loaded_model_info());
  // The unload must be the latest event the host saw.
  EXPECT_EQ(host->event_types().back(), "unloaded");
}

TEST(RealDetector, IdentifiesTheAllowedBestLanguage) {
  namespace tt = transcribe_testing;
  const std::vector<std::string> vocab{"one", "two", "yksi", "kaksi"};
  // Writes a language-identification model over the four-word vocabulary with the labels "en" and
  // "fi".
  const std::string path = engine::testing::write_model(
      "langid-manager.gguf", tt::langid_model(vocab, {"en", "fi"}, {{0, 2}, {2, 4}}));
  tt::ToneWriter w(vocab);
  // Five of the six words are "yksi" or "kaksi" and only one is "one", so with both languages
  // allowed "fi" should lead.
  w.silence(100).words({"yksi", "kaksi", "one", "yksi", "kaksi", "yksi"}).silence(300);

  testing::Rig rig;
  rig.models->detector_path = path;
  ManagerDeps deps;
  deps.host = rig.host;
  deps.models = rig.models;
  // Every call returns the rig's one engine and ignores the flag.
  deps.engine_factory = [e = rig.engine](bool) { return e; };
  deps.speech_gate = [](settings::VadBackend) -> std::expected<std::unique_ptr<SpeechGate>, std::string> {
    return std::make_unique<testing::FakeGate>();
  };
  // The real loader, so the model written above is what gets read.
  deps.detector_loader = engine_language_detector_loader();
  deps.clock = rig.clock;
  TranscriptionManager m(std::move(deps));
  auto s = rig.host->get_settings();
  auto both = LanguagePlan::detect({"en", "fi"}, {"en", "fi"}, false);
  EXPECT_EQ(m.identify_speech_language(s, both, w.samples()),
            std::pair(std::optional<std::string>("fi"), LanguageSource::Detected));
  // Only English allowed: the best allowed candidate wins.
  auto english = LanguagePlan::detect({"en"}, {"en"}, false);
  // The lone "one" is enough for "en" to win once "fi" is not allowed.
  EXPECT_EQ(m.identify_speech_language(s, english, w.samples()),
            std::pair(std::optional<std::string>("en"), LanguageSource::Detected));
  // After the identify calls the detector is left loaded.
  EXPECT_TRUE(m.language_detector_loaded());
}

}  // namespace
}  // namespace korva::transcription
