// The sphinx engine on real synthetic speech: espeak-ng speaks a sentence, sox makes it 16 kHz mono.
#include "helpers.h"

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace standin_test {
namespace {

// Speaks `sentence` into a 16 kHz mono 16-bit WAV, `lead` seconds of silence before it, its loudest
// sample at `peak_dbfs` when given, and returns its samples; empty when the tools fail.
std::vector<float> speak(const std::string& sentence, const std::string& name, const std::string& voice = "en-us",
                         int speed = 140, const std::string& lead = "0.3", std::optional<int> peak_dbfs = {}) {
  const auto raw = temp_dir() / (name + "-espeak.wav");
  const auto wav = temp_dir() / (name + "-16k.wav");
  const std::string speak_cmd =
      "espeak-ng -v " + voice + " -s " + std::to_string(speed) + " -w '" + raw.string() + "' '" + sentence + "'";
  const std::string sox_cmd = "sox -D '" + raw.string() + "' -r 16000 -c 1 -b 16 -e signed-integer '" + wav.string() +
                              "' pad " + lead + " 0.5" +
                              (peak_dbfs ? " gain -n " + std::to_string(*peak_dbfs) : std::string());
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

// The stream's final text and word times of `audio` fed in pieces of `piece` samples, and whether the
// live pass showed words before the finalize.
struct Streamed {
  Transcript final;
  bool live_words = false;
};
Streamed stream_in_pieces(transcribe_session* s, const std::vector<float>& audio, std::size_t piece) {
  Streamed out;
  auto run_p = prepared(transcribe_run_params_init);
  auto sp = prepared(transcribe_stream_params_init);
  EXPECT_EQ(transcribe_stream_begin(s, &run_p, &sp), 0);
  for (std::size_t at = 0; at < audio.size(); at += piece) {
    auto u = prepared(transcribe_stream_update_init);
    const auto n = static_cast<int32_t>(std::min(piece, audio.size() - at));
    EXPECT_EQ(transcribe_stream_feed(s, audio.data() + at, n, &u), 0);
    auto live = prepared(transcribe_stream_text_init);
    EXPECT_EQ(transcribe_stream_get_text(s, &live), 0);
    out.live_words |= (live.committed && *live.committed) || (live.tentative && *live.tentative);
  }
  auto u = prepared(transcribe_stream_update_init);
  EXPECT_EQ(transcribe_stream_finalize(s, &u), 0);
  EXPECT_TRUE(u.is_final);
  auto text = prepared(transcribe_stream_text_init);
  EXPECT_EQ(transcribe_stream_get_text(s, &text), 0);
  EXPECT_STREQ(text.tentative, "");
  out.final = collect(s);
  EXPECT_EQ(out.final.text, text.committed) << "the session's results after the stream";
  return out;
}

std::vector<std::pair<std::string, std::pair<int64_t, int64_t>>> timed_words(const Transcript& t) {
  std::vector<std::pair<std::string, std::pair<int64_t, int64_t>>> out;
  for (const auto& w : t.words) out.push_back({w.text, {w.t0, w.t1}});
  return out;
}

// A dictation streams its take and keeps the stream's final text; a transcription of the saved take is
// a batch run in a freshly started worker. Both must read the same, word for word and time for time,
// however the take is cut into feeds and whatever the decoder heard before. The live pass decodes the
// take as it arrives, so its words show before the finalize once half a second of speech came in.
TEST_F(SphinxTest, GeneralStreamFinishesWithTheBatchTextOfTheSameAudio) {
  struct Take {
    const char* sentence;
    const char* voice;
    int speed;
    const char* lead;  // silence before the speech, seconds
    bool live_words;   // long enough for words to show before the finalize
    std::optional<int> peak_dbfs = {};
  };
  const Take takes[] = {
      {"I would like a cup of coffee", "en-us", 140, "0.3", true},
      {"please send the report to my manager by friday", "en-gb", 175, "0.3", true},
      // The decoding waits for speech, not for a time.
      {"the meeting starts at three tomorrow afternoon", "en+f3", 130, "2.5", true},
      // Over before the start of the take's mean is known: all of it is decoded at the end.
      {"yes", "en-us", 160, "0.1", false},
      // A quiet microphone and one driven to the top.
      {"can you call me back in ten minutes", "en-us", 150, "0.3", true, -30},
      {"open the door and turn on the lights", "en-gb", 140, "0.3", true, -1},
  };
  Loaded shared(write("sphinx-general-stream.gguf", tt::sphinx_model()));
  int k = 0;
  for (const Take& take : takes) {
    SCOPED_TRACE(take.sentence);
    const auto audio =
        speak(take.sentence, "general-stream-" + std::to_string(k++), take.voice, take.speed, take.lead, take.peak_dbfs);
    ASSERT_FALSE(audio.empty()) << "espeak-ng or sox failed";
    Transcript file;
    {
      Loaded fresh(write("sphinx-general-fresh.gguf", tt::sphinx_model()));
      ASSERT_EQ(run(fresh.session, audio), 0);
      file = collect(fresh.session);
    }
    std::printf("[ file     ] \"%s\"\n", file.text.c_str());
    ASSERT_FALSE(file.text.empty());
    for (std::size_t piece : {std::size_t{160}, std::size_t{1000}, std::size_t{1600}, std::size_t{4001}, audio.size()}) {
      SCOPED_TRACE(piece);
      const Streamed streamed = stream_in_pieces(shared.session, audio, piece);
      EXPECT_EQ(streamed.final.text, file.text);
      EXPECT_EQ(timed_words(streamed.final), timed_words(file));
      if (take.live_words && piece < audio.size()) {
        EXPECT_TRUE(streamed.live_words) << "the live pass showed nothing while the take came in";
      }
      // A batch run after the stream reads the same too.
      ASSERT_EQ(run(shared.session, audio), 0);
      EXPECT_EQ(timed_words(collect(shared.session)), timed_words(file));
    }
  }
}

// How many samples of `audio`, fed in 100 ms pieces, the stream takes before its live text shows a word.
std::size_t samples_until_live_words(transcribe_session* s, const std::vector<float>& audio) {
  auto run_p = prepared(transcribe_run_params_init);
  auto sp = prepared(transcribe_stream_params_init);
  EXPECT_EQ(transcribe_stream_begin(s, &run_p, &sp), 0);
  std::size_t at = 0;
  for (; at < audio.size(); at += 1600) {
    auto u = prepared(transcribe_stream_update_init);
    EXPECT_EQ(transcribe_stream_feed(s, audio.data() + at, static_cast<int32_t>(std::min<std::size_t>(1600, audio.size() - at)), &u), 0);
    auto live = prepared(transcribe_stream_text_init);
    EXPECT_EQ(transcribe_stream_get_text(s, &live), 0);
    if ((live.committed && *live.committed) || (live.tentative && *live.tentative)) break;
  }
  EXPECT_EQ(transcribe_stream_reset(s), 0);
  return at + 1600;
}

// The decoding starts once the take's first half second of speech is in, however loud the microphone:
// live words show within about a second of the speech's start at -30 dBFS as at full level.
TEST_F(SphinxTest, LiveWordsShowSoonAfterSpeechStartsAtAnyLevel) {
  Loaded l(write("sphinx-general-levels.gguf", tt::sphinx_model()));
  for (int peak : {-30, -12, -1}) {
    SCOPED_TRACE(peak);
    const auto audio = speak("please send the report to my manager by friday", "levels-" + std::to_string(-peak),
                             "en-us", 150, "1.0", peak);
    ASSERT_FALSE(audio.empty()) << "espeak-ng or sox failed";
    const std::size_t lead = 16000;
    const std::size_t heard = samples_until_live_words(l.session, audio);
    std::printf("[ live     ] %d dBFS: words after %.1f s of speech\n", peak, static_cast<double>(heard - lead) / 16000.0);
    EXPECT_LE(heard, lead + 18000) << "no live words within about a second of speech";
  }
}

// A take with pauses is decoded in utterances that end at the pauses: the words of a finished
// utterance are committed in the live text before the release and stay as they are, and the take
// reads the same streamed in any pieces as in one batch run.
TEST_F(SphinxTest, APauseEndsAnUtteranceWhoseWordsAreFinalBeforeTheRelease) {
  const auto first = speak("i would like a cup of coffee", "pause-1", "en-us", 140, "0.3");
  const auto second = speak("please send the report to my manager by friday", "pause-2", "en-gb", 160, "0.8");
  ASSERT_FALSE(first.empty() || second.empty()) << "espeak-ng or sox failed";
  std::vector<float> audio = first;
  audio.insert(audio.end(), second.begin(), second.end());  // about 1.3 s of silence between them

  Loaded l(write("sphinx-general-pauses.gguf", tt::sphinx_model()));
  ASSERT_EQ(run(l.session, audio), 0);
  const Transcript file = collect(l.session);
  ASSERT_EQ(run(l.session, first), 0);
  const Transcript first_alone = collect(l.session);
  std::printf("[ file     ] \"%s\"\n", file.text.c_str());
  ASSERT_FALSE(first_alone.text.empty());
  // The first sentence is an utterance of its own: the take starts with its words.
  EXPECT_EQ(file.text.substr(0, first_alone.text.size() + 1), first_alone.text + " ") << file.text;

  // Live, after the first sentence and the pause, its words are committed as they end up.
  auto run_p = prepared(transcribe_run_params_init);
  auto sp = prepared(transcribe_stream_params_init);
  ASSERT_EQ(transcribe_stream_begin(l.session, &run_p, &sp), 0);
  const std::size_t before_second = first.size() + 16000 * 3 / 4;
  std::string live_then;
  for (std::size_t at = 0; at < audio.size(); at += 1600) {
    auto u = prepared(transcribe_stream_update_init);
    const auto n = static_cast<int32_t>(std::min<std::size_t>(1600, audio.size() - at));
    ASSERT_EQ(transcribe_stream_feed(l.session, audio.data() + at, n, &u), 0);
    if (at < before_second && at + 1600 >= before_second) {
      auto live = prepared(transcribe_stream_text_init);
      ASSERT_EQ(transcribe_stream_get_text(l.session, &live), 0);
      live_then = live.committed ? live.committed : "";
    }
  }
  auto u = prepared(transcribe_stream_update_init);
  ASSERT_EQ(transcribe_stream_finalize(l.session, &u), 0);
  EXPECT_EQ(collect(l.session).text, file.text);
  EXPECT_EQ(live_then, first_alone.text);

  for (std::size_t piece : {std::size_t{160}, std::size_t{4001}}) {
    SCOPED_TRACE(piece);
    const Streamed streamed = stream_in_pieces(l.session, audio, piece);
    EXPECT_EQ(timed_words(streamed.final), timed_words(file));
  }
}

// A stream of several sentences with pauses between them, each pause long
// enough to end an utterance: the words keep the take's times (each sentence's
// words within that sentence), and in the figures of every update the audio
// counted as committed is never more than the audio received, the rest is
// what the stream still holds, and the finalize commits all of it.
TEST_F(SphinxTest, EveryUtteranceKeepsTheTakesTimesAndNothingIsCommittedBeforeItIsReceived) {
  std::vector<float> audio;
  std::vector<std::pair<int64_t, int64_t>> spoken;  // each sentence's span in the take, ms
  int k = 0;
  for (const char* sentence : {"please open the window", "i would like a cup of coffee", "what time is it"}) {
    const auto said = speak(sentence, "figures-" + std::to_string(k++), "en-us", 150, "1.2");
    ASSERT_FALSE(said.empty()) << "espeak-ng or sox failed";
    const auto from = static_cast<int64_t>(audio.size() / 16);
    audio.insert(audio.end(), said.begin(), said.end());
    spoken.push_back({from + 1200, static_cast<int64_t>(audio.size() / 16)});
  }
  Loaded l(write("sphinx-figures.gguf", tt::sphinx_model()));
  auto run_p = prepared(transcribe_run_params_init);
  auto sp = prepared(transcribe_stream_params_init);
  ASSERT_EQ(transcribe_stream_begin(l.session, &run_p, &sp), 0);
  int64_t most_committed = 0;
  std::size_t fed = 0;
  for (std::size_t at = 0; at < audio.size(); at += 1600) {
    auto u = prepared(transcribe_stream_update_init);
    const auto n = static_cast<int32_t>(std::min<std::size_t>(1600, audio.size() - at));
    ASSERT_EQ(transcribe_stream_feed(l.session, audio.data() + at, n, &u), 0);
    fed += static_cast<std::size_t>(n);
    const auto received = static_cast<int64_t>(fed / 16);
    SCOPED_TRACE(testing::Message() << "after " << received << " ms");
    EXPECT_EQ(u.input_received_ms, received);
    EXPECT_LE(u.audio_committed_ms, u.input_received_ms);
    EXPECT_GE(u.audio_committed_ms, most_committed) << "the committed audio went back";
    EXPECT_EQ(u.buffered_ms, u.input_received_ms - u.audio_committed_ms);
    most_committed = u.audio_committed_ms;
  }
  EXPECT_GT(most_committed, spoken[1].first) << "the utterances were not committed as they ended";
  auto u = prepared(transcribe_stream_update_init);
  ASSERT_EQ(transcribe_stream_finalize(l.session, &u), 0);
  EXPECT_EQ(u.audio_committed_ms, u.input_received_ms);
  EXPECT_EQ(u.buffered_ms, 0);

  // The general model does not hear every word, but it hears each sentence,
  // and no word outside the sentences (the pauses are silence).
  const Transcript t = collect(l.session);
  std::vector<int> heard(spoken.size(), 0);
  for (const Word& w : t.words) {
    SCOPED_TRACE(testing::Message() << w.text << " at " << w.t0 << "-" << w.t1 << " ms");
    bool inside = false;
    for (std::size_t s = 0; s < spoken.size(); ++s) {
      // A word's edges may lie a frame or two into the silence around it.
      if (w.t0 >= spoken[s].first - 100 && w.t1 <= spoken[s].second) {
        inside = true;
        ++heard[s];
      }
    }
    EXPECT_TRUE(inside) << "a word outside every sentence";
  }
  EXPECT_EQ(std::count(heard.begin(), heard.end(), 0), 0) << "a sentence without words";
}

}  // namespace
}  // namespace standin_test
