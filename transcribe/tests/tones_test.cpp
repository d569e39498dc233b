// The tones engine: exact words and timestamps in batch and long-form runs, streams under each commit
// policy, language identification, and the voice-activity engine.
#include "helpers.h"

namespace standin_test {
namespace {

namespace gw = korva::gguf_write;
using transcribe_testing::ToneWriter;

// Each word sits at the index of the number it names, so a token id can be checked against the
// word, as with "five" at id 5.
const std::vector<std::string> kVocab = {"zero", "one", "two", "three", "four", "five", "six", "seven"};

// init_cpu_only runs once before the first test of the suite, so every model in these tests loads
// without a GPU backend.
class Tones : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { init_cpu_only(); }
};

// Builds one transcript of six words in three segments, separated by a default break and then a
// 700 ms break, and checks that every word and segment boundary matches what the writer placed, to
// the millisecond.
TEST_F(Tones, BatchRunIsExactWithWordAndSegmentTimes) {
  Loaded l(write("tones-batch.gguf", tt::tones_model(kVocab)));
  ToneWriter w(kVocab);
  w.silence(250).words({"three", "one", "four"}).segment_break().words({"one", "five"}).segment_break(700)
      .word("seven").silence(300);
  ASSERT_EQ(run(l.session, w.samples()), 0);
  const auto t = collect(l.session);
  EXPECT_EQ(t.text, "three one four one five seven");
  // The writer keeps its own copy of the words it rendered, so the transcript is checked against
  // it as well as against the literal.
  EXPECT_EQ(t.text, w.text());
  ASSERT_EQ(t.words.size(), w.placed().size());
  for (std::size_t k = 0; k < t.words.size(); ++k) {
    EXPECT_EQ(t.words[k].text, w.placed()[k].text) << k;
    EXPECT_EQ(t.words[k].t0, w.placed()[k].t0_ms) << k;
    EXPECT_EQ(t.words[k].t1, w.placed()[k].t1_ms) << k;
    EXPECT_EQ(t.words[k].seg, w.placed()[k].segment) << k;
  }
  // Segment 1 is "one five", which is placed words 3 and 4, so its times run from the start of
  // word 3 to the end of word 4.
  ASSERT_EQ(t.segments.size(), 3u);
  EXPECT_EQ(t.segment_texts, (std::vector<std::string>{"three one four", "one five", "seven"}));
  EXPECT_EQ(t.segments[1].t0_ms, w.placed()[3].t0_ms);
  EXPECT_EQ(t.segments[1].t1_ms, w.placed()[4].t1_ms);
  EXPECT_EQ(t.segments[1].first_word, 3);
  EXPECT_EQ(t.segments[1].n_words, 2);
  // With one token per word, a segment's token range matches its word range, so both start at 3
  // and both hold 2.
  EXPECT_EQ(t.segments[1].first_token, 3);
  EXPECT_EQ(t.segments[1].n_tokens, 2);
  // One token per word, carrying the vocabulary index.
  ASSERT_EQ(transcribe_n_tokens(l.session), 6);
  auto tok = prepared(transcribe_token_init);
  // Token 4 is the second "five"; its id 5 is that word's index in kVocab, and it belongs to word
  // 4 in segment 1.
  ASSERT_EQ(transcribe_get_token(l.session, 4, &tok), 0);
  EXPECT_EQ(tok.id, 5);
  EXPECT_STREQ(tok.text, "five");
  EXPECT_EQ(tok.word_index, 4);
  EXPECT_EQ(tok.seg_index, 1);
  EXPECT_GT(tok.p, 0.9f);
  EXPECT_EQ(t.language, "");  // the model names no language
}

// 180 distinct words check that the tone model can tell apart far more words than kVocab holds.
TEST_F(Tones, EveryWordOfALargeVocabularyIsTellable) {
  std::vector<std::string> vocab;
  for (int k = 0; k < 180; ++k) vocab.push_back("w" + std::to_string(k));
  Loaded l(write("tones-180.gguf", tt::tones_model(vocab)));
  ToneWriter w(vocab);
  for (int k = 0; k < 180; ++k) {
    w.word(vocab[static_cast<std::size_t>(k)]);
    // A break follows words 19, 39, … 179, which makes nine breaks; the last one closes the final
    // segment, so there are 9 segments and not 10.
    if (k % 20 == 19) w.segment_break();
  }
  ASSERT_EQ(run(l.session, w.samples()), 0);
  EXPECT_EQ(collect(l.session).text, w.text());
  EXPECT_EQ(transcribe_n_segments(l.session), 9);
}

TEST_F(Tones, SilenceAndNoiseAreNoWords) {
  Loaded l(write("tones-noise.gguf", tt::tones_model(kVocab)));
  // At 16 samples per ms, 32000 samples is 2 s of zeros; noise fills samples 8000 to 15999, the
  // span from 500 ms to 1000 ms.
  std::vector<float> audio(32000, 0.0f);
  uint32_t x = 12345;
  for (std::size_t k = 8000; k < 16000; ++k) {
    // One unsigned linear congruential step that wraps modulo 2^32, so the noise repeats the same
    // way on every run.
    x = x * 1664525u + 1013904223u;
    // x >> 8 keeps 24 bits, and dividing by 2^24 gives a value in [0, 1); the shift and scale map
    // it to [-0.3, 0.3).
    audio[k] = (static_cast<float>(x >> 8) / 16777216.0f - 0.5f) * 0.6f;
  }
  ASSERT_EQ(run(l.session, audio), 0);
  EXPECT_EQ(collect(l.session).text, "");
  EXPECT_EQ(transcribe_n_words(l.session), 0);
}

TEST_F(Tones, LongFormAudioRunsWhenTheModelAllowsItAndIsRefusedOtherwise) {
  ToneWriter w(kVocab);
  // Forty words, each followed by a 1000 ms break, take more than 40 s; the assert only requires
  // the audio to pass 30 s.
  for (int k = 0; k < 40; ++k) w.word(kVocab[static_cast<std::size_t>(k % 8)]).segment_break(1000);
  ASSERT_GT(w.now_ms(), 30000);
  Loaded longform(write("tones-long.gguf", tt::tones_model(kVocab)));
  ASSERT_EQ(run(longform.session, w.samples()), 0);
  EXPECT_EQ(collect(longform.session).text, w.text());
  EXPECT_EQ(transcribe_n_segments(longform.session), 40);

  auto f = tt::tones_model(kVocab);
  // The same audio and vocabulary, with only this flag turned off, makes the batch run fail with
  // TRANSCRIBE_ERR_INPUT_TOO_LONG.
  f.set("standin.supports.long_form", gw::Value::boolean(false));
  Loaded shortform(write("tones-short.gguf", f));
  EXPECT_EQ(run(shortform.session, w.samples()), TRANSCRIBE_ERR_INPUT_TOO_LONG);
}

// The update record from one feed, plus std::string copies of the three text views read straight
// after it, so each step keeps its own text while the stream moves on.
struct StreamStep {
  transcribe_stream_update update;
  std::string full, committed, tentative;
};

// Feeds audio[from, to) and then reads the text back; failures are EXPECTs, so the step is still
// returned. A range with from == to feeds zero samples.
StreamStep feed(transcribe_session* s, const std::vector<float>& audio, std::size_t from, std::size_t to) {
  StreamStep step{prepared(transcribe_stream_update_init), {}, {}, {}};
  EXPECT_EQ(transcribe_stream_feed(s, audio.data() + from, static_cast<int32_t>(to - from), &step.update), 0);
  auto text = prepared(transcribe_stream_text_init);
  EXPECT_EQ(transcribe_stream_get_text(s, &text), 0);
  step.full = text.full;
  step.committed = text.committed;
  step.tentative = text.tentative;
  // full_len has to agree with the length of the NUL-terminated full text.
  EXPECT_EQ(text.full_len, step.full.size());
  return step;
}

// Converts milliseconds to a sample index at 16 samples per ms, so 150 ms gives sample 2400.
std::size_t at_ms(int64_t ms) { return static_cast<std::size_t>(ms * 16); }

// In these tests policy 0 commits closed segments, 1 commits only on finalize, 2 commits a stable
// prefix agreed over `agreement` passes, and 3 is refused.
int32_t begin(transcribe_session* s, uint32_t policy, int32_t agreement = 0, const void* ext = nullptr) {
  auto rp = prepared(transcribe_run_params_init);
  auto sp = prepared(transcribe_stream_params_init);
  sp.commit_policy = policy;
  sp.stable_prefix_agreement_n = agreement;
  sp.family_ext = ext;
  return transcribe_stream_begin(s, &rp, &sp);
}

TEST_F(Tones, AutoPolicyCommitsClosedSegmentsAndFinalizeCommitsTheRest) {
  Loaded l(write("tones-stream.gguf", tt::tones_model(kVocab)));
  ToneWriter w(kVocab);
  w.silence(100).words({"one", "two"}).segment_break(500).words({"three", "four"}).silence(100);
  const auto& a = w.samples();
  const auto& p = w.placed();
  // No stream has begun on a fresh session.
  EXPECT_EQ(transcribe_stream_get_state(l.session), TRANSCRIBE_STREAM_NONE);
  auto ext = prepared(transcribe_moonshine_streaming_stream_ext_init);
  // The auto policy stream begins with a family extension record passed through family_ext.
  ASSERT_EQ(begin(l.session, 0, 0, &ext), 0);
  EXPECT_EQ(transcribe_stream_get_state(l.session), TRANSCRIBE_STREAM_RUNNING);

  // Up to the middle of "two": "one" is heard, "two" is still sounding.
  auto s1 = feed(l.session, a, 0, at_ms(p[1].t0_ms + 50));
  EXPECT_EQ(s1.full, "one");
  EXPECT_EQ(s1.committed, "");
  EXPECT_EQ(s1.tentative, "one");
  EXPECT_TRUE(s1.update.result_changed);
  EXPECT_TRUE(s1.update.tentative_changed);
  EXPECT_FALSE(s1.update.committed_changed);
  EXPECT_EQ(s1.update.revision, 1);
  EXPECT_EQ(s1.update.input_received_ms, p[1].t0_ms + 50);
  EXPECT_EQ(s1.update.audio_committed_ms, 0);
  EXPECT_EQ(s1.update.buffered_ms, p[1].t0_ms + 50);

  // A feed of silence right after "two" (too short to close the segment).
  auto s2 = feed(l.session, a, at_ms(p[1].t0_ms + 50), at_ms(p[1].t1_ms + 100));
  EXPECT_EQ(s2.full, "one two");
  EXPECT_EQ(s2.committed, "");
  EXPECT_EQ(s2.update.revision, 2);

  // The long silence closes the first segment: it is committed.
  auto s3 = feed(l.session, a, at_ms(p[1].t1_ms + 100), at_ms(p[2].t0_ms));
  EXPECT_EQ(s3.committed, "one two");
  EXPECT_EQ(s3.tentative, "");
  EXPECT_TRUE(s3.update.committed_changed);
  EXPECT_TRUE(s3.update.tentative_changed);
  EXPECT_FALSE(s3.update.result_changed);
  EXPECT_EQ(s3.update.revision, 2);
  EXPECT_EQ(s3.update.audio_committed_ms, p[1].t1_ms);

  // A feed that changes nothing.
  auto s4 = feed(l.session, a, at_ms(p[2].t0_ms), at_ms(p[2].t0_ms));
  EXPECT_FALSE(s4.update.result_changed);
  EXPECT_FALSE(s4.update.committed_changed);
  EXPECT_FALSE(s4.update.tentative_changed);

  auto s5 = feed(l.session, a, at_ms(p[2].t0_ms), a.size());
  EXPECT_EQ(s5.full, "one two three four");
  EXPECT_EQ(s5.tentative, "three four");

  auto fin = prepared(transcribe_stream_update_init);
  // Finalize commits the remaining tentative words, marks everything up to the end of the audio as
  // committed, and leaves nothing buffered.
  ASSERT_EQ(transcribe_stream_finalize(l.session, &fin), 0);
  EXPECT_TRUE(fin.is_final);
  EXPECT_TRUE(fin.committed_changed);
  EXPECT_EQ(fin.audio_committed_ms, w.now_ms());
  EXPECT_EQ(fin.buffered_ms, 0);
  EXPECT_EQ(transcribe_stream_get_state(l.session), TRANSCRIBE_STREAM_FINALIZED);
  auto text = prepared(transcribe_stream_text_init);
  ASSERT_EQ(transcribe_stream_get_text(l.session, &text), 0);
  EXPECT_STREQ(text.committed, "one two three four");
  EXPECT_STREQ(text.tentative, "");
  // The finished stream is the session's transcript.
  const auto t = collect(l.session);
  EXPECT_EQ(t.text, "one two three four");
  EXPECT_EQ(t.words.size(), 4u);
  // The stream is over: feed and finalize are refused, reset is always accepted.
  auto u = prepared(transcribe_stream_update_init);
  EXPECT_EQ(transcribe_stream_feed(l.session, a.data(), 160, &u), TRANSCRIBE_ERR_INVALID_STATE);
  EXPECT_EQ(transcribe_stream_finalize(l.session, &u), TRANSCRIBE_ERR_INVALID_STATE);
  // Reset is called twice: the second call, made with no stream open, also returns 0 and leaves
  // the state at NONE.
  EXPECT_EQ(transcribe_stream_reset(l.session), 0);
  EXPECT_EQ(transcribe_stream_reset(l.session), 0);
  EXPECT_EQ(transcribe_stream_get_state(l.session), TRANSCRIBE_STREAM_NONE);
}

TEST_F(Tones, ALongStreamFedInSmallPiecesEndsAsTheBatchRunDoes) {
  Loaded l(write("tones-long-stream.gguf", tt::tones_model(kVocab)));
  ToneWriter w(kVocab);
  // Step k uses word (5k mod 8), which cycles through all eight words; a break after every sixth
  // word gives 25 breaks for 150 words, and so the 25 segments checked at the end.
  for (int k = 0; k < 150; ++k) {
    w.word(kVocab[static_cast<std::size_t>((k * 5) % 8)]);
    if (k % 6 == 5) w.segment_break();
  }
  w.silence(500);
  const auto& a = w.samples();
  ASSERT_EQ(begin(l.session, 0), 0);
  std::string committed_before;
  // 1555 samples is about 97.2 ms, which does not fit the model's frames evenly, so word
  // boundaries fall inside pieces.
  for (std::size_t at = 0; at < a.size(); at += 1555) {  // pieces not aligned to frames
    auto step = feed(l.session, a, at, std::min(a.size(), at + 1555));
    // Committed text only grows.
    ASSERT_EQ(step.committed.compare(0, committed_before.size(), committed_before), 0);
    committed_before = step.committed;
  }
  // The final word ends with a break and 500 ms of silence, so every word is committed before
  // finalize is called.
  EXPECT_EQ(committed_before, w.text());  // every segment was closed by silence
  auto fin = prepared(transcribe_stream_update_init);
  ASSERT_EQ(transcribe_stream_finalize(l.session, &fin), 0);
  const auto t = collect(l.session);
  EXPECT_EQ(t.text, w.text());
  ASSERT_EQ(t.words.size(), w.placed().size());
  for (std::size_t k = 0; k < t.words.size(); ++k) {
    EXPECT_EQ(t.words[k].t0, w.placed()[k].t0_ms) << k;
    EXPECT_EQ(t.words[k].t1, w.placed()[k].t1_ms) << k;
  }
  EXPECT_EQ(t.segments.size(), 25u);
}

TEST_F(Tones, OnFinalizePolicyCommitsNothingBeforeTheEnd) {
  Loaded l(write("tones-onfinal.gguf", tt::tones_model(kVocab)));
  ToneWriter w(kVocab);
  w.words({"one", "two"}).segment_break(600).word("three").silence(400);
  // With policy 1, a 600 ms break that would close a segment under policy 0 still commits nothing.
  ASSERT_EQ(begin(l.session, 1), 0);
  auto s = feed(l.session, w.samples(), 0, w.samples().size());
  EXPECT_EQ(s.committed, "");
  EXPECT_EQ(s.tentative, "one two three");
  auto fin = prepared(transcribe_stream_update_init);
  ASSERT_EQ(transcribe_stream_finalize(l.session, &fin), 0);
  auto text = prepared(transcribe_stream_text_init);
  transcribe_stream_get_text(l.session, &text);
  EXPECT_STREQ(text.committed, "one two three");
}

TEST_F(Tones, StablePrefixPolicyCommitsWhatTheLastPassesAgreeOn) {
  Loaded l(write("tones-stable.gguf", tt::tones_model(kVocab)));
  ToneWriter w(kVocab);
  w.silence(100).words({"one", "two", "three"}).silence(100);
  const auto& a = w.samples();
  const auto& p = w.placed();
  // Policy 2 with agreement 3 commits a word only once the last three passes all agree on it.
  ASSERT_EQ(begin(l.session, 2, 3), 0);
  // Each cut falls 20 ms after a word ends, so each feed adds exactly one more word to the
  // hypothesis.
  const std::size_t cut1 = at_ms(p[0].t1_ms + 20), cut2 = at_ms(p[1].t1_ms + 20), cut3 = at_ms(p[2].t1_ms + 20);
  EXPECT_EQ(feed(l.session, a, 0, cut1).committed, "");            // [one]
  EXPECT_EQ(feed(l.session, a, cut1, cut2).committed, "");         // [one two]: only two passes yet
  auto s3 = feed(l.session, a, cut2, cut3);                         // [one two three]: "one" in all three
  EXPECT_EQ(s3.committed, "one");
  EXPECT_EQ(s3.tentative, "two three");
  // The fourth pass agrees with the two before it on "one two", so the committed audio reaches the
  // end of "two".
  auto s4 = feed(l.session, a, cut3, a.size());                    // agreement on "one two"
  EXPECT_EQ(s4.committed, "one two");
  EXPECT_EQ(s4.update.audio_committed_ms, p[1].t1_ms);
  // An empty feed still makes a pass, and that third agreeing pass commits "three".
  auto s5 = feed(l.session, a, a.size(), a.size());
  EXPECT_EQ(s5.committed, "one two three");
  EXPECT_EQ(transcribe_stream_reset(l.session), 0);
}

// The model is capped at 1000 ms with long form off; 8000 samples is 500 ms, so two full feeds
// reach the cap exactly.
TEST_F(Tones, StreamStateAndItsRefusals) {
  auto f = tt::tones_model(kVocab);
  f.set("standin.supports.long_form", gw::Value::boolean(false));
  f.set("standin.max_audio_ms", gw::Value::i64(1000));
  Loaded l(write("tones-limit.gguf", f));
  std::vector<float> audio(8000, 0.0f);
  auto u = prepared(transcribe_stream_update_init);
  // Feeding with no stream begun, an unknown policy, a second begin and a batch run during a
  // stream are all refused.
  EXPECT_EQ(transcribe_stream_feed(l.session, audio.data(), 100, &u), TRANSCRIBE_ERR_INVALID_STATE);
  EXPECT_EQ(begin(l.session, 3), TRANSCRIBE_ERR_INVALID_ARGUMENT);
  ASSERT_EQ(begin(l.session, 0), 0);
  EXPECT_EQ(begin(l.session, 0), TRANSCRIBE_ERR_INVALID_STATE);
  EXPECT_EQ(run(l.session, audio), TRANSCRIBE_ERR_INVALID_STATE);
  ASSERT_EQ(transcribe_stream_feed(l.session, audio.data(), 8000, &u), 0);
  ASSERT_EQ(transcribe_stream_feed(l.session, audio.data(), 8000, &u), 0);
  // Past the model's limit the stream ends by itself.
  EXPECT_EQ(transcribe_stream_feed(l.session, audio.data(), 1, &u), TRANSCRIBE_ERR_INPUT_TOO_LONG);
  EXPECT_EQ(transcribe_stream_get_state(l.session), TRANSCRIBE_STREAM_ENDED);
  EXPECT_EQ(transcribe_stream_feed(l.session, audio.data(), 1, &u), TRANSCRIBE_ERR_INVALID_STATE);
  // A new stream can begin after it ended.

  // A finalize ends the stream even when its update record is refused.
  ASSERT_EQ(begin(l.session, 0), 0);
  // A zero-initialised record, unlike one from prepared(), is rejected as a bad struct size, yet
  // the stream still becomes FINALIZED.
  transcribe_stream_update zeroed{};
  EXPECT_EQ(transcribe_stream_finalize(l.session, &zeroed), TRANSCRIBE_ERR_BAD_STRUCT_SIZE);
  EXPECT_EQ(transcribe_stream_get_state(l.session), TRANSCRIBE_STREAM_FINALIZED);
  // Once the stream is finalized, a 500 ms batch run fits under the cap and is accepted.
  EXPECT_EQ(run(l.session, audio), 0);

  auto nostream = tt::tones_model(kVocab);
  // With the streaming capability off, begin fails before any policy is checked.
  nostream.set("standin.caps.streaming", gw::Value::boolean(false));
  Loaded n(write("tones-nostream.gguf", nostream));
  EXPECT_EQ(begin(n.session, 0), TRANSCRIBE_ERR_STREAMING_UNSUPPORTED);
}

TEST_F(Tones, LanguageIdentificationMapsWordRangesToLabels) {
  // Words 0-3 are "English", 4-5 "German", 6-7 "French".
  auto* m = load(write("langid.gguf", tt::langid_model(kVocab, {"en", "de", "fr"}, {{0, 4}, {4, 6}, {6, 8}})));
  ASSERT_NE(m, nullptr);
  auto sp = prepared(transcribe_langid_session_params_init);
  transcribe_langid_session* s = nullptr;
  ASSERT_EQ(transcribe_langid_session_init(m, &sp, &s), 0);
  ToneWriter w(kVocab);
  // Words 4, 5 and 5 fall in the German range [4, 6), word 1 in English and word 6 in French,
  // giving counts of 3, 1 and 1 over 5 words.
  w.words({"four", "five", "five", "one", "six"}).silence(200);
  struct Out {
    std::vector<std::pair<std::string, float>> candidates;
    float mass;
  };
  // Runs identification on the writer's audio, restricted to `allowed` when it is given, and
  // collects every candidate's label and probability along with the result value.
  const auto identify = [&](const std::vector<const char*>* allowed) {
    auto p = prepared(transcribe_langid_params_init);
    if (allowed) {
      p.labels = allowed->data();
      p.n_labels = static_cast<uint32_t>(allowed->size());
    }
    EXPECT_EQ(transcribe_langid_run(s, w.samples().data(), static_cast<uint32_t>(w.samples().size()), &p), 0);
    auto r = prepared(transcribe_langid_result_init);
    EXPECT_EQ(transcribe_langid_get_result(s, &r), 0);
    Out out{{}, r.result_value};
    for (int32_t i = 0; i < r.n_candidates; ++i) {
      auto c = prepared(transcribe_langid_candidate_init);
      EXPECT_EQ(transcribe_langid_get_candidate(s, i, &c), 0);
      out.candidates.emplace_back(c.label, c.p);
    }
    return out;
  };
  // "four five five" are German (3), "one" English (1), "six" French (1).
  auto all = identify(nullptr);
  ASSERT_EQ(all.candidates.size(), 3u);
  EXPECT_EQ(all.candidates[0].first, "de");
  EXPECT_FLOAT_EQ(all.candidates[0].second, 0.6f);
  EXPECT_EQ(all.candidates[1].first, "en");  // ties keep the label order
  EXPECT_FLOAT_EQ(all.candidates[1].second, 0.2f);
  EXPECT_EQ(all.candidates[2].first, "fr");
  EXPECT_FLOAT_EQ(all.mass, 1.0f);

  // "xx" is not a model label, so only "fr" and "en" remain; they come back in model label order,
  // and their mass is 0.2 + 0.2 = 0.4.
  std::vector<const char*> allowed = {"fr", "en", "xx"};
  auto some = identify(&allowed);
  ASSERT_EQ(some.candidates.size(), 2u);
  EXPECT_EQ(some.candidates[0].first, "en");
  EXPECT_EQ(some.candidates[1].first, "fr");
  EXPECT_FLOAT_EQ(some.mass, 0.4f);

  // A batch run on the same words reports the best label as the language.
  auto f = tt::langid_model(kVocab, {"en", "de", "fr"}, {{0, 4}, {4, 6}, {6, 8}});
  // With the role set to "asr", the language-ID model loads as a transcription session, and its
  // best label, "de", becomes the language of the batch transcript.
  f.set("standin.role", gw::Value::string("asr"));
  Loaded asr(write("langid-asr.gguf", f));
  ASSERT_EQ(run(asr.session, w.samples()), 0);
  EXPECT_EQ(collect(asr.session).language, "de");

  // Silence: every label is equally likely.
  std::vector<float> silence(8000, 0.0f);
  auto p = prepared(transcribe_langid_params_init);
  ASSERT_EQ(transcribe_langid_run(s, silence.data(), 8000, &p), 0);
  auto c = prepared(transcribe_langid_candidate_init);
  // On silence each of the three labels gets 1/3; index 3 is past the last candidate and is
  // refused.
  ASSERT_EQ(transcribe_langid_get_candidate(s, 2, &c), 0);
  EXPECT_NEAR(c.p, 1.0f / 3, 1e-6);
  EXPECT_EQ(transcribe_langid_get_candidate(s, 3, &c), TRANSCRIBE_ERR_INVALID_ARGUMENT);
  p.n_labels = 2;  // a count without an array
  EXPECT_EQ(transcribe_langid_run(s, silence.data(), 8000, &p), TRANSCRIBE_ERR_INVALID_ARGUMENT);
  transcribe_langid_session_free(s);
  transcribe_model_free(m);
}

TEST_F(Tones, TheShippedLanguageDetectorHearsItsLabelWordsAndDefaultsToEnglish) {
  auto* m = load(STANDIN_LANGID_MODEL);
  ASSERT_NE(m, nullptr);
  auto sp = prepared(transcribe_langid_session_params_init);
  transcribe_langid_session* s = nullptr;
  ASSERT_EQ(transcribe_langid_session_init(m, &sp, &s), 0);
  auto caps = prepared(transcribe_capabilities_init);
  ASSERT_EQ(transcribe_model_get_capabilities(m, &caps), 0);
  // The capabilities list 107 language labels, and the writer uses those labels as its words, so
  // each label has its own tone.
  ASSERT_EQ(caps.n_languages, 107);
  std::vector<std::string> labels(caps.languages, caps.languages + caps.n_languages);
  const auto best = [&](const std::vector<float>& audio, std::vector<const char*> allowed) {
    auto p = prepared(transcribe_langid_params_init);
    p.labels = allowed.data();
    p.n_labels = static_cast<uint32_t>(allowed.size());
    EXPECT_EQ(transcribe_langid_run(s, audio.data(), static_cast<uint32_t>(audio.size()), &p), 0);
    auto c = prepared(transcribe_langid_candidate_init);
    EXPECT_EQ(transcribe_langid_get_candidate(s, 0, &c), 0);
    // A null label is turned into an empty string before it goes into std::string.
    return std::pair<std::string, float>(c.label ? c.label : "", c.p);
  };
  ToneWriter w(labels);
  w.words({"de", "de", "fi"}).silence(200);
  // Two "de" and one "fi" out of three words give "de" a probability of 2/3.
  EXPECT_EQ(best(w.samples(), {"en", "de", "fi"}), (std::pair<std::string, float>("de", 2.0f / 3)));
  std::vector<float> silence(16000, 0.0f);
  // On silence the answer is "en" with probability 1, even though "de" is listed first.
  EXPECT_EQ(best(silence, {"de", "en"}), (std::pair<std::string, float>("en", 1.0f)));
  transcribe_langid_session_free(s);
  transcribe_model_free(m);
}

TEST_F(Tones, VoiceActivityGivesAProbabilityPer512SampleFrame) {
  auto* m = load(STANDIN_VAD_MODEL);
  ASSERT_NE(m, nullptr);
  auto info = prepared(transcribe_vad_info_init);
  ASSERT_EQ(transcribe_vad_get_info(m, &info), 0);
  // One frame is 512 samples at 16000 Hz, which is 32 ms, so frame k starts at 32·k ms.
  EXPECT_EQ(info.sample_rate, 16000);
  EXPECT_EQ(info.frame_size, 512);
  auto vp = prepared(transcribe_vad_session_params_init);
  vp.streaming = 1;
  transcribe_vad_session* s = nullptr;
  ASSERT_EQ(transcribe_vad_session_init(m, &vp, &s), 0);
  // 2 silent frames, 3 loud frames, 1 quiet frame, then half a frame kept for the next feed.
  std::vector<float> audio(512 * 6 + 256, 0.0f);
  // Samples 1024 to 2559 fill frames 2, 3 and 4 with ±0.1, and samples 2560 to 3071 fill frame 5
  // with ±0.001.
  for (std::size_t k = 1024; k < 1024 + 1536; ++k) audio[k] = (k % 2 ? 0.1f : -0.1f);
  for (std::size_t k = 2560; k < 3072; ++k) audio[k] = (k % 2 ? 0.001f : -0.001f);
  ASSERT_EQ(transcribe_vad_stream_feed(s, audio.data(), static_cast<int32_t>(audio.size())), 0);
  auto r = prepared(transcribe_vad_result_init);
  ASSERT_EQ(transcribe_vad_get_result(s, &r), 0);
  ASSERT_EQ(r.n_probs, 6);
  EXPECT_EQ(r.frames_total, 6);
  const float* p = transcribe_vad_probs(s);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 0.0f);
  EXPECT_EQ(p[1], 0.0f);
  for (int k = 2; k < 5; ++k) EXPECT_GT(p[k], 0.99f) << k;   // -20 dBFS
  EXPECT_LT(p[5], 0.01f);                                     // -60 dBFS
  ASSERT_EQ(r.n_segments, 1);
  auto seg = prepared(transcribe_vad_segment_init);
  ASSERT_EQ(transcribe_vad_get_segment(s, 0, &seg), 0);
  // The speech runs over frames 2 to 4, so the segment spans 2·32 = 64 ms to 5·32 = 160 ms.
  EXPECT_EQ(seg.t0_ms, 64);
  EXPECT_EQ(seg.t1_ms, 160);
  // The kept half frame completes with the next feed.
  std::vector<float> rest(256, 0.0f);
  // The 256 kept samples plus these 256 make one whole frame, so this feed yields one probability
  // and the frame count reaches 7.
  ASSERT_EQ(transcribe_vad_stream_feed(s, rest.data(), 256), 0);
  ASSERT_EQ(transcribe_vad_get_result(s, &r), 0);
  EXPECT_EQ(r.n_probs, 1);
  EXPECT_EQ(r.frames_total, 7);
  // Less than a frame: no probabilities, and a null pointer.
  ASSERT_EQ(transcribe_vad_stream_feed(s, rest.data(), 100), 0);
  ASSERT_EQ(transcribe_vad_get_result(s, &r), 0);
  EXPECT_EQ(r.n_probs, 0);
  EXPECT_EQ(transcribe_vad_probs(s), nullptr);
  // Reset clears the frame count back to 0.
  EXPECT_EQ(transcribe_vad_stream_reset(s), 0);
  ASSERT_EQ(transcribe_vad_get_result(s, &r), 0);
  EXPECT_EQ(r.frames_total, 0);
  // A null buffer with a nonzero count is refused.
  EXPECT_EQ(transcribe_vad_stream_feed(s, nullptr, 10), TRANSCRIBE_ERR_INVALID_ARGUMENT);
  transcribe_vad_session_free(s);
  transcribe_model_free(m);
}

}  // namespace
}  // namespace standin_test
