// Streaming a take to the engine while it is recorded: every chunk is fed to
// the engine's stream, every answered chunk shows its committed and tentative
// text as "stream-text-event", and the finalize's text is the take's result.
#include <chrono>
#include <mutex>

#include "base/log.h"
#include "base/text.h"
#include "transcription/chinese_script.h"
#include "transcription/live_modes.h"
#include "transcription/texts.h"

namespace korva::transcription {

namespace {

using namespace std::chrono_literals;

// Running figures of one stream, shared by the live thread and the callback.
struct LivePreviewStats {
  // Model compute time summed over every callback update plus the finalize, so speed covers the
  // whole stream.
  std::chrono::nanoseconds compute{};
  // Set to the stream's start in begin_live_stream, so the first perf log comes at least five
  // seconds later.
  SteadyTime last_perf_log;
  std::uint64_t frames_fed = 0;
  std::uint64_t updates_emitted = 0;
  // Counted by push, including the silence end pads on; end compares it against the take's sample
  // count.
  std::uint64_t samples_fed = 0;
  std::int64_t input_received_ms = 0;
  std::int64_t audio_committed_ms = 0;
  std::int64_t buffered_ms = 0;
  std::int32_t revision = 0;

  // Only the latest update's figures are kept; earlier ones are overwritten, not accumulated.
  void copy(const engine::StreamUpdate& u) {
    revision = u.revision;
    input_received_ms = u.input_received_ms;
    audio_committed_ms = u.audio_committed_ms;
    buffered_ms = u.buffered_ms;
  }
  double compute_secs() const { return std::chrono::duration<double>(compute).count(); }
  // Assumes the feed's mono 16 kHz samples: 48000 samples give 3.0 s.
  double streamed_secs() const { return static_cast<double>(samples_fed) / 16000.0; }
  // A stream with no compute yet reports 0.0 instead of dividing by zero; 3 s streamed in 0.5 s of
  // compute gives 6.0.
  double speed() const { return compute.count() == 0 ? 0.0 : streamed_secs() / compute_secs(); }
};

// Owned jointly by the callback and the handle; mu guards every read and write of stats, from
// either thread.
struct SharedStats {
  std::mutex mu;
  LivePreviewStats stats;
};

// What the callback keeps, fixed when the stream begins.
struct CallbackState {
  std::shared_ptr<Host> host;
  std::shared_ptr<Clock> clock;
  LanguageEvidence evidence;
  ChineseScript chinese_script;
  std::shared_ptr<SharedStats> stats;
};

// Runs on the engine thread once per answered chunk, in feed order. The
// event is emitted under the stats lock, so events keep the updates' order;
// nothing here waits for the live thread.
void live_stream_callback(const CallbackState& state, StreamFeedUpdate update) {
  // The lock is held through the emit, so a second callback cannot overtake this one's event.
  std::lock_guard lock(state.stats->mu);
  LivePreviewStats& s = state.stats->stats;
  s.compute += update.compute;
  s.copy(update.update);
  if (update.text) {
    ++s.updates_emitted;
    // The conversion kind is judged on committed and tentative text together, so both parts get
    // the same script conversion.
    const std::string joined = update.text->committed + update.text->tentative;
    const ChineseTextKind kind = chinese_conversion_kind(joined, state.evidence);
    std::string committed = update.text->committed;
    std::string tentative = update.text->tentative;
    if (kind != ChineseTextKind::NotChinese) {
      committed = convert_chinese_script(committed, kind, state.chinese_script);
      tentative = convert_chinese_script(tentative, kind, state.chinese_script);
    }
    try {
      state.host->emit_stream_text(committed, tentative);
    } catch (...) {
      // A failure to emit leaves the stream running.
    }
  }
  const SteadyTime now = state.clock->now();
  // The first test skips a clock that has not moved past the last log; the log comes at most once
  // per five seconds.
  if (now > s.last_perf_log && now - s.last_perf_log >= 5s) {
    if (log::enabled(log::Level::Debug))
      log::debug(texts::kTarget,
                 "Live preview perf: {:.2f}s streamed audio, {:.2f}s model compute ({:.2f}x real-time), "
                 "input_received={:.2f}s, committed_audio={:.2f}s, buffered={}ms, revision={}, {} frames fed, {} "
                 "updates emitted",
                 s.streamed_secs(), s.compute_secs(), s.speed(), static_cast<double>(s.input_received_ms) / 1000.0,
                 static_cast<double>(s.audio_committed_ms) / 1000.0, s.buffered_ms, s.revision, s.frames_fed,
                 s.updates_emitted);
    // Reset even when debug logging is off, so the interval keeps counting from the latest check.
    s.last_perf_log = now;
  }
}

// Owns one engine stream, named by stream_id_: push feeds it, end finalizes it once, and the
// destructor aborts it when end never ran.
class LiveStreamHandle final : public LiveMode {
 public:
  LiveStreamHandle(TranscriptionManager manager, std::shared_ptr<std::atomic<bool>> aborted, std::uint64_t stream_id,
                   std::uint64_t epoch, std::string model_id, std::shared_ptr<SharedStats> stats, bool want_language,
                   PreparedRun prepared)
      : manager_(std::move(manager)),
        engine_(manager_.engine()),
        aborted_(std::move(aborted)),
        stream_id_(stream_id),
        epoch_(epoch),
        model_id_(std::move(model_id)),
        stats_(std::move(stats)),
        want_language_(want_language),
        prepared_(std::move(prepared)) {}

