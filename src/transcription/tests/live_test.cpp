// Live transcription on fakes: the live thread, its feed and outcome, the
// streaming mode with its events and statistics, and the long-form chunking
// mode on a fake clock.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "manager_fakes.h"
#include "transcription/live.h"

namespace korva::transcription {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::Rig;

std::vector<float> speech(std::size_t n) { return std::vector<float>(n, 0.25f); }

// Waits (2 s at most) until `done` holds.
template <class Pred>
bool eventually(Pred done) {
  for (int i = 0; i < 400 && !done(); ++i) std::this_thread::sleep_for(5ms);
  return done();
}

engine::StreamText stream_text(std::string committed, std::string tentative) {
  return {committed + tentative, std::move(committed), std::move(tentative)};
}

StreamFinalized finalized(std::string full, std::optional<std::string> language = std::nullopt) {
  StreamFinalized f;
  f.text = {full, full, ""};
  f.language = std::move(language);
  f.compute = 500ms;
  f.update.revision = 9;
  return f;
}

// A loaded model that streams, selected.
struct Streaming : Rig {
  explicit Streaming(std::vector<std::string> languages = {"en"}) {
    models->add("tones", "Tones", languages);
    engine->next_info = testing::tones_info(languages);
    engine->next_info.capabilities.supports_streaming = true;
    host->set([](auto& s) { s.selected_model = "tones"; });
  }
  TranscriptionManager& ready() {
    auto& m = make();
    EXPECT_TRUE(m.load_model("tones"));
    return m;
  }
  // The feed as the recording sink reaches it.
  void push(std::size_t n) { manager->live().feed->push_samples(speech(n)); }
  bool stream_started() {
    std::lock_guard lock(engine->mu);
    return engine->stream.has_value();
  }
  // Blocks the live thread in its wait for a model load until `end_loading`.
  void hold_loading() { ASSERT_TRUE(manager->try_begin_loading()); }
  bool released() { return manager->live().live_id.load() == 0 && !manager->live().feed->feeding(); }
};

// ---- the frame: start, feed, outcome, end ----

TEST(Live, AStreamedTakeShowsItsTextAndIsFinishedFromTheFinalize) {
  Streaming rig;
  auto& m = rig.ready();
  int n = 0;
  rig.engine->on_feed = [&](std::size_t) -> std::optional<StreamFeedUpdate> {
    ++n;
    StreamFeedUpdate u;
    u.compute = 10ms;
    u.update.revision = n;
    if (n == 1) u.text = stream_text("", "alpha");
    if (n == 2) u.text = stream_text("alpha ", "bra");
    if (n == 3) u.text = stream_text("alpha bravo", "");
    return u;
  };
  rig.engine->finalize_reply = std::optional(finalized(" alpha bravo", "en"));
  LogCapture logs;

  m.start_stream();
  ASSERT_TRUE(eventually([&] { return rig.stream_started(); }));
  EXPECT_TRUE(m.live().live_active);
  for (int i = 0; i < 3; ++i) rig.push(1600);

  auto r = finish_live_transcription(m, speech(4800));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->text, "alpha bravo");
  // Not run again in batch.
  EXPECT_TRUE(rig.engine->runs.empty());
  EXPECT_EQ(rig.host->stream_texts,
            (std::vector<std::pair<std::string, std::string>>{{"", "alpha"}, {"alpha ", "bra"}, {"alpha bravo", ""}}));
  ASSERT_EQ(rig.engine->feeds.size(), 3u);
  EXPECT_EQ(rig.engine->feeds[0].samples, 1600u);
  ASSERT_EQ(rig.engine->stream_starts.size(), 1u);
  EXPECT_EQ(rig.engine->stream_starts[0].options, engine::StreamOptions{});
  EXPECT_EQ(rig.engine->stream_starts[0].run.language, std::optional<std::string>("en"));
  ASSERT_EQ(rig.engine->finalizes.size(), 1u);
  EXPECT_EQ(rig.engine->finalizes[0].stream_id, 1u);
  EXPECT_FALSE(rig.engine->finalizes[0].want_language);  // the one-language model settles it
  EXPECT_TRUE(rig.engine->aborts.empty());
  EXPECT_TRUE(logs.has("Live streaming transcription started (model 'tones', backend 'CPU')"));
  EXPECT_TRUE(logs.has("Live preview finalized in 0.53s model compute for 0.30s streamed audio (0.57x real-time): "
                       "input_received=0.00s, committed_audio=0.00s, buffered=0ms, revision=9, 3 frames fed, 3 updates "
                       "emitted, 12 chars"));
  ASSERT_TRUE(eventually([&] { return rig.released(); }));
  EXPECT_FALSE(m.live().live_active);
}

