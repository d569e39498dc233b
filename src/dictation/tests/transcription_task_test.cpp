// The dictation task's endings over fake ports on a fake clock: what the
// person sees (overlay, tray, notices), what is reported
// ("transcription-complete-event"), what is stored (history entry) and what
// is handed to the paste thread, for every way a take can end.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"
#include "dictation/transcription_task.h"

namespace korva::dictation {
namespace {

using V = std::vector<std::string>;

// The ports of one take. Each step can be scripted, and can cancel the take
// while it runs (`cancel_in`), as the cancel binding would from another thread.
struct FakeTake {
  // 20000 samples is the count the cases expect in "samples=20000" and in the "event … 20000"
  // lines.
  std::optional<std::vector<float>> samples = std::vector<float>(20000, 0.25f);
  // Returned by digital_silence, which the task asks for when a take gives zero samples or an
  // empty transcript.
  bool silent = false;
  std::string cancel_in;  // "stop", "transcribe", "post", "post_late", "hook"
  // The end of the run keeps the take's draft while this step runs ("transcribe").
  std::string kept_in;
  // Returned by run_ending. When true, the task stops before the paste and hides the overlay
  // instead.
  bool run_ending = false;
  // Returned by save_recording. The tests expect the history entry and both drafts to carry this
  // name as file_name.
  std::expected<std::string, std::string> wav = std::string("korva-1700000000.wav");
  bool wav_throws = false;
  // A default-constructed expected<void> holds success, so the WAV verifies unless a case sets an
  // error.
  std::expected<void, std::string> verified;
  // The default transcript is "hello there", with English detected rather than chosen.
  std::expected<LocalTranscript, std::string> transcript =
      LocalTranscript{"hello there", std::pair{std::optional<std::string>("en"), transcription::LanguageSource::Detected}};
  std::optional<PostProcessOutcome> post;  // none: the transcript unchanged
  std::optional<std::string> hook;         // none: the text unchanged
  bool paste_fails = false;

  // cancel_if raises this by one during the scripted step. The cases expect the task to read that
  // change through cancel_count as a cancel.
  std::uint64_t cancels = 7;
  // Every visible port call is appended here in order. Each case compares the whole list, so an
  // extra, missing or reordered effect fails.
  V effects;
  std::vector<DictationRecord> history;
  std::vector<DictationRecord> drafts;  // what the end of the run was handed, in order
  // Set when transcribe runs with kept_in == "transcribe". From then on kept_by_end_of_run reports
  // true, and save_history stores nothing and returns false.
  bool kept_by_end = false;
  // The seconds value passed to each save_recording call, used to check that the file is named
  // after the wall clock.
  std::vector<std::int64_t> wav_seconds;
  std::vector<SpeakTakeInput> speak;

  void cancel_if(const std::string& step) {
    if (cancel_in == step) ++cancels;
  }