  // A stream released unfinalized is given up.
  ~LiveStreamHandle() override {
    // finalized_ is set before the finalize call, so a finalize that failed is not aborted again
    // here.
    if (finalized_) return;
    // The same flag went into the setup passed to stream_start, so the engine side sees the abort
    // as well.
    aborted_->store(true);
    engine_->stream_abort(stream_id_);
  }

  // The count is taken before the feed, so end's padding figure matches what was handed to the
  // engine.
  void push(std::vector<float> samples) override {
    {
      std::lock_guard lock(stats_->mu);
      ++stats_->stats.frames_fed;
      stats_->stats.samples_fed += samples.size();
    }
    // The engine skips feeds of a stream that is gone, given up or cancelled.
    (void)engine_->stream_feed(std::move(samples), stream_id_);
  }

  LiveOutcome end(std::uint64_t sample_count) override {
    // A short take is padded with silence after the recording stops; the stream hears the padding
    // too, so that its text is the text of the take as saved.
    std::uint64_t fed = 0;
    {
      std::lock_guard lock(stats_->mu);
      fed = stats_->stats.samples_fed;
    }
    // With 24000 recorded and 16000 fed, 8000 zero samples are pushed; when fed already reaches
    // sample_count nothing is added.
    if (sample_count > fed) push(std::vector<float>(sample_count - fed, 0.0f));
    finalized_ = true;
    // Three results: an error (cancellation included) fails the take, an empty reply means batch
    // and the model is forgotten, and a value carries the text.
    auto reply = engine_->stream_finalize(stream_id_, epoch_, want_language_);
    // UseBatch stays the answer for an empty reply or a blank text.
    LiveOutcome outcome = LiveOutcome::use_batch();
    std::size_t chars = 0;
    if (!reply) {
      log::info(texts::kLiveTarget, "Live transcription finalize stopped: {}", display(reply.error()));
      outcome = LiveOutcome::failed(reply.error());
    } else if (!*reply) {
      log::error(texts::kLiveTarget, "Live transcription could not be finalized; falling back to batch transcription");
      manager_.forget_lost_model(model_id_, "live transcription failed and the model could not be restarted");
    } else {
      StreamFinalized& fin = **reply;
      std::lock_guard lock(stats_->mu);
      stats_->stats.compute += fin.compute;
      stats_->stats.copy(fin.update);
      // Whitespace-only text counts as no text and leaves the take to batch.
      if (text::trim(fin.text.full).empty()) {
        log::info(texts::kLiveTarget, "Live transcription produced no text; retrying in batch");
      } else {
        chars = fin.text.full.size();
        // prepared_ is moved out here, which holds only because end is called once.
        outcome = LiveOutcome::transcribed(
            RawTranscription{std::move(prepared_), std::move(fin.text.full), std::move(fin.language)});
      }
    }
    // A copy is taken under the lock so the log below is formatted without holding it.
    LivePreviewStats s;
    {
      std::lock_guard lock(stats_->mu);
      s = stats_->stats;
    }
    log::info(texts::kTarget,
              "Live preview finalized in {:.2f}s model compute for {:.2f}s streamed audio ({:.2f}x real-time): "
              "input_received={:.2f}s, committed_audio={:.2f}s, buffered={}ms, revision={}, {} frames fed, {} updates "
              "emitted, {} chars",
              s.compute_secs(), s.streamed_secs(), s.speed(), static_cast<double>(s.input_received_ms) / 1000.0,
              static_cast<double>(s.audio_committed_ms) / 1000.0, s.buffered_ms, s.revision, s.frames_fed,
              s.updates_emitted, chars);
    return outcome;
  }