TEST(Live, ASecondTakeWhileTheFirstFinalizesIsTranscribedInBatch) {
  Streaming rig;
  auto& m = rig.ready();
  std::promise<void> finalizing, go_on;
  auto go = go_on.get_future().share();
  rig.engine->during_finalize = [&, go] {
    finalizing.set_value();
    go.wait();
  };
  rig.engine->finalize_reply = std::optional(finalized("first"));
  rig.engine->texts_by_run = {"second"};
  LogCapture logs;

  m.start_stream();
  rig.push(1600);
  auto first = std::async(std::launch::async, [&] { return finish_live_transcription(m, speech(1600)); });
  finalizing.get_future().wait();

  m.start_stream();
  EXPECT_TRUE(logs.has("start_stream called while a stream worker is already active"));
  auto second = finish_live_transcription(m, speech(16000));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->text, "second");
  EXPECT_EQ(rig.engine->stream_starts.size(), 1u);

  go_on.set_value();
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(eventually([&] { return rig.released(); }));
}

TEST(Live, AnAbandonedTakeGivesItsStreamUpWithoutAnOutcome) {
  // Cancelled during the recording (samples queued and discarded), or stopped
  // with no samples: the feed is closed, nothing is finalized.
  for (std::size_t queued : {3u, 0u}) {
    SCOPED_TRACE(queued);
    Streaming rig;
    auto& m = rig.ready();
    rig.hold_loading();
    m.start_stream();
    for (std::size_t i = 0; i < queued; ++i) rig.push(1600);
    close_live_feed(m);
    m.end_loading();
    ASSERT_TRUE(eventually([&] { return rig.released(); }));
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(rig.engine->mu);
      return !rig.engine->aborts.empty();
    }));
    EXPECT_EQ(rig.engine->aborts, (std::vector<std::uint64_t>{1}));
    EXPECT_TRUE(rig.engine->feeds.empty());
    EXPECT_TRUE(rig.engine->finalizes.empty());
    EXPECT_FALSE(m.live().live_active);
    // Nobody is left to answer a finish: the take would go to batch.
    EXPECT_TRUE(finish_live_feed(m, 0).is_use_batch());
  }
}

TEST(Live, AFinishDuringTheModelLoadIsAnsweredOnceTheModelIsThere) {
  {
    // Streaming: every queued chunk is fed, in order, before the finalize.
    Streaming rig;
    auto& m = rig.ready();
    rig.engine->finalize_reply = std::optional(finalized("words"));
    rig.hold_loading();
    m.start_stream();
    for (std::size_t n : {100u, 200u, 300u}) m.live().feed->push_samples(speech(n));
    auto outcome = std::async(std::launch::async, [&] { return finish_live_feed(m, 600); });
    EXPECT_EQ(outcome.wait_for(50ms), std::future_status::timeout);
    m.end_loading();
    LiveOutcome o = outcome.get();
    ASSERT_NE(o.raw(), nullptr);
    EXPECT_EQ(o.raw()->text, "words");
    ASSERT_EQ(rig.engine->feeds.size(), 3u);
    EXPECT_EQ(rig.engine->feeds[0].samples, 100u);
    EXPECT_EQ(rig.engine->feeds[2].samples, 300u);
  }
  {
    // A long-form model without streaming needs no live work: the samples
    // are discarded and the take goes to batch.
    Streaming rig;
    rig.engine->next_info.capabilities.supports_streaming = false;
    rig.engine->next_info.supports_long_form = true;
    auto& m = rig.ready();
    LogCapture logs;
    rig.hold_loading();
    m.start_stream();
    rig.push(1600);
    auto outcome = std::async(std::launch::async, [&] { return finish_live_feed(m, 1600); });
    m.end_loading();
    EXPECT_TRUE(outcome.get().is_use_batch());
    EXPECT_TRUE(logs.has("Live preview: model 'tones' arch='tones' variant='' supports_streaming=false "
                         "supports_translate=false languages=[\"en\"]"));
    EXPECT_TRUE(rig.engine->stream_starts.empty());
  }
}