  // The closures capture this, so the FakeTake must outlive the run. run_dictation_task is called
  // synchronously in the fixture, which keeps that true.
  TaskPorts ports(std::shared_ptr<FakeClock> clock) {
    TaskPorts p;
    p.clock = clock;
    p.stop_take = [this] {
      cancel_if("stop");
      return samples;
    };
    p.digital_silence = [this] { return silent; };
    p.cancel_count = [this] { return cancels; };
    p.close_stream_feed = [this] { effects.push_back("close feed"); };
    // Runs the work inline and reports success. An exception thrown by save_recording leaves
    // through this call, and the "WAV write panicked" case expects the task to catch it and log
    // "WAV save task panicked".
    p.run_blocking = [](std::function<void()> work) {
      work();
      return true;
    };
    p.save_recording = [this](std::span<const float>, std::int64_t secs) -> std::expected<std::string, std::string> {
      wav_seconds.push_back(secs);
      if (wav_throws) throw std::runtime_error("disk gone");
      return wav;
    };
    p.verify_recording = [this](const std::string&, std::uint64_t) { return verified; };
    p.transcribe = [this](std::vector<float>) {
      cancel_if("transcribe");
      if (kept_in == "transcribe") kept_by_end = true;
      return transcript;
    };
    // "post" cancels before the abandoned check, so the call returns nullopt. "post_late" cancels
    // only after that check, so an outcome is returned; the task must then notice the cancel
    // before pasting.
    p.post_process = [this](const std::string& text, bool requested,
                            const std::function<bool()>& abandoned) -> std::optional<PostProcessOutcome> {
      effects.push_back(requested ? "post requested" : "post not requested");
      cancel_if("post");
      if (abandoned()) {
        if (cancel_in != "post_late") return std::nullopt;
      }
      cancel_if("post_late");
      if (post) return post;
      // With no scripted outcome, the text passes through unchanged, with no polished text, no
      // prompt and no fall-back.
      return PostProcessOutcome{text, std::nullopt, std::nullopt, false};
    };
    // Returning false without storing stands for the end of the run already having kept the take,
    // so history stays empty.
    p.save_history = [this](const DictationRecord& record) -> std::expected<bool, std::string> {
      if (kept_by_end) return false;
      history.push_back(record);
      return true;
    };
    p.run_ending = [this] { return run_ending; };
    p.keep_draft = [this](const DictationRecord& draft) { drafts.push_back(draft); };
    p.kept_by_end_of_run = [this] { return kept_by_end; };
    // Mirrors the hook runner: an abandoned run gives nullopt. Otherwise it returns the scripted
    // output or the text unchanged.
    p.run_hook = [this](const std::string& text, const std::function<bool()>& abandoned) -> std::optional<std::string> {
      cancel_if("hook");
      if (abandoned()) return std::nullopt;
      return hook ? *hook : text;
    };
    // Records an effect only on success. paste_fails returns an error with an EAGAIN-style text,
    // as a failed thread start would.
    p.start_paste = [this](std::string text, PostProcessFallBack post_process,
                           std::uint64_t count) -> std::expected<void, std::string> {
      // Any fall-back value other than None prints as fell_back=true.
      const bool fell_back = post_process != PostProcessFallBack::None;
      if (paste_fails) return std::unexpected(std::string("Resource temporarily unavailable"));
      effects.push_back("paste '" + text + "' fell_back=" + (fell_back ? "true" : "false") +
                        " samples=" + std::to_string(count));
      return {};
    };
    p.transcribe_speak_take = [this](SpeakTakeInput in) {
      effects.push_back("speak take");
      speak.push_back(std::move(in));
    };
    p.hide_overlay = [this] { effects.push_back("hide overlay"); };
    p.set_tray_idle = [this] { effects.push_back("tray idle"); };
    p.show_overlay_state = [this](std::string_view s) { effects.push_back("overlay " + std::string(s)); };
    p.emit_stream_phase = [this](bool polishing) { effects.push_back(polishing ? "phase polishing" : "phase transcribing"); };
    p.raise_notice = [this](feedback::Notice n) {
      // A notice's detail, when present, follows its code name after a colon, as in "notice
      // TranscriptionFailed: engine gone".
      effects.push_back("notice " + std::string(feedback::name(n.code)) + (n.detail ? ": " + *n.detail : ""));
    };
    p.emit_complete = [this](TranscriptionOutcome outcome, std::uint64_t count) {
      effects.push_back("event " + std::string(outcome_name(outcome)) + " " + std::to_string(count));
    };
    return p;
  }
};

class TranscriptionTask : public ::testing::Test {
 protected:
  void SetUp() override {
    log::set_max_level(log::Level::Trace);
    sink_id_ = log::add_sink(log_);
  }
  void TearDown() override { log::remove_sink(sink_id_); }

