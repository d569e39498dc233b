/*
 * Drives TranscriptionManager::transcribe and ChunkedTranscription through the fakes and checks
 * several things: the engine run options, the returned text and language evidence, the logged
 * lines, the lifetime of the model and detector, and long-form cutting. Loaded registers a model
 * "tones" on the fake registry and engine and selects it. Detecting adds spoken languages,
 * detector labels and a detector path, which leads to a detect plan. LongForm turns off the
 * engine's long-form support and injects FixedCutter so that audio is decoded in pieces. Tests
 * that transcribe build a rig, call make() or ready(), then read back what the fake engine
 * recorded in runs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "manager_fakes.h"
#include "transcription/chunked.h"

namespace korva::transcription {
namespace {

using namespace std::chrono_literals;
using testing::Rig;

// Cuts as the pause cutter does on speech without pauses: while pushing, 30 s
// pieces while more than 45 s stay buffered; at finish, 30 s pieces until at
// most 40 s remain, then the rest.
class FixedCutter final : public PieceCutter {
 public:
  // Appends to the buffer, then cuts 480000-sample (30 s) pieces while more than 720000 (45 s)
  // remain, so a push never leaves more than 45 s behind. Ten minutes (9,600,000 samples) in one
  // push gives 19 pieces and leaves 480000, since 9,600,000 − 19 × 480000 = 480000 ≤ 720000.
  std::vector<std::vector<float>> push(std::vector<float> samples) override {
    buffer_.insert(buffer_.end(), samples.begin(), samples.end());
    std::vector<std::vector<float>> out;
    while (buffer_.size() > 720000) out.push_back(take(480000));
    return out;
  }
  // Cuts 30 s pieces while more than 640000 (40 s) remain, then emits whatever is left as one last
  // piece, so no piece exceeds 40 s. The 480000 left after the ten-minute push becomes the 20th
  // piece. 39 s (624000) pushed alone comes out as a single piece, and an empty buffer gives
  // nothing.
  std::vector<std::vector<float>> finish() override {
    std::vector<std::vector<float>> out;
    while (buffer_.size() > 640000) out.push_back(take(480000));
    if (!buffer_.empty()) out.push_back(take(buffer_.size()));
    return out;
  }

 private:
  // Moves the first n samples out of the buffer; every caller passes an n no larger than
  // buffer_.size().
  std::vector<float> take(std::size_t n) {
    std::vector<float> piece(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
    return piece;
  }
  std::vector<float> buffer_;
};

// Constant nonzero samples, which the tests rely on counting as speech, while all-zero samples
// count as silence. At 16000 samples per second, n = 32000 is 2 s.
std::vector<float> speech(std::size_t n) { return std::vector<float>(n, 0.25f); }

// Registers "tones" for the given languages, makes the engine's next load report the same
// languages with long-form support, and selects "tones" in the host settings.
struct Loaded : Rig {
  explicit Loaded(std::vector<std::string> languages = {"en", "de", "fr"}) {
    models->add("tones", "Tones", languages);
    engine->next_info = testing::tones_info(languages);
    engine->next_info.supports_long_form = true;
    host->set([](auto& s) { s.selected_model = "tones"; });
  }
  // Builds the manager and loads "tones", recording a test failure if the load fails; tests that
  // must act before loading call make() instead.
  TranscriptionManager& ready() {
    auto& m = make();
    EXPECT_TRUE(m.load_model("tones"));
    return m;
  }
};

// The spoken language "de" becomes both the run language and the result's Selected evidence; 32000
// samples are 2 s. The log checks show the result is logged as redacted, so the transcript text
// never reaches the log.
TEST(Batch, ReturnsTheEngineTextWithTheRunLanguage) {
  Loaded rig;
  rig.engine->texts_by_run = {"Tone four forty."};
  rig.host->set([](auto& s) { s.spoken_languages = {"de"}; });
  auto& m = rig.ready();
  testing::LogCapture logs;
  auto r = m.transcribe(speech(32000), rig.clock->now());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->text, "Tone four forty.");
  EXPECT_EQ(r->language, std::pair(std::optional<std::string>("de"), LanguageSource::Selected));
  ASSERT_EQ(rig.engine->runs.size(), 1u);
  const auto& o = rig.engine->runs[0].options;
  EXPECT_EQ(o.language, "de");
  EXPECT_EQ(o.task, engine::RunTask::Transcribe);
  EXPECT_EQ(o.spec_k_drafts, -1);
  EXPECT_EQ(o.timestamps, engine::TimestampKind::Auto);
  EXPECT_TRUE(logs.has("Transcription language: de (Selected)"));
  EXPECT_TRUE(logs.has("Transcription result: [REDACTED]"));
  EXPECT_FALSE(logs.contains("Tone four"));
}

// Runs four cases on one manager in order. Empty audio succeeds with empty text before any model
// check. Audio sent before loading fails without reaching the engine. After loading, the queued
// run errors are used one per run.
TEST(Batch, EmptyNoModelFailureAndCancellation) {
  Loaded rig;
  auto& m = rig.make();
  testing::LogCapture logs;
  auto empty = m.transcribe({}, rig.clock->now());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text, "");
  EXPECT_FALSE(empty->language);
  EXPECT_TRUE(logs.has("Empty audio vector"));

  auto none = m.transcribe(speech(100), rig.clock->now());
  EXPECT_EQ(none.error().text, "Model is not loaded for transcription.");
  EXPECT_TRUE(rig.engine->runs.empty());

  ASSERT_TRUE(m.load_model("tones"));
  // The errors are consumed in order. The cancelled run keeps "tones" loaded. The failed run, with
  // lose_model_on_error set, leaves no model and sends an "unloaded" state event carrying the
  // error text.
  rig.engine->run_errors = {EngineRunError::cancelled(), EngineRunError::failed("worker crashed")};
  auto cancelled = m.transcribe(speech(100), rig.clock->now());
  EXPECT_EQ(cancelled.error().kind, TranscribeError::Kind::Cancelled);
  EXPECT_EQ(m.get_current_model(), "tones");
  rig.engine->lose_model_on_error = true;
  auto failed = m.transcribe(speech(100), rig.clock->now());
  EXPECT_EQ(failed.error().text, "transcribe-cpp transcription failed: worker crashed");
  EXPECT_FALSE(m.get_current_model());
  EXPECT_EQ(rig.host->events.back(),
            (ModelStatePayload{"unloaded", std::nullopt, std::nullopt, std::string("worker crashed")}));
}

// Translation is requested only when the engine supports it and the selected language is not "en".
// The three cases give: translate; no translation for lack of support; no translation for English
// speech.
TEST(Batch, TranslationAndLanguageDrop) {
  struct Case {
    bool supports_translate;
    std::string selected;
    bool translating;
  };
  for (const auto& c : std::vector<Case>{{true, "de", true}, {false, "de", false}, {true, "en", false}}) {
    Loaded rig;
    rig.engine->next_info.capabilities.supports_translate = c.supports_translate;
    rig.host->set([&](auto& s) {
      s.translate_to_english = true;
      s.selected_language = c.selected;
    });
    auto& m = rig.ready();
    testing::LogCapture logs;
    ASSERT_TRUE(m.transcribe(speech(100), rig.clock->now()));
    const auto& o = rig.engine->runs.back().options;
    EXPECT_EQ(o.task, c.translating ? engine::RunTask::Translate : engine::RunTask::Transcribe);
    EXPECT_EQ(o.target_language, c.translating ? std::optional<std::string>("en") : std::nullopt);
    EXPECT_TRUE(logs.contains("x real-time) (translated)"));
  }
  // A fixed language the loaded model does not advertise runs without one.
  Loaded rig({"en", "de", "fr"});
  // The loaded engine advertises only en and fr, while the registry entry is widened to include de
  // after loading. The run still drops "de", so the loaded engine's capability list is what
  // decides.
  rig.engine->next_info.capabilities.languages = {"en", "fr"};
  rig.engine->engine_language = "fr";
  rig.host->set([](auto& s) { s.selected_language = "de"; });
  auto& m = rig.make();
  ASSERT_TRUE(m.load_model("tones"));
  rig.models->registry["tones"].supported_languages = {"en", "de", "fr"};
  testing::LogCapture logs;
  auto r = m.transcribe(speech(100), rig.clock->now());
  ASSERT_TRUE(r);
  EXPECT_EQ(rig.engine->runs.back().options.language, std::nullopt);
  // With no language sent, the result reports the engine's own language "fr" with the Model
  // source.
  EXPECT_EQ(r->language, std::pair(std::optional<std::string>("fr"), LanguageSource::Model));
  EXPECT_FALSE(logs.contains("isn't one the loaded model advertises"));
}

// The direct cases mark out what an echo is. The words in list order count, even with punctuation,
// lower case or one trailing word. With a two-word list, "Kubernetes and Grafana" does not count,
// and neither do the words inside a longer sentence.
TEST(Batch, CustomWordsEcho) {
  std::vector<std::string> words{"Kubernetes", "Grafana", "Prometheus"};
  EXPECT_TRUE(is_vocabulary_echo("Kubernetes, Grafana, Prometheus.", words));
  EXPECT_TRUE(is_vocabulary_echo("kubernetes grafana prometheus and", words));
  EXPECT_FALSE(is_vocabulary_echo("Kubernetes and Grafana", {"Kubernetes", "Grafana"}));
  EXPECT_FALSE(is_vocabulary_echo("I deployed Kubernetes with Grafana and Prometheus today at work", words));

  // With vocabulary support the custom words go to the run as its vocabulary. An engine answer
  // made only of those words turns into an empty result and both log lines.
  Loaded rig;
  rig.engine->next_info.supports_vocabulary = true;
  rig.engine->texts_by_run = {"Kubernetes, Grafana, Prometheus."};
  rig.host->set([&](auto& s) { s.custom_words = words; });
  auto& m = rig.ready();
  testing::LogCapture logs;
  auto r = m.transcribe(speech(100), rig.clock->now());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "");
  EXPECT_EQ(rig.engine->runs[0].options.vocabulary, words);
  EXPECT_TRUE(logs.has("The model returned the custom words, not speech; dropping them"));
  EXPECT_TRUE(logs.has("Transcription result is empty"));
}

// Piece texts are joined with one space ("Hello " + "world", "a" + "b"), while the CJK pieces are
// joined with none. A whitespace-only piece adds nothing, and a lone piece comes back untrimmed.
// The language is kept when the pieces agree and dropped when they differ (zh and ja), and it is
// none when there are no pieces.
TEST(Batch, CombineRunResults) {
  auto t = [](std::string text, std::optional<std::string> lang = std::nullopt) {
    engine::Transcript x;
    x.text = std::move(text);
    x.language = std::move(lang);
    return x;
  };
  EXPECT_EQ(combine_run_results({t(" one ")}).first, " one ");
  EXPECT_EQ(combine_run_results({t("Hello ", "en"), t("world", "en")}),
            std::pair(std::string("Hello world"), std::optional<std::string>("en")));
  EXPECT_EQ(combine_run_results({t("你好", "zh"), t("世界", "ja")}),
            std::pair(std::string("你好世界"), std::optional<std::string>()));
  EXPECT_EQ(combine_run_results({t("a", "en"), t("  "), t("b", "en")}).first, "a b");
  EXPECT_EQ(combine_run_results({}).second, std::nullopt);
}

// Translating wins over everything. A detected run language is reported as detected whatever the
// setting says. A selected run language counts as the user's choice only when the setting names
// it, region ignored ("de-AT" gives "de"); otherwise it counts as model-constrained. Without a run
// language, a single-language model ("ja") outranks the engine's report ("fr"). Otherwise the
// engine's report is used, unless it is "auto", which gives unknown.
TEST(Batch, ResolveResultLanguage) {
  RawTranscription raw;
  raw.run.model_languages = {"en", "de"};
  raw.run.translating = true;
  EXPECT_EQ(resolve_result_language(raw, "auto", "de"), LanguageEvidence::translated_to_english());
  raw.run.translating = false;
  raw.run.language = "de";
  raw.run.language_source = LanguageSource::Detected;
  EXPECT_EQ(resolve_result_language(raw, "fr", {}), LanguageEvidence::detected("de"));
  raw.run.language_source = LanguageSource::Selected;
  EXPECT_EQ(resolve_result_language(raw, "auto", {}), LanguageEvidence::model_constrained("de"));
  EXPECT_EQ(resolve_result_language(raw, "de-AT", {}), LanguageEvidence::user_selected("de"));
  EXPECT_EQ(resolve_result_language(raw, "fr", {}), LanguageEvidence::model_constrained("de"));
  raw.run.language.reset();
  EXPECT_EQ(resolve_result_language(raw, "auto", "fr"), LanguageEvidence::model_detected("fr"));
  EXPECT_EQ(resolve_result_language(raw, "auto", "auto"), LanguageEvidence::unknown());
  raw.run.model_languages = {"ja"};
  EXPECT_EQ(resolve_result_language(raw, "auto", "fr"), LanguageEvidence::model_constrained("ja"));
}

// ---- speech language identification ----

struct Detecting : Loaded {
  // Spoken languages de and fr plus a downloaded detector whose labels cover them; the long-form
  // test asserts that this yields a Detect plan.
  Detecting() {
    host->set([](auto& s) { s.spoken_languages = {"de", "fr"}; });
    models->labels = {"en", "de", "fr"};
    models->detector_path = "/models/langid.gguf";
  }
};

TEST(Identification, PicksTheAllowedBestCandidate) {
  Detecting rig;
  // Label scores first, then the share of mass on allowed labels, which the log prints as "allowed
  // mass 95.0%".
  rig.detector_answer = {{{"de", 0.55f}, {"fr", 0.40f}}, 0.95f};
  auto& m = rig.ready();
  testing::LogCapture logs;
  // 200000 samples are 12.5 s, longer than the window, so only the first 80000 samples (5 s) are
  // scored.
  auto r = m.transcribe(speech(200000), rig.clock->now());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->language, std::pair(std::optional<std::string>("de"), LanguageSource::Detected));
  EXPECT_EQ(rig.engine->runs.back().options.language, "de");
  // Only the spoken languages are offered to the detector, not every label it knows.
  EXPECT_EQ(rig.detector_calls->last_allowed, (std::vector<std::string>{"de", "fr"}));
  // The default window of 5 s is all that is scored.
  EXPECT_EQ(rig.detector_calls->last_samples, 80000u);
  EXPECT_TRUE(logs.contains("Language detection: de (de 55.0%, fr 40.0%; 5.00 s of speech, allowed mass 95.0%, "
                            "uncertain, "));
  // The detector stays loaded for the next take and goes with the model.
  ASSERT_TRUE(m.transcribe(speech(200000), rig.clock->now()));
  EXPECT_EQ(rig.detector_calls->loads, 1);
  EXPECT_TRUE(m.language_detector_loaded());
  m.unload_model();
  EXPECT_FALSE(m.language_detector_loaded());
}

// The hook runs inside identification and joins a thread that calls request_unload, so the test
// would hang if unloading waited for the detector. Identification still returns its answer, and
// afterwards the detector is no longer loaded.
TEST(Identification, UnloadDuringIdentificationDoesNotWait) {
  Detecting rig;
  rig.detector_answer = {{{"fr", 0.9f}}, 1.0f};
  auto& m = rig.ready();
  bool unloaded_while_busy = false;
  rig.detector_calls->during_identify = [&] {
    // Another thread unloads while the detector is in use: it must not wait.
    std::thread t([&] {
      m.request_unload();
      unloaded_while_busy = true;
    });
    t.join();
    // Cleared so that the hook fires on the first identification only.
    rig.detector_calls->during_identify = nullptr;
  };
  // Calls the planning and identification steps directly, without transcribe.
  auto p = m.plan_for_model(rig.host->get_settings(), *m.loaded_model_info());
  auto got = m.identify_speech_language(rig.host->get_settings(), p, speech(100000));
  EXPECT_TRUE(unloaded_while_busy);
  EXPECT_EQ(got, std::pair(std::optional<std::string>("fr"), LanguageSource::Detected));
  EXPECT_FALSE(m.language_detector_loaded());
}

// Every case ends with "de", the first spoken language, under the Fallback source, and checks for
// the log line that gives the reason.
TEST(Identification, FallbacksTable) {
  struct Case {
    const char* name;
    std::function<void(Detecting&)> setup;
    std::vector<float> audio;
    std::optional<std::string> language;
    const char* log;
  };
  std::vector<float> silence(200000, 0.0f);
  std::vector<float> short_speech(16000, 0.0f);
  // 7680 samples at 16000 per second are 0.48 s of speech, just under the 0.5 s minimum; the rest
  // of the second is zero.
  std::fill(short_speech.begin(), short_speech.begin() + 7680, 0.3f);  // 15 frames of 512
  std::vector<Case> cases = {
      {"no detector", [](Detecting& r) { r.models->detector_path.reset(); }, speech(200000), "de",
       "Language detection: the detector isn't downloaded; transcribing as de, the first preferred language"},
      {"silence", [](Detecting&) {}, silence, "de",
       "Language detection: skipped, 0.00 s of speech is under the 0.5 s minimum; transcribing as de, the first "
       "preferred language"},
      {"too little speech", [](Detecting&) {}, short_speech, "de",
       "Language detection: skipped, 0.48 s of speech is under the 0.5 s minimum; transcribing as de, the first "
       "preferred language"},
      {"best not allowed", [](Detecting& r) { r.detector_answer = {{{"en", 0.9f}}, 0.1f}; }, speech(200000), "de",
       "Language detection returned no usable language; transcribing as de, the first preferred language"},
      {"NaN", [](Detecting& r) { r.detector_answer = {{{"fr", std::nanf("")}}, 0.1f}; }, speech(200000), "de",
       "Language detection returned no usable language; transcribing as de, the first preferred language"},
  };
  // A fresh rig per case keeps one case's setup out of the next.
  for (auto& c : cases) {
    Detecting rig;
    c.setup(rig);
    auto& m = rig.ready();
    testing::LogCapture logs;
    auto r = m.transcribe(c.audio, rig.clock->now());
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->language, std::pair(c.language, LanguageSource::Fallback)) << c.name;
    EXPECT_TRUE(logs.has(c.log)) << c.name;
  }
}

// The model can detect language itself and detection is set to Always. With silent audio, the run
// goes out with no language, and the result has no language under the Fallback source.
TEST(Identification, ModelFallbackPlanSkipped) {
  Detecting rig;
  rig.models->registry["tones"].supports_language_detection = true;
  rig.engine->next_info.capabilities.supports_language_detect = true;
  rig.host->set([](auto& s) { s.language_detection = settings::LanguageDetectionMode::Always; });
  auto& m = rig.ready();
  testing::LogCapture logs;
  auto r = m.transcribe(std::vector<float>(100000, 0.0f), rig.clock->now());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->language, std::pair(std::optional<std::string>(), LanguageSource::Fallback));
  EXPECT_EQ(rig.engine->runs.back().options.language, std::nullopt);
  EXPECT_TRUE(logs.contains("using the model's own detection"));
}

// ---- long-form ----

struct LongForm : Loaded {
  // Without engine long-form support the audio goes through the injected cutter, which ignores the
  // VAD backend it is given.
  LongForm() {
    engine->next_info.supports_long_form = false;
    cutter = [](settings::VadBackend) { return std::make_unique<FixedCutter>(); };
  }
};

// Ten minutes give 19 pieces during the push and one at finish. Each run stays within 640000
// samples (40 s), all runs share the first run's options, and the expected text is "piece1" to
// "piece20" joined by single spaces.
TEST(LongForm, TenMinutesAreCutAndDecodedInPieces) {
  LongForm rig;
  auto& m = rig.ready();
  testing::LogCapture logs;
  auto r = m.transcribe(speech(600 * 16000), rig.clock->now());
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(rig.engine->runs.size(), 20u);
  std::string want;
  for (std::size_t i = 0; i < rig.engine->runs.size(); ++i) {
    EXPECT_LE(rig.engine->runs[i].samples, 640000u);
    EXPECT_EQ(rig.engine->runs[i].options, rig.engine->runs[0].options);
    want += (i ? " piece" : "piece") + std::to_string(i + 1);
  }
  EXPECT_EQ(r->text, want);
  EXPECT_TRUE(logs.has("Decoded 600.0s of audio in 20 chunks"));
  EXPECT_TRUE(logs.contains("Decoded long-form chunk 20 (30.0s of audio)"));
}

TEST(LongForm, PiecesAreDecodedWhilePushingAndTheRestAtFinish) {
  LongForm rig;
  auto& m = rig.ready();
  // Built directly with epoch 7 and an already prepared run, so there is no language step. 19 runs
  // happen inside push_samples and the 20th happens only at finish, and every run carries that
  // epoch.
  ChunkedTranscription ct(m, 7, ChunkedTranscription::Run(PreparedRun{}), "tones", settings::VadBackend::Silero);
  ct.push_samples(speech(600 * 16000));
  EXPECT_EQ(rig.engine->runs.size(), 19u);
  auto done = std::move(ct).finish();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->first.size(), 20u);
  for (const auto& run : rig.engine->runs) EXPECT_EQ(run.epoch, 7u);
}

TEST(LongForm, ShortTakeIsOnePieceAndFailureStops) {
  {
    LongForm rig;
    auto& m = rig.ready();
    testing::LogCapture logs;
    // 39 s stays under both the 45 s push limit and the 40 s finish limit, so it is decoded as one
    // piece and no chunk summary is logged.
    ASSERT_TRUE(m.transcribe(speech(39 * 16000), rig.clock->now()));
    EXPECT_EQ(rig.engine->runs.size(), 1u);
    EXPECT_FALSE(logs.contains("chunks"));
  }
  {
    LongForm rig;
    // The first run succeeds and the second fails, so decoding stops after 2 of the 20 pieces and
    // the engine's error becomes the transcription error.
    rig.engine->run_errors = {std::nullopt, EngineRunError::failed("decode error")};
    auto& m = rig.ready();
    testing::LogCapture logs;
    auto r = m.transcribe(speech(600 * 16000), rig.clock->now());
    EXPECT_EQ(r.error().text, "transcribe-cpp transcription failed: decode error");
    EXPECT_EQ(rig.engine->runs.size(), 2u);
    EXPECT_TRUE(logs.has("Chunk decoding stopped: decode error"));
  }
  {
    // Chunking off, or a long-form model: one run.
    LongForm rig;
    rig.host->set([](auto& s) { s.long_form_chunking = false; });
    auto& m = rig.ready();
    ASSERT_TRUE(m.transcribe(speech(600 * 16000), rig.clock->now()));
    EXPECT_EQ(rig.engine->runs.size(), 1u);
  }
}

// The pending run identifies the language from its first piece and sends that language with every
// run. The first 100 s push gives 2 pieces (1,600,000 − 2 × 480000 leaves 640000). The second
// gives 4 (2,240,000 − 4 × 480000 leaves 320000), and finish adds the last. That makes 7 runs and
// one detector call.
TEST(LongForm, PendingRunIdentifiesFromTheFirstPieceOnly) {
  struct Both : LongForm {
    Both() {
      host->set([](auto& s) { s.spoken_languages = {"de", "fr"}; });
      models->labels = {"de", "fr"};
      models->detector_path = "/models/langid.gguf";
      detector_answer = {{{"fr", 0.9f}}, 1.0f};
    }
  } rig;
  auto& m = rig.ready();
  auto info = *m.loaded_model_info();
  auto s = rig.host->get_settings();
  auto p = m.plan_for_model(s, info);
  ASSERT_EQ(p.kind, LanguagePlan::Kind::Detect);
  ChunkedTranscription ct(m, 0, ChunkedTranscription::Pending{info, s, p}, "tones", s.vad_backend);
  ct.push_samples(speech(100 * 16000));
  ct.push_samples(speech(100 * 16000));
  auto done = std::move(ct).finish();
  ASSERT_TRUE(done);
  EXPECT_EQ(rig.detector_calls->runs, 1);
  EXPECT_EQ(done->first.size(), rig.engine->runs.size());
  EXPECT_EQ(done->second.language, "fr");
  for (const auto& run : rig.engine->runs) EXPECT_EQ(run.options.language, "fr");

  // Finished without any piece: prepared with no audio, so the fallback is used.
  ChunkedTranscription empty(m, 0, ChunkedTranscription::Pending{info, s, p}, "tones", s.vad_backend);
  auto none = std::move(empty).finish();
  ASSERT_TRUE(none);
  // "de" is the first of the spoken languages.
  EXPECT_EQ(none->second.language, "de");
  EXPECT_EQ(none->second.language_source, LanguageSource::Fallback);
}

}  // namespace
}  // namespace korva::transcription