TEST(Live, WithoutALoadedModelOrAStartedStreamTheTakeGoesToBatch) {
  {
    Streaming rig;
    auto& m = rig.make();  // nothing loaded
    LogCapture logs;
    m.start_stream();
    EXPECT_TRUE(finish_live_feed(m, 10).is_use_batch());
    EXPECT_TRUE(logs.has("Live preview: model '' is not a loaded transcribe-cpp model; streaming is unavailable, "
                         "using batch transcription"));
  }
  {
    Streaming rig;
    auto& m = rig.ready();
    rig.engine->stream_start_error = EngineRunError::failed("boom");
    LogCapture logs;
    m.start_stream();
    rig.push(1600);
    EXPECT_TRUE(finish_live_feed(m, 1600).is_use_batch());
    EXPECT_TRUE(logs.has("Failed to begin stream: boom"));
    EXPECT_FALSE(m.live().live_active);
    EXPECT_TRUE(rig.engine->feeds.empty());
  }
}

TEST(Live, AThreadThatCannotStartReleasesItsClaimSoTheNextTakeStreams) {
  Streaming rig;
  bool refuse = true;
  // The rig's manager starts real threads; this one may refuse.
  ManagerDeps deps;
  deps.host = rig.host;
  deps.models = rig.models;
  deps.engine_factory = [e = rig.engine](bool) { return e; };
  deps.clock = rig.clock;
  auto starter = default_detached_thread_starter();
  deps.start_live_thread = [&refuse, starter](std::function<void()> body) { return !refuse && starter(std::move(body)); };
  rig.manager.emplace(std::move(deps));
  auto& m = *rig.manager;
  ASSERT_TRUE(m.load_model("tones"));
  rig.engine->finalize_reply = std::optional(finalized("streamed"));

  m.start_stream();
  EXPECT_TRUE(rig.released());
  rig.push(1600);  // goes nowhere
  EXPECT_TRUE(finish_live_feed(m, 1600).is_use_batch());

  refuse = false;
  m.start_stream();
  rig.push(1600);
  LiveOutcome o = finish_live_feed(m, 1600);
  ASSERT_NE(o.raw(), nullptr);
  EXPECT_EQ(o.raw()->text, "streamed");
  EXPECT_EQ(rig.engine->stream_starts.size(), 1u);
}

// ---- streaming: finalize outcomes, statistics, script ----

TEST(LiveStreaming, FinalizeOutcomes) {
  struct Case {
    const char* name;
    std::expected<std::optional<StreamFinalized>, EngineRunError> reply;
    bool cancel_while_finalizing;
    const char* log;
    bool batch_run;  // the take is transcribed in batch afterwards
    std::optional<TranscribeError::Kind> error;
  };
  const Case cases[] = {
      {"white space only", std::optional(finalized(" \n ")), false,
       "Live transcription produced no text; retrying in batch", true, std::nullopt},
      {"no stream found", std::optional<StreamFinalized>{}, false,
       "Live transcription could not be finalized; falling back to batch transcription", true, std::nullopt},
      {"cancelled", std::optional(finalized("never")), true,
       "Live transcription finalize stopped: transcription was cancelled", false, TranscribeError::Kind::Cancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Streaming rig;
    auto& m = rig.ready();
    rig.engine->finalize_reply = c.reply;
    rig.engine->texts_by_run = {"from batch"};
    if (c.cancel_while_finalizing) rig.engine->during_finalize = [&] { m.engine()->cancel_request(); };
    LogCapture logs;
    m.start_stream();
    rig.push(1600);
    auto r = finish_live_transcription(m, speech(1600));
    EXPECT_TRUE(logs.has(c.log));
    EXPECT_TRUE(logs.contains("updates emitted, 0 chars"));
    EXPECT_EQ(rig.engine->runs.size(), c.batch_run ? 1u : 0u);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, *c.error);
    } else {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(r->text, "from batch");
    }
  }
}

// A take shorter than a second is padded with silence when the recording stops;
// the stream hears the padding before its finalize, as a transcription of the
// saved take does, and a take without padding gets no extra feed.
TEST(LiveStreaming, AShortTakesPaddingIsStreamedBeforeTheFinalize) {
  struct Case {
    std::size_t recorded, take;
    std::vector<std::size_t> feeds;
  };
  for (const Case& c : {Case{12000, 20000, {12000, 8000}}, Case{4800, 4800, {4800}}}) {
    SCOPED_TRACE(c.take);
    Streaming rig;
    auto& m = rig.ready();
    rig.engine->finalize_reply = std::optional(finalized("words"));
    std::vector<std::size_t> fed_before_finalize;
    rig.engine->during_finalize = [&] {
      for (const auto& f : rig.engine->feeds) fed_before_finalize.push_back(f.samples);
    };
    m.start_stream();
    rig.push(c.recorded);
    LiveOutcome o = finish_live_feed(m, c.take);
    ASSERT_NE(o.raw(), nullptr);
    EXPECT_EQ(fed_before_finalize, c.feeds);
  }
}

