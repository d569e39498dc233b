/*
 * Tests that open the voice-activity backends from a backend choice and a resource resolver: the
 * compact backend never consults the resolver, while Silero resolves its model path and loads it
 * through the engine. Each backend is also wrapped in a smoothing layer whose hangover counts are
 * given in frames. The tests check error texts for resolve, load and feed failures, and onset
 * timing frame by frame. A final test runs the pause chunker over long tone with a silent gap.
 */
#include "audio/vad_open.h"

#include <cmath>
#include <mutex>

#include <gtest/gtest.h>

#include "audio/chunking.h"
#include "audio/vad_silero.h"
#include "base/log.h"
#include "fixtures.h"
#include "testing/standin_models.h"

namespace korva::audio {
namespace {

using settings::VadBackend;
namespace st = transcribe_testing;
namespace gw = korva::gguf_write;

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Hands back the given path for any request, but first checks that only the Silero model resource
// is asked for.
ResourceResolver resolver_to(std::filesystem::path path) {
  return [path](std::string_view relative) -> std::expected<std::filesystem::path, std::string> {
    EXPECT_EQ(relative, kSileroModelResource);
    return path;
  };
}

// A 220 Hz sine at the 16 kHz rate these tests assume, scaled to `amplitude`.
std::vector<float> tone(std::size_t n, float amplitude) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * 220.0 * i / 16000.0));
  return v;
}