  // Takes default to the "transcribe" binding so they go through the file, history and paste path.
  // The session is fixed at 7, and the stop time is the fake clock's now.
  void run(FakeTake& fake, TaskTake take = {}) {
    if (take.binding_id.empty()) take.binding_id = "transcribe";
    take.session = 7;
    take.stopped_at = clock_->now();
    run_dictation_task(fake.ports(clock_), take);
  }
  // The messages logged at `level` under the actions' target.
  V logged(log::Level level) const {
    V out;
    for (const auto& l : log_->lines())
      if (l.level == level && l.target == "korva_app_lib::actions") out.push_back(l.message);
    return out;
  }
  // True when any message at that level under the actions target equals the text exactly.
  bool logged_line(log::Level level, const std::string& text) const {
    for (const auto& m : logged(level))
      if (m == text) return true;
    return false;
  }

  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<log::MemorySink> log_ = std::make_shared<log::MemorySink>();
  int sink_id_ = 0;
};

// Each case lists the exact ordered effects, the number of history entries written, and one log
// line that must appear. An empty line means no log line is checked.
TEST_F(TranscriptionTask, EveryEndingShowsReportsAndStoresWhatItShould) {
  struct Case {
    std::string name;
    std::function<void(FakeTake&)> script;
    V effects;
    std::size_t entries;  // history entries written
    std::string line;     // a log line the ending writes
  };
  const std::vector<Case> cases = {
      {"not recording", [](FakeTake& f) { f.samples.reset(); },
       {"close feed", "hide overlay", "tray idle", "event empty 0"}, 0, "No samples retrieved from recording stop"},
      {"cancelled during the stop", [](FakeTake& f) { f.samples.reset(), f.cancel_in = "stop"; },
       {"close feed", "hide overlay", "tray idle"}, 0, "No samples retrieved from recording stop"},
      {"cancelled right after the stop", [](FakeTake& f) { f.cancel_in = "stop"; },
       {"close feed", "hide overlay", "tray idle"}, 0, "Transcription operation cancelled after recording stop"},
      {"zero samples of digital silence", [](FakeTake& f) { f.samples.emplace(), f.silent = true; },
       {"close feed", "notice MicrophoneSilent", "tray idle", "event silent 0"}, 0,
       "Recording produced no audio samples; skipping persistence"},
      {"zero samples", [](FakeTake& f) { f.samples.emplace(); },
       {"close feed", "hide overlay", "tray idle", "event empty 0"}, 0,
       "Recording produced no audio samples; skipping persistence"},
      {"transcription failed after a good WAV", [](FakeTake& f) { f.transcript = std::unexpected(std::string("engine gone")); },
       {"notice TranscriptionFailed: engine gone", "tray idle", "event failed 20000"}, 1, "Transcription failed: engine gone"},
      {"cancelled while transcribing", [](FakeTake& f) { f.cancel_in = "transcribe"; },
       {"hide overlay", "tray idle"}, 0, "Transcription operation cancelled before output handling"},
      {"WAV write failed", [](FakeTake& f) { f.wav = std::unexpected(std::string("No space left on device")); },
       {"post not requested", "paste 'hello there' fell_back=false samples=20000"}, 0,
       "Failed to save WAV file: No space left on device"},
      {"WAV write panicked", [](FakeTake& f) { f.wav_throws = true; },
       {"post not requested", "paste 'hello there' fell_back=false samples=20000"}, 0,
       "WAV save task panicked: disk gone"},
      {"WAV did not verify", [](FakeTake& f) { f.verified = std::unexpected(std::string("WAV sample count mismatch: expected 20000, got 19999")); },
       {"post not requested", "paste 'hello there' fell_back=false samples=20000"}, 0,
       "WAV verification failed: WAV sample count mismatch: expected 20000, got 19999"},
      {"empty text of digital silence",
       [](FakeTake& f) {
         // Silence plus an empty transcript should give the MicrophoneSilent notice rather than an
         // empty-text ending, while the entry is still stored.
         f.silent = true;
         f.transcript = LocalTranscript{"", std::nullopt};
       },
       {"post not requested", "notice MicrophoneSilent", "tray idle", "event silent 20000"}, 1,
       "The microphone sent only digital silence; nothing was transcribed"},
      {"empty hook output", [](FakeTake& f) { f.hook = ""; },
       {"post not requested", "hide overlay", "tray idle", "event empty 20000"}, 1, ""},
      {"cancelled while post-processing", [](FakeTake& f) { f.cancel_in = "post"; },
       {"post not requested", "hide overlay", "tray idle"}, 0, "Transcription operation cancelled during output handling"},
      {"cancelled as post-processing ended", [](FakeTake& f) { f.cancel_in = "post_late"; },
       {"post not requested", "hide overlay", "tray idle"}, 0, "Transcription operation cancelled before paste"},
      {"cancelled while the hook runs", [](FakeTake& f) { f.cancel_in = "hook"; },
       {"post not requested", "hide overlay", "tray idle"}, 1, "Transcription operation cancelled during hook"},
      {"no paste thread", [](FakeTake& f) { f.paste_fails = true; },
       {"post not requested", "hide overlay", "tray idle", "event failed 20000"}, 1,
       "Failed to start the paste thread: Resource temporarily unavailable"},
      {"handed to the paste thread", [](FakeTake& f) { f.hook = "hello there!"; },
       {"post not requested", "paste 'hello there!' fell_back=false samples=20000"}, 1, ""},
      {"the run ends before the paste", [](FakeTake& f) { f.run_ending = true; },
       {"post not requested", "hide overlay", "tray idle"}, 1, "The run is ending: the transcription is not pasted"},
      {"the end of the run kept the take while it was transcribed", [](FakeTake& f) { f.kept_in = "transcribe"; },
       {"post not requested", "hide overlay", "tray idle"}, 0,
       "The run ended during post-processing; History keeps the transcript"},
  };
  // Clearing the sink makes the expected line come from this case alone. A fresh FakeTake keeps
  // one case's script out of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_->clear();
    FakeTake fake;
    c.script(fake);
    run(fake);
    EXPECT_EQ(fake.effects, c.effects);
    EXPECT_EQ(fake.history.size(), c.entries);
    if (!c.line.empty()) {
      bool seen = false;
      // The line may be logged at any level from Debug to Error. Trace is not searched.
      for (const auto& level : {log::Level::Debug, log::Level::Info, log::Level::Warn, log::Level::Error})
        seen |= logged_line(level, c.line);
      EXPECT_TRUE(seen) << c.line;
    }
  }
}

TEST_F(TranscriptionTask, TheHistoryKeepsTheTranscriptBeforePostProcessingAndTheHook) {
  FakeTake fake;
  // The history keeps the raw transcript, and the post-processed text and prompt in their own
  // fields. The paste receives the hook's output, which is derived from the post-processed text.
  fake.post = PostProcessOutcome{"Hello there.", "Hello there.", "Clean up: ${output}", false};
  fake.hook = "HELLO THERE.";
  // Only post_process is set here. run() then fills in the binding, the session and the stop time.
  run(fake, {.post_process = true});
  ASSERT_EQ(fake.history.size(), 1u);
  const DictationRecord& r = fake.history[0];
  EXPECT_EQ(r.file_name, "korva-1700000000.wav");
  EXPECT_EQ(r.transcription_text, "hello there");
  EXPECT_TRUE(r.post_process_requested);
  EXPECT_EQ(r.post_processed_text, "Hello there.");
  EXPECT_EQ(r.post_process_prompt, "Clean up: ${output}");
  ASSERT_TRUE(r.language);
  EXPECT_EQ(r.language->first, "en");
  EXPECT_EQ(r.language->second, transcription::LanguageSource::Detected);
  EXPECT_EQ(fake.effects.back(), "paste 'HELLO THERE.' fell_back=false samples=20000");
  // The file is named after the wall clock at the moment the take is written.
  EXPECT_EQ(fake.wav_seconds, (std::vector<std::int64_t>{
                                  std::chrono::duration_cast<std::chrono::seconds>(clock_->wall_now().time_since_epoch())
                                      .count()}));
  // The transcript never reaches the log.
  for (const auto& l : log_->lines()) EXPECT_EQ(l.message.find("hello there"), std::string::npos) << l.message;
  // The debug line carries the duration but replaces the text with [REDACTED], consistent with the
  // check above that no line contains the transcript.
  const V debug = logged(log::Level::Debug);
  EXPECT_NE(std::find_if(debug.begin(), debug.end(),
                         [](const std::string& m) {
                           return m.starts_with("Transcription completed in ") && m.ends_with("s: '[REDACTED]'");
                         }),
            debug.end());
}

// What the end of the run keeps should the take not finish: the recording as
// soon as it is written and read back, then with the transcript; nothing when
// the recording could not be kept.
TEST_F(TranscriptionTask, TheEndOfTheRunIsHandedWhatTheTakeHasSoFar) {
  // Two drafts are handed over. The first comes once the WAV is written and verified, with empty
  // text and no language. The second comes after transcription, with text and language but no
  // post-processed text.
  FakeTake fake;
  run(fake, {.post_process = true});
  ASSERT_EQ(fake.drafts.size(), 2u);
  EXPECT_EQ(fake.drafts[0].file_name, "korva-1700000000.wav");
  EXPECT_EQ(fake.drafts[0].transcription_text, "");
  EXPECT_TRUE(fake.drafts[0].post_process_requested);
  EXPECT_EQ(fake.drafts[0].language, std::nullopt);
  EXPECT_EQ(fake.drafts[1].file_name, "korva-1700000000.wav");
  EXPECT_EQ(fake.drafts[1].transcription_text, "hello there");
  EXPECT_EQ(fake.drafts[1].post_processed_text, std::nullopt);
  ASSERT_TRUE(fake.drafts[1].language);
  EXPECT_EQ(fake.drafts[1].language->first, "en");

  // A WAV that could not be written or did not verify leaves nothing for the end of the run to
  // keep.
  for (auto script : std::vector<std::function<void(FakeTake&)>>{
           [](FakeTake& f) { f.wav = std::unexpected(std::string("No space left on device")); },
           [](FakeTake& f) { f.verified = std::unexpected(std::string("WAV sample count mismatch")); }}) {
    FakeTake failed;
    script(failed);
    run(failed);
    EXPECT_TRUE(failed.drafts.empty());
  }
}

// The WAV was kept, so a failed transcription still writes an entry, with empty text and no
// language, while keeping the post-processing request.
TEST_F(TranscriptionTask, AFailedTranscriptionStoresAnEntryWithoutTextOrLanguage) {
  FakeTake fake;
  fake.transcript = std::unexpected(std::string("engine gone"));
  run(fake, {.post_process = true});
  ASSERT_EQ(fake.history.size(), 1u);
  EXPECT_EQ(fake.history[0].file_name, "korva-1700000000.wav");
  EXPECT_EQ(fake.history[0].transcription_text, "");
  EXPECT_TRUE(fake.history[0].post_process_requested);
  EXPECT_EQ(fake.history[0].post_processed_text, std::nullopt);
  EXPECT_EQ(fake.history[0].language, std::nullopt);
}

// The processing overlay appears only when post-processing is requested without the live overlay.
// With the live overlay, the polishing phase is emitted instead. The fall-back flag reaches the
// paste in all four cases.
TEST_F(TranscriptionTask, PostProcessingIsShownOnTheOverlayOrTheLiveCardAndItsFallBackReachesThePaste) {
  struct Case {
    bool post_process, live_overlay;
    V effects;
  };
  const PostProcessOutcome fell_back{"hello there", std::nullopt, std::nullopt, true};
  for (const Case& c : std::vector<Case>{
           {false, false, {"post not requested", "paste 'hello there' fell_back=true samples=20000"}},
           {false, true, {"post not requested", "paste 'hello there' fell_back=true samples=20000"}},
           {true, false, {"overlay processing", "post requested", "paste 'hello there' fell_back=true samples=20000"}},
           {true, true, {"phase polishing", "post requested", "paste 'hello there' fell_back=true samples=20000"}}}) {
    FakeTake fake;
    fake.post = fell_back;
    run(fake, {.post_process = c.post_process, .live_overlay = c.live_overlay});
    EXPECT_EQ(fake.effects, c.effects) << c.post_process << c.live_overlay;
  }
}

TEST_F(TranscriptionTask, ASpeakTakeGoesToTheSpeakTranscriptionWithoutFileOrEntry) {
  FakeTake fake;
  fake.silent = true;
  // The "korva_speak" binding hands the samples, the silence flag and the session to the speak
  // transcription. No WAV, history entry, paste or other effect follows, even though the take is
  // silent.
  run(fake, {.binding_id = "korva_speak"});
  EXPECT_EQ(fake.effects, V{"speak take"});
  ASSERT_EQ(fake.speak.size(), 1u);
  EXPECT_EQ(fake.speak[0].sample_count, 20000u);
  EXPECT_EQ(fake.speak[0].samples.size(), 20000u);
  EXPECT_TRUE(fake.speak[0].digital_silence);
  EXPECT_EQ(fake.speak[0].session, 7u);
  EXPECT_TRUE(fake.wav_seconds.empty());
  EXPECT_TRUE(fake.history.empty());
}

}  // namespace
}  // namespace korva::dictation