TEST(LiveStreaming, ThePerfLineComesAtMostOnceEveryFiveSeconds) {
  log::Level before = log::max_level();
  log::set_max_level(log::Level::Debug);
  struct Case {
    std::chrono::milliseconds step;  // the clock's advance per answered chunk
    int perf_lines;
  };
  for (const Case& c : {Case{1000ms, 0}, Case{2600ms, 2}}) {
    SCOPED_TRACE(c.step.count());
    Streaming rig;
    auto& m = rig.ready();
    rig.engine->on_feed = [&](std::size_t n) -> std::optional<StreamFeedUpdate> {
      rig.clock->advance(c.step);
      StreamFeedUpdate u;
      if (n % 2 == 1) u.text = stream_text("", "x");  // every other update carries no text
      return u;
    };
    rig.engine->finalize_reply = std::optional(finalized("x"));
    auto sink = std::make_shared<log::MemorySink>();
    int id = log::add_sink(sink);
    m.start_stream();
    for (int i = 0; i < 4; ++i) rig.push(1600);
    (void)finish_live_feed(m, 6400);
    log::remove_sink(id);
    int perf = 0, finalized_lines = 0;
    for (const auto& l : sink->lines()) {
      perf += l.message.starts_with("Live preview perf: ");
      finalized_lines += l.message.starts_with("Live preview finalized in ");
      if (l.message.starts_with("Live preview finalized in ")) {
        EXPECT_NE(l.message.find("4 frames fed, 2 updates emitted, 1 chars"), std::string::npos) << l.message;
      }
    }
    EXPECT_EQ(perf, c.perf_lines);
    EXPECT_EQ(finalized_lines, 1);
    EXPECT_EQ(rig.host->stream_texts.size(), 2u);
  }
  log::set_max_level(before);
}

TEST(LiveStreaming, ChineseTextIsConvertedPieceByPiece) {
  Streaming rig({"zh"});
  rig.host->set([](auto& s) { s.chinese_script = settings::ChineseScript::TraditionalTw; });
  auto& m = rig.ready();
  rig.engine->on_feed = [&](std::size_t) -> std::optional<StreamFeedUpdate> {
    StreamFeedUpdate u;
    // Together the two halves are one word with its own traditional form.
    u.text = stream_text("头", "发");
    return u;
  };
  rig.engine->finalize_reply = std::optional(finalized("头发"));
  m.start_stream();
  rig.push(1600);
  (void)finish_live_feed(m, 1600);
  EXPECT_EQ(rig.host->stream_texts, (std::vector<std::pair<std::string, std::string>>{{"頭", "發"}}));
}

TEST(LiveStreaming, AnUnknownLanguageIsAskedOfTheFinalize) {
  // A model that detects the language itself, with Auto selected.
  Streaming rig({"en", "de"});
  rig.engine->next_info.capabilities.supports_language_detect = true;
  auto& m = rig.ready();
  rig.engine->finalize_reply = std::optional(finalized("hallo", "de"));
  m.start_stream();
  rig.push(1600);
  LiveOutcome o = finish_live_feed(m, 1600);
  ASSERT_EQ(rig.engine->finalizes.size(), 1u);
  EXPECT_TRUE(rig.engine->finalizes[0].want_language);
  ASSERT_NE(o.raw(), nullptr);
  EXPECT_EQ(o.raw()->engine_language, std::optional<std::string>("de"));
}

// ---- long-form chunking ----

// Cuts like the pause cutter: while more than 45 s lie beyond the last cut,
// at the last pause (a zero sample) within the first 40 s, else at 30 s; at
// the end, the same while more than 40 s remain, then the rest.
class PauseCutter final : public PieceCutter {
 public:
  std::vector<std::vector<float>> push(std::vector<float> samples) override {
    buffer_.insert(buffer_.end(), samples.begin(), samples.end());
    return cut(45 * 16000);
  }
  std::vector<std::vector<float>> finish() override {
    auto out = cut(40 * 16000);
    if (!buffer_.empty()) out.push_back(std::exchange(buffer_, {}));
    return out;
  }