 private:
  // A cancellation shows the shared cancelled text instead of the error's own text.
  static std::string display(const EngineRunError& e) {
    return e.kind == EngineRunError::Kind::Cancelled ? std::string(texts::kLoadCancelled) : e.text;
  }

  TranscriptionManager manager_;
  std::shared_ptr<Engine> engine_;
  std::shared_ptr<std::atomic<bool>> aborted_;
  std::uint64_t stream_id_;
  std::uint64_t epoch_;
  bool finalized_ = false;
  std::string model_id_;
  std::shared_ptr<SharedStats> stats_;
  // True when the plan gives no language evidence, so finalize is asked to report the language it
  // heard.
  bool want_language_;
  PreparedRun prepared_;
};

}  // namespace

std::unique_ptr<LiveMode> begin_live_stream(TranscriptionManager& manager, const std::string& model_id,
                                            const engine::LoadedInfo& info, const settings::AppSettings& settings,
                                            const LanguagePlan& plan) {
  PreparedRun prepared = manager.prepare_run(info, settings, plan, {});
  // Resolved from the prepared run with no text, so the evidence rests only on the plan and the
  // selected language; the callback's Chinese conversion and want_language both use it.
  const LanguageEvidence evidence =
      resolve_result_language(RawTranscription{prepared, {}, {}}, settings.selected_language, std::nullopt);
  LiveShared& live = manager.live();
  auto stats = std::make_shared<SharedStats>();
  stats->stats.last_perf_log = live.clock->now();
  CallbackState callback{live.host, live.clock, evidence, settings.chinese_script, stats};
  // Copied because prepared is later moved into the handle.
  const engine::RunOptions options = prepared.options;
  auto engine = manager.engine();
  const std::uint64_t stream_id = engine->next_stream_id();
  // The epoch is read before stream_start, so a cancellation raised after this point also reaches
  // this stream and its finalize.
  const std::uint64_t epoch = engine->cancel_epoch();
  auto aborted = std::make_shared<std::atomic<bool>>(false);

  engine::StreamOptions stream;
  stream.commit_policy = engine::CommitPolicy::Auto;
  stream.stable_prefix_agreement_n = 0;
  LiveStreamSetup setup;
  setup.aborted = aborted;
  // The state is moved into the callback, so it outlives this function; only stats stays shared
  // with the handle.
  setup.callback = [callback = std::move(callback)](StreamFeedUpdate u) { live_stream_callback(callback, std::move(u)); };
  setup.stream_id = stream_id;
  setup.epoch = epoch;
  auto started = engine->stream_start(options, stream, std::move(setup));
  // On failure the model is forgotten and null is returned, which sends the live thread to drain
  // its feed and leaves the take to batch.
  if (!started) {
    const EngineRunError& e = started.error();
    std::string text = e.kind == EngineRunError::Kind::Cancelled ? std::string(texts::kLoadCancelled) : e.text;
    log::error(texts::kLiveTarget, "Failed to begin stream: {}", text);
    manager.forget_lost_model(model_id, text);
    return nullptr;
  }
  // Set only once the engine accepted the stream; the live thread's release clears it when the
  // thread ends.
  live.live_active = true;
  log::info(texts::kLiveTarget, "Live streaming transcription started (model '{}', backend '{}')", model_id,
            info.backend);
  const bool want_language = evidence.kind() == LanguageEvidence::Kind::Unknown;
  // The manager is copied into the handle, which keeps it for forget_lost_model after this call
  // returns.
  return std::make_unique<LiveStreamHandle>(manager, std::move(aborted), stream_id, epoch, model_id, std::move(stats),
                                            want_language, std::move(prepared));
}

}  // namespace korva::transcription
