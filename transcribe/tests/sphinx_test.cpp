// The sphinx engine on real synthetic speech: espeak-ng speaks a sentence, sox makes it 16 kHz mono.
#include "helpers.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace standin_test {
namespace {

// Speaks `sentence` into a 16 kHz mono 16-bit WAV and returns its samples; empty when the tools fail.
std::vector<float> speak(const std::string& sentence, const std::string& name) {
  const auto raw = temp_dir() / (name + "-espeak.wav");
  const auto wav = temp_dir() / (name + "-16k.wav");
  const std::string speak_cmd = "espeak-ng -v en-us -s 140 -w '" + raw.string() + "' '" + sentence + "'";
  const std::string sox_cmd = "sox -D '" + raw.string() + "' -r 16000 -c 1 -b 16 -e signed-integer '" + wav.string() +
                              "' pad 0.3 0.5";
  if (std::system(speak_cmd.c_str()) != 0 || std::system(sox_cmd.c_str()) != 0) return {};
  std::ifstream in(wav, std::ios::binary);
  std::string bytes(static_cast<std::size_t>(fs::file_size(wav)), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Find the "data" chunk.
  std::size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    uint32_t len = 0;
    std::memcpy(&len, bytes.data() + pos + 4, 4);
    if (bytes.compare(pos, 4, "data") == 0) {
      std::vector<float> out;
      for (std::size_t k = pos + 8; k + 1 < bytes.size() && k < pos + 8 + len; k += 2) {
        int16_t v = 0;
        std::memcpy(&v, bytes.data() + k, 2);
        out.push_back(static_cast<float>(v) / 32768.0f);
      }
      return out;
    }
    pos += 8 + len + (len & 1);
  }
  return {};
}

class SphinxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { init_cpu_only(); }
};

TEST_F(SphinxTest, GrammarModeRecognisesTheSpokenPhraseExactly) {
  const auto audio = speak("please open the window", "grammar");
  ASSERT_FALSE(audio.empty()) << "espeak-ng or sox failed";
  Loaded l(write("sphinx-grammar.gguf", tt::sphinx_model({"please open the window", "close the door now",
                                                           "what time is it", "turn on the lights"})));
  ASSERT_EQ(run(l.session, audio), 0);
  const auto t = collect(l.session);
  std::printf("[ grammar  ] \"%s\"\n", t.text.c_str());
  EXPECT_EQ(t.text, "please open the window");
  EXPECT_EQ(t.language, "en");
  ASSERT_EQ(t.words.size(), 4u);
  for (std::size_t k = 1; k < t.words.size(); ++k) EXPECT_GE(t.words[k].t0, t.words[k - 1].t0);
  EXPECT_GT(t.words.back().t1, t.words.front().t0);
}

TEST_F(SphinxTest, GeneralModelGivesRecognisableText) {
  const auto audio = speak("I would like a cup of coffee", "general");
  ASSERT_FALSE(audio.empty()) << "espeak-ng or sox failed";
  Loaded l(write("sphinx-general.gguf", tt::sphinx_model()));
  ASSERT_EQ(run(l.session, audio), 0);
  const auto t = collect(l.session);
  std::printf("[ general  ] \"%s\"\n", t.text.c_str());
  // Synthetic speech through the general model is not always word-perfect; three of the four content
  // words must come through.
  int hits = 0;
  for (const char* w : {"would", "like", "cup", "coffee"}) hits += t.text.find(w) != std::string::npos;
  EXPECT_GE(hits, 3) << t.text;
}

TEST_F(SphinxTest, SilenceGivesNoWords) {
  Loaded l(write("sphinx-silence.gguf", tt::sphinx_model({"open the door"})));
  std::vector<float> silence(16000, 0.0f);
  ASSERT_EQ(run(l.session, silence), 0);
  EXPECT_EQ(collect(l.session).text, "");
}