 private:
  std::vector<std::vector<float>> cut(std::size_t beyond) {
    std::vector<std::vector<float>> out;
    while (buffer_.size() > beyond) {
      std::size_t at = 30 * 16000;
      for (std::size_t i = 40 * 16000; i > 0; --i)
        if (buffer_[i - 1] == 0.0f) {
          at = i;
          break;
        }
      out.emplace_back(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at));
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return out;
  }
  std::vector<float> buffer_;
};

struct Chunking : Streaming {
  Chunking() {
    engine->next_info.capabilities.supports_streaming = false;
    engine->next_info.supports_long_form = false;
    cutter = [](settings::VadBackend) { return std::make_unique<PauseCutter>(); };
  }
  // `secs` seconds of speech in 1 s chunks, with a short pause every 20 s.
  std::size_t record(std::size_t secs) {
    for (std::size_t s = 0; s < secs; ++s) {
      auto chunk = speech(16000);
      if (s % 20 == 19) std::fill(chunk.begin(), chunk.begin() + 1600, 0.0f);
      manager->live().feed->push_samples(chunk);
    }
    return secs * 16000;
  }
  std::size_t runs() {
    std::lock_guard lock(engine->mu);
    return engine->runs.size();
  }
};

TEST(LiveChunking, AShortTakeIsOnePieceDecodedAtTheEnd) {
  Chunking rig;
  auto& m = rig.ready();
  LogCapture logs;
  m.start_stream();
  const std::size_t n = rig.record(30);
  auto r = finish_live_transcription(m, speech(n));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->text, "piece1");
  EXPECT_EQ(rig.engine->runs.size(), 1u);
  EXPECT_TRUE(logs.has("Live long-form chunking started (model 'tones')"));
  EXPECT_FALSE(logs.contains("decoded while recording"));
  EXPECT_FALSE(m.live().live_active);
}

TEST(LiveChunking, ALongTakeIsMostlyDecodedWhileRecording) {
  Chunking rig;
  auto& m = rig.ready();
  LogCapture logs;
  m.start_stream();
  const std::size_t n = rig.record(180);
  // The pieces before the last cut are decoded before the stop.
  ASSERT_TRUE(eventually([&] { return rig.runs() == 4; }));
  auto r = finish_live_transcription(m, speech(n));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->text, "piece1 piece2 piece3 piece4 piece5");
  EXPECT_TRUE(logs.has("4 of 5 chunks were decoded while recording"));
  // Cut at the pauses.
  EXPECT_EQ(rig.engine->runs[0].samples, 39u * 16000 + 1600);
}

TEST(LiveChunking, AMismatchOrAFailedPieceSendsTheTakeToBatch) {
  log::Level before = log::max_level();
  log::set_max_level(log::Level::Debug);
  {
    Chunking rig;
    auto& m = rig.ready();
    LogCapture logs;
    m.start_stream();
    const std::size_t n = rig.record(60);
    EXPECT_TRUE(finish_live_feed(m, n + 320).is_use_batch());
    EXPECT_TRUE(logs.has("Live chunks saw 960000 of the recording's 960320 samples; transcribing it in batch"));
    // The piece cut while recording is discarded; nothing more is decoded.
    EXPECT_EQ(rig.engine->runs.size(), 1u);
  }
  {
    // The first piece fails while recording: later pushes are dropped, the
    // count is not checked, and nothing more is decoded.
    Chunking rig;
    rig.engine->run_errors = {EngineRunError::failed("decode error")};
    auto& m = rig.ready();
    LogCapture logs;
    m.start_stream();
    const std::size_t n = rig.record(120);
    EXPECT_TRUE(finish_live_feed(m, n + 1).is_use_batch());
    EXPECT_TRUE(logs.has("Live chunks failed (decode error); transcribing in batch"));
    EXPECT_EQ(rig.engine->runs.size(), 1u);
  }
  {
    // A cancellation while the rest is decoded ends the take.
    Chunking rig;
    rig.engine->run_errors = {std::nullopt, EngineRunError::cancelled()};
    auto& m = rig.ready();
    m.start_stream();
    const std::size_t n = rig.record(60);
    auto r = finish_live_transcription(m, speech(n));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, TranscribeError::Kind::Cancelled);
    EXPECT_EQ(rig.engine->runs.size(), 2u);
  }
  log::set_max_level(before);
}

}  // namespace
}  // namespace korva::transcription