// Keeps every log record as "target message" so a test can search for one exact line; the lock
// guards `lines` between writers and the reading test.
class CapturingSink final : public log::Sink {
 public:
  void write(const log::Record& r) override {
    std::lock_guard lock(mu);
    lines.push_back(std::string(r.target) + " " + std::string(r.message));
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

TEST(OpenVad, CompactNeedsNoResource) {
  bool asked = false;
  ResourceResolver resolve = [&](std::string_view) -> std::expected<std::filesystem::path, std::string> {
    asked = true;
    return std::unexpected("unused");
  };
  // The compact backend has a fixed 256-sample frame, so opening it must not touch the resolver.
  auto vad = open_base_vad(VadBackend::Compact, resolve);
  ASSERT_TRUE(vad.has_value());
  EXPECT_EQ((*vad)->frame_size(), 256u);
  EXPECT_FALSE(asked);
  auto rec = build_smoothed_vad(VadBackend::Compact, resolve);
  ASSERT_TRUE(rec.has_value());
  // These counts equal the Silero ones at twice the frame size: 29×256 and 15×512 are both about
  // 0.47 s, and 104×256 = 52×512 = 26624 samples.
  EXPECT_EQ(rec->short_hangover_frames, 29u);
  EXPECT_EQ(rec->long_hangover_frames, 104u);
}

TEST(OpenVad, UnresolvedPathIsNotWrapped) {
  ResourceResolver resolve = [](std::string_view) -> std::expected<std::filesystem::path, std::string> {
    return std::unexpected("no resource folder");
  };
  auto vad = create_vad(VadBackend::Silero, resolve);
  ASSERT_FALSE(vad.has_value());
  // The resolver's text appears only behind the path prefix, not under the "Failed to create
  // SileroVad" prefix used for load failures.
  EXPECT_EQ(vad.error().display(), "Failed to resolve VAD path: no resource folder");
}

TEST(OpenVad, SileroThroughTheEngine) {
  auto sink = std::make_shared<CapturingSink>();
  // The sink is attached only while the smoothed VAD is built, so a matching line must come from
  // building it.
  const int id = log::add_sink(sink);
  auto rec = build_smoothed_vad(VadBackend::Silero, resolver_to(STANDIN_VAD_MODEL));
  log::remove_sink(id);
  ASSERT_TRUE(rec.has_value()) << rec.error().display();
  EXPECT_EQ(rec->vad->frame_size(), 512u);
  EXPECT_EQ(rec->short_hangover_frames, 15u);
  EXPECT_EQ(rec->long_hangover_frames, 52u);
  {
    std::lock_guard lock(sink->mu);
    EXPECT_NE(std::find(sink->lines.begin(), sink->lines.end(),
                        "korva_app_lib::managers::audio Initialized Silero VAD backend (512 samples/frame)"),
              sink->lines.end());
  }

  auto base = open_base_vad(VadBackend::Silero, resolver_to(STANDIN_VAD_MODEL));
  ASSERT_TRUE(base.has_value());
  // Four silent frames, then four tone frames: eight probabilities, low for the first half and
  // high for the second.
  std::vector<float> audio(512 * 4, 0.0f);
  auto loud = tone(512 * 4, 0.3f);
  audio.insert(audio.end(), loud.begin(), loud.end());
  auto probs = (*base)->frame_probabilities(audio);
  ASSERT_TRUE(probs.has_value()) << probs.error().display();
  ASSERT_EQ(probs->size(), 8u);
  for (int k = 0; k < 4; ++k) EXPECT_LT((*probs)[k], 0.3f);
  for (int k = 4; k < 8; ++k) EXPECT_GT((*probs)[k], 0.3f);

  // Frame by frame through the smoothing layer: onset after two speech frames.
  auto& vad = *rec->vad;
  std::vector<float> quiet(512, 0.0f);
  std::vector<float> speech = tone(512, 0.3f);
  // One quiet frame and one speech frame give no voice yet; the second speech frame (64 ms at 512
  // samples) triggers onset.
  EXPECT_FALSE(*vad.is_voice(quiet));
  EXPECT_FALSE(*vad.is_voice(speech));
  auto onset = vad.push_frame(speech);
  ASSERT_TRUE(onset.has_value());
  ASSERT_TRUE(onset->has_value());
  // The onset hands back the buffered audio, including the quiet frame that came before the
  // speech.
  EXPECT_EQ((*onset)->size(), 3u * 512);  // the silent lead-in and both speech frames
}

TEST(OpenVad, SileroCreationFailures) {
  testing::TempDir dir;
  auto not_vad = st::write_model(dir / "script.gguf", st::script_model("hello"));
  auto bad_frame = st::vad_model();
  bad_frame.set("standin.vad.frame_size", gw::Value::i32(0));
  auto bad_frame_path = st::write_model(dir / "frame0.gguf", bad_frame);

  struct Case {
    std::filesystem::path path;
    std::string prefix;
  };
  // Both failures carry the creation prefix followed by the load or capability message.
  const Case cases[] = {
      {dir / "absent.gguf", "Failed to create SileroVad: Failed to load VAD model: "},
      {not_vad, "Failed to create SileroVad: Model does not support VAD: "},
  };
  for (const auto& c : cases) {
    auto vad = open_base_vad(VadBackend::Silero, resolver_to(c.path));
    ASSERT_FALSE(vad.has_value()) << c.path;
    EXPECT_TRUE(starts_with(vad.error().display(), c.prefix)) << vad.error().display();
  }
  // The engine refuses a model without a positive frame size when loading it.
  auto zero = open_base_vad(VadBackend::Silero, resolver_to(bad_frame_path));
  ASSERT_FALSE(zero.has_value());
  EXPECT_TRUE(starts_with(zero.error().display(), "Failed to create SileroVad: Failed to load VAD model: "))
      << zero.error().display();
}

// With 256-sample frames the same 64 ms of speech takes four frames, so onset returns 5×256
// samples.
TEST(OpenVad, FrameCountsFollowTheModelsFrameSize) {
  testing::TempDir dir;
  auto model = st::vad_model();
  model.set("standin.vad.frame_size", gw::Value::i32(256));
  auto path = st::write_model(dir / "vad256.gguf", model);
  auto rec = build_smoothed_vad(VadBackend::Silero, resolver_to(path));
  ASSERT_TRUE(rec.has_value()) << rec.error().display();
  EXPECT_EQ(rec->vad->frame_size(), 256u);
  EXPECT_EQ(rec->short_hangover_frames, 29u);
  EXPECT_EQ(rec->long_hangover_frames, 104u);
  // Onset after four speech frames, with the silent lead-in.
  std::vector<float> quiet(256, 0.0f);
  std::vector<float> speech = tone(256, 0.3f);
  EXPECT_FALSE(*rec->vad->is_voice(quiet));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(*rec->vad->is_voice(speech)) << i;
  auto onset = rec->vad->push_frame(speech);
  ASSERT_TRUE(onset.has_value() && onset->has_value());
  EXPECT_EQ((*onset)->size(), 5u * 256);
}

TEST(OpenVad, EngineFeedFailureIsWrapped) {
  testing::TempDir dir;
  auto model = st::vad_model();
  // The injected fault lets the model load, so the failure appears only when audio is fed.
  st::add_fault(model, {.op = "vad", .status = 8});
  auto path = st::write_model(dir / "faulty.gguf", model);
  auto vad = open_base_vad(VadBackend::Silero, resolver_to(path));
  ASSERT_TRUE(vad.has_value()) << vad.error().display();
  auto probs = (*vad)->frame_probabilities(std::vector<float>(1024, 0.1f));
  ASSERT_FALSE(probs.has_value());
  EXPECT_TRUE(starts_with(probs.error().display(), "Silero VAD error: ")) << probs.error().display();
  EXPECT_NE(probs.error().display().find("vad stream feed"), std::string::npos) << probs.error().display();
}

TEST(OpenVad, ChunkerCutsLongSpeechWithSilero) {
  // The chunker receives a factory, not a VAD, and opens the backend itself.
  PauseChunker chunker([] { return open_base_vad(VadBackend::Silero, resolver_to(STANDIN_VAD_MODEL)); });
  // 30 s of tone, 2 s of silence, 20 s of tone: cut in the middle of the silence.
  auto audio = tone(30 * 16000, 0.3f);
  audio.resize(audio.size() + 2 * 16000, 0.0f);
  auto rest = tone(20 * 16000, 0.3f);
  audio.insert(audio.end(), rest.begin(), rest.end());
  auto chunks = chunker.push(audio);
  for (auto& c : chunker.finish()) chunks.push_back(std::move(c));
  ASSERT_FALSE(chunker.vad_failed());
  ASSERT_EQ(chunks.size(), 2u);
  // The cut lands about halfway through the 2 s gap: 30 s of tone plus 1 s of silence gives about
  // 31 s.
  EXPECT_NEAR(static_cast<double>(chunks[0].size()) / 16000.0, 31.0, 0.05);
  // The chunk sizes add up to the input, so no sample is dropped or repeated at the cut.
  EXPECT_EQ(chunks[0].size() + chunks[1].size(), audio.size());
}

}  // namespace
}  // namespace korva::audio
