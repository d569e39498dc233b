/*
 * Tests SileroVad, which wraps a SileroStream engine, against a scripted stream that returns
 * queued probability lists or a set error and records every call. The Fixture keeps a raw pointer
 * to the stream, so a test can script it and inspect it after SileroVad takes ownership. The cases
 * cover the speech threshold, the exact error texts for bad input and engine failures, and that a
 * batch of frames reaches the engine in a single feed call.
 */
#include "audio/vad_silero.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "audio/vad.h"

namespace korva::audio {
namespace {

// A scripted engine stream: hands out queued probability lists, or an error.
class ScriptedStream final : public SileroStream {
 public:
  // The size is recorded before the error check, so refused calls still show in fed; with nothing
  // queued it answers one 0.0 per whole 512 samples, so 1024 samples give two zeros.
  std::expected<std::vector<float>, std::string> feed(std::span<const float> samples) override {
    fed.push_back(samples.size());
    if (!error.empty()) return std::unexpected(error);
    if (answers.empty()) return std::vector<float>(samples.size() / 512, 0.0f);
    auto next = answers.front();
    answers.erase(answers.begin());
    return next;
  }
  void reset() override { ++resets; }

  std::vector<std::vector<float>> answers;
  std::string error;
  std::vector<std::size_t> fed;
  int resets = 0;
};

struct Fixture {
  Fixture() {
    auto s = std::make_unique<ScriptedStream>();
    // The pointer stays valid as long as vad, which owns the stream, lives in the same fixture.
    stream = s.get();
    vad = std::make_unique<SileroVad>(std::move(s), 512);
  }
  ScriptedStream* stream;
  std::unique_ptr<SileroVad> vad;
};

TEST(SileroVad, ThresholdIsStrictlyAboveZeroPointThree) {
  struct Case {
    float p;
    bool speech;
  };
  // Exactly 0.3 is silence and the next float above it is speech; NaN is silence, since every
  // ordered comparison with NaN is false.
  const Case cases[] = {{0.3f, false},
                        {std::nextafter(0.3f, 1.0f), true},
                        {0.0f, false},
                        {1.0f, true},
                        {std::numeric_limits<float>::quiet_NaN(), false}};
  for (const auto& c : cases) {
    // A fresh fixture per case, so each case's single queued answer is the one consumed.
    Fixture f;
    f.stream->answers = {{c.p}};
    std::vector<float> frame(512, 0.1f);
    auto r = f.vad->is_voice(frame);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, c.speech) << c.p;
  }
}

TEST(SileroVad, ErrorTexts) {
  Fixture f;
  auto wrong = f.vad->push_frame(std::vector<float>(256, 0.0f));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().display(), "expected 512 samples, got 256");

  // 3 × 512 + 256 = 1792 samples is not a whole number of frames.
  auto partial = f.vad->frame_probabilities(std::vector<float>(512 * 3 + 256, 0.0f));
  ASSERT_FALSE(partial.has_value());
  EXPECT_EQ(partial.error().display(), "expected whole 512-sample frames, got 1792 samples");
  EXPECT_TRUE(f.stream->fed.empty());  // refused before the engine is asked

  // Two probabilities queued for three frames make the count check fail.
  f.stream->answers = {{0.1f, 0.2f}};
  auto count = f.vad->frame_probabilities(std::vector<float>(512 * 3, 0.0f));
  ASSERT_FALSE(count.has_value());
  EXPECT_EQ(count.error().display(), "Silero VAD returned 2 probabilities for 3 frames");

  f.stream->error = "model busy: a stream is active on this model; finish or drop it before vad stream_feed()";
  auto busy = f.vad->frame_probabilities(std::vector<float>(512, 0.0f));
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().display(),
            "Silero VAD error: model busy: a stream is active on this model; finish or drop it before vad "
            "stream_feed()");
}

TEST(SileroVad, BatchesGoToTheEngineInOneCall) {
  Fixture f;
  f.stream->answers = {{0.9f, 0.1f, 0.5f, 0.2f}};
  auto probs = f.vad->frame_probabilities(std::vector<float>(2048, 0.0f));
  ASSERT_TRUE(probs.has_value());
  EXPECT_EQ(*probs, (std::vector<float>{0.9f, 0.1f, 0.5f, 0.2f}));
  // The 2048 samples arrive as one call, not four calls of 512.
  EXPECT_EQ(f.stream->fed, std::vector<std::size_t>{2048});
  f.vad->reset();
  EXPECT_EQ(f.stream->resets, 1);
  EXPECT_EQ(f.vad->frame_size(), 512u);
  EXPECT_EQ(f.vad->smoothing_state(), std::nullopt);
}

}  // namespace
}  // namespace korva::audio
