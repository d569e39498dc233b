/*
 * Tests the audio adapters that build the manager's speech gate and pause cutter over a base
 * voice-activity detector, plus the language status command. A level-based detector marks a
 * 512-sample frame as speech when its first sample is nonzero. talk() builds audio with a 2 s
 * pause every 20 s, which gives the cutter places to cut. The long-take test checks that each
 * decoded piece fits in 40 s and that no sample is lost.
 */
#include <gtest/gtest.h>

#include "manager_fakes.h"
#include "transcription/audio_adapters.h"
#include "transcription/language_status_command.h"

namespace korva::transcription {
namespace {

// Speech wherever a frame's first sample is not zero.
class LevelVad final : public audio::BaseVad {
 public:
  audio::PushResult push_frame(std::span<const float> frame) override {
    // An empty result marks the frame as silence.
    if (frame.front() == 0.0f) return std::nullopt;
    return std::optional<std::span<const float>>(frame);
  }
  std::size_t frame_size() const override { return 512; }
  void reset() override {}
  std::expected<std::vector<float>, audio::AudioError> frame_probabilities(std::span<const float> samples) override {
    std::vector<float> out;
    // One probability per full 512-sample window; a trailing partial window gets none.
    for (std::size_t at = 0; at + 512 <= samples.size(); at += 512) out.push_back(samples[at] != 0.0f ? 0.9f : 0.0f);
    return out;
  }
};

BaseVadOpener level_vad() {
  return [](settings::VadBackend) -> std::expected<std::unique_ptr<audio::BaseVad>, audio::AudioError> {
    return std::make_unique<LevelVad>();
  };
}

// 18 s of speech, then 2 s of silence, repeated.
std::vector<float> talk(std::size_t seconds) {
  // Seconds are at 16 kHz; the first 18 of every 20 seconds are filled with 0.3, so talk(40) holds
  // speech at 0–18 s and 20–38 s.
  std::vector<float> out(seconds * 16000, 0.0f);
  for (std::size_t s = 0; s < seconds; ++s)
    if (s % 20 < 18) std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(s * 16000), 16000, 0.3f);
  return out;
}

TEST(PauseCutting, TenMinuteTakeIsCutAtPausesAndDecodedPieceByPiece) {
  testing::Rig rig;
  rig.models->add("tones", "Tones");
  rig.engine->next_info = testing::tones_info();
  rig.host->set([](auto& s) { s.selected_model = "tones"; });
  rig.cutter = pause_cutter_factory(level_vad());
  auto& m = rig.make();
  ASSERT_TRUE(m.load_model("tones"));
  testing::LogCapture logs;
  auto r = m.transcribe(talk(600), rig.clock->now());
  ASSERT_TRUE(r) << r.error().display();
  const auto& runs = rig.engine->runs;
  // With pauses every 20 s, 600 s is expected to give at least 15 pieces.
  ASSERT_GE(runs.size(), 15u);
  std::size_t total = 0;
  for (const auto& run : runs) {
    // 640000 samples is 40 s at 16 kHz, the cutter's largest piece.
    EXPECT_LE(run.samples, 640000u);
    total += run.samples;
  }
  // The pieces together must cover every sample of the take exactly once.
  EXPECT_EQ(total, 600u * 16000u);
  EXPECT_TRUE(logs.has(fmt::format("Decoded 600.0s of audio in {} chunks", runs.size())));
}

TEST(PauseCutting, SpeechGateKeepsSpeechOnly) {
  auto gate = speech_gate_factory(level_vad())(settings::VadBackend::Compact);
  ASSERT_TRUE(gate);
  std::vector<float> silent(512, 0.0f), loud(512, 0.4f);
  EXPECT_TRUE((*gate)->push_frame(silent)->empty());
  std::size_t kept = 0;
  // The gate is smoothed, so the test asks only that some of the loud samples are kept, not all of
  // them.
  for (int i = 0; i < 10; ++i) kept += (*gate)->push_frame(loud)->size();
  EXPECT_GT(kept, 0u);
}

TEST(LanguageStatusCommand, ReadsRegistryAndDetector) {
  testing::FakeModels models;
  models.add("multi", "Multi", {"en", "de", "fr"});
  models.labels = {"de", "fr"};
  settings::AppSettings s;
  s.spoken_languages = {"de", "fr"};
  // The catalog names detector labels but no detector file is present yet; once a path is set, the
  // status becomes Auto.
  EXPECT_EQ(get_language_status(s, models, "multi").kind, LanguageStatus::Kind::DetectorMissing);
  models.detector_path = "/models/langid.gguf";
  EXPECT_EQ(get_language_status(s, models, "multi").kind, LanguageStatus::Kind::Auto);
  s.selected_language = "de";
  // For an unknown model id, a selected language gives Selected with that language.
  auto unknown = get_language_status(s, models, "nope");
  EXPECT_EQ(unknown.kind, LanguageStatus::Kind::Selected);
  EXPECT_EQ(unknown.language, "de");
}

}  // namespace
}  // namespace korva::transcription