TEST_F(SphinxTest, GrammarStreamCommitsTheFinalHypothesis) {
  const auto audio = speak("what time is it", "stream");
  ASSERT_FALSE(audio.empty());
  Loaded l(write("sphinx-stream.gguf", tt::sphinx_model({"please open the window", "what time is it"})));
  auto run_p = prepared(transcribe_run_params_init);
  auto sp = prepared(transcribe_stream_params_init);
  ASSERT_EQ(transcribe_stream_begin(l.session, &run_p, &sp), 0);
  for (std::size_t at = 0; at < audio.size(); at += 4000) {
    auto u = prepared(transcribe_stream_update_init);
    const auto n = static_cast<int32_t>(std::min<std::size_t>(4000, audio.size() - at));
    ASSERT_EQ(transcribe_stream_feed(l.session, audio.data() + at, n, &u), 0);
  }
  auto u = prepared(transcribe_stream_update_init);
  ASSERT_EQ(transcribe_stream_finalize(l.session, &u), 0);
  EXPECT_TRUE(u.is_final);
  auto text = prepared(transcribe_stream_text_init);
  ASSERT_EQ(transcribe_stream_get_text(l.session, &text), 0);
  EXPECT_STREQ(text.committed, "what time is it");
  EXPECT_STREQ(text.tentative, "");
  // A batch run on the same model works again once the stream is over.
  ASSERT_EQ(run(l.session, audio), 0);
  EXPECT_EQ(collect(l.session).text, "what time is it");
}

// A dictation streams its take and keeps the stream's final text; a transcription of the saved take
// runs the batch decode. Both must read the same: the general model's live pass alone, which starts
// from the model's initial cepstral mean, heard this sentence as other words.
TEST_F(SphinxTest, GeneralStreamFinishesWithTheBatchTextOfTheSameAudio) {
  const auto audio = speak("I would like a cup of coffee", "general-stream");
  ASSERT_FALSE(audio.empty()) << "espeak-ng or sox failed";
  Loaded l(write("sphinx-general-stream.gguf", tt::sphinx_model()));
  ASSERT_EQ(run(l.session, audio), 0);
  const std::string batch = collect(l.session).text;
  ASSERT_FALSE(batch.empty());

  auto run_p = prepared(transcribe_run_params_init);
  auto sp = prepared(transcribe_stream_params_init);
  ASSERT_EQ(transcribe_stream_begin(l.session, &run_p, &sp), 0);
  bool heard_a_partial = false;
  for (std::size_t at = 0; at < audio.size(); at += 1600) {
    auto u = prepared(transcribe_stream_update_init);
    const auto n = static_cast<int32_t>(std::min<std::size_t>(1600, audio.size() - at));
    ASSERT_EQ(transcribe_stream_feed(l.session, audio.data() + at, n, &u), 0);
    auto live = prepared(transcribe_stream_text_init);
    ASSERT_EQ(transcribe_stream_get_text(l.session, &live), 0);
    heard_a_partial |= (live.committed && *live.committed) || (live.tentative && *live.tentative);
  }
  EXPECT_TRUE(heard_a_partial) << "the live pass gave nothing while the take was fed";
  auto u = prepared(transcribe_stream_update_init);
  ASSERT_EQ(transcribe_stream_finalize(l.session, &u), 0);
  EXPECT_TRUE(u.is_final);
  auto text = prepared(transcribe_stream_text_init);
  ASSERT_EQ(transcribe_stream_get_text(l.session, &text), 0);
  std::printf("[ stream   ] \"%s\" / batch \"%s\"\n", text.committed, batch.c_str());
  EXPECT_EQ(std::string(text.committed), batch);
  EXPECT_STREQ(text.tentative, "");
  EXPECT_EQ(collect(l.session).text, batch) << "the session's results after the stream";
  // The stream left the decoder as a batch run expects it.
  ASSERT_EQ(run(l.session, audio), 0);
  EXPECT_EQ(collect(l.session).text, batch);
}

}  // namespace
}  // namespace standin_test
