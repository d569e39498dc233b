// The coordinator's decisions, one table of key sequences over the step: each
// row feeds presses, releases, cancels and drained pipelines stamped on a
// made-up timeline, lets a held-back release expire as soon as the timeline
// passes its deadline (as the thread does), and compares the actions run, the
// phases announced, the log lines and the stage the coordinator ends in.
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dictation/coordinator_step.h"

namespace korva::dictation {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using Mode = settings::ShortcutActivation;

// The hold threshold most rows use: a release at 299 ms after the press is a tap and locks, while
// one at exactly 300 ms is a hold and stops.
constexpr nanoseconds kThreshold = 300ms;

// One input of a row, stamped at offset `at` on the made-up timeline; Tick only lets time pass so
// a held-back release can expire.
struct Ev {
  enum Kind { Press, Release, Cancel, Finished, Tick } kind = Tick;
  nanoseconds at{0};
  std::string binding = "transcribe";
  Mode mode = Mode::HoldOrToggle;
  // Each input carries its own threshold; the row with nanoseconds::max() shows a 10 s release
  // still judged a tap.
  nanoseconds threshold = kThreshold;
  bool from_cli = false;
  bool was_recording = false;
  // When set, tap lengths and debounce are measured from these key times, while the release
  // hold-back still runs from the arrival `at`.
  std::optional<nanoseconds> moved;  // when the key moved, when the back-end said
};

Ev down(nanoseconds at, Mode mode, std::string binding = "transcribe", nanoseconds threshold = kThreshold) {
  // Aggregate order is kind, at, binding, mode, threshold; from_cli and was_recording stay false
  // and moved stays empty.
  return {Ev::Press, at, std::move(binding), mode, threshold};
}
Ev up(nanoseconds at, Mode mode, std::string binding = "transcribe", nanoseconds threshold = kThreshold) {
  return {Ev::Release, at, std::move(binding), mode, threshold};
}
// A second launch's toggle: always a press of "transcribe" in toggle mode.
Ev cli(nanoseconds at) { return {Ev::Press, at, "transcribe", Mode::Toggle, 0ns, true}; }
// was_recording is what the recording side reports: true on a recording take gives "cancelled",
// while false while recording returns to idle with no event.
Ev cancel(nanoseconds at, bool was_recording) {
  Ev e{Ev::Cancel, at};
  e.was_recording = was_recording;
  return e;
}
// The pipeline has drained; a remembered press starts now, or the coordinator goes idle.
Ev finished(nanoseconds at) { return {Ev::Finished, at}; }
// Only lets time pass (a held-back release may expire).
Ev tick(nanoseconds at) { return {Ev::Tick, at}; }
// `e` as the key's back-end timed it: the key moved at `when`, and the input
// arrives at its own `at`.
Ev moved(Ev e, nanoseconds when) {
  // Example: a press moved at 0 and a release moved at 50 ms but arriving at 900 ms is a 50 ms tap
  // and locks.
  e.moved = when;
  return e;
}

// Records every effect; a start begins a recording unless the binding is
// listed as failing or has no action.
class RecordingPort final : public CoordinatorPort {
 public:
  // Every start is recorded, even a failing one: nullopt for a binding in no_action (the core then
  // warns), false for one in not_recording (the core stays idle), true otherwise.
  std::optional<bool> start(const ActionRequest& r) override {
    actions.push_back("start " + r.binding_id + " " + r.shortcut_string);
    if (no_action.contains(r.binding_id)) return std::nullopt;
    return !not_recording.contains(r.binding_id);
  }
  // A stop returns false only for a binding in no_action; the second test shows "stopped" is still
  // announced.
  bool stop(const ActionRequest& r) override {
    actions.push_back("stop " + r.binding_id + " " + r.shortcut_string);
    return !no_action.contains(r.binding_id);
  }
  void phase(RecordingPhase p) override { phases.emplace_back(phase_wire_name(p)); }
  // Debug lines are kept bare and others get their level name first, as in "WARN No action in
  // ACTION_MAP for 'transcribe'".
  void log(log::Level level, std::string text) override {
    logs.push_back(level == log::Level::Debug ? text : fmt::format("{} {}", log::level_name(level), text));
  }

  std::set<std::string> not_recording;
  std::set<std::string> no_action;
  std::vector<std::string> actions;
  std::vector<std::string> phases;
  std::vector<std::string> logs;
};

// Expects the stage to be idle, processing or recording; a recording stage prints its binding,
// with " locked" once a tap locked it.
std::string stage_text(const CoordinatorState& s) {
  if (std::holds_alternative<StageIdle>(s.stage)) return "idle";
  if (std::holds_alternative<StageProcessing>(s.stage)) return "processing";
  const auto& r = std::get<StageRecording>(s.stage);
  return fmt::format("recording {}{}", r.binding_id, r.locked ? " locked" : "");
}

// The expected outcome of one sequence; the sets default empty, so only rows about failing starts
// name them.
struct Row {
  std::string name;
  std::vector<Ev> events;
  std::vector<std::string> actions;
  std::vector<std::string> phases;
  std::vector<std::string> logs;
  std::string stage;
  std::set<std::string> not_recording = {};
  std::set<std::string> no_action = {};
};

// Every stamp is an offset from one hour past the clock's zero, so even a row's 0 ms is a time
// point other than the default-constructed one.
const SteadyTime kOrigin = SteadyTime{} + 1h;

// Each row gets a fresh core and port, so no state carries from one row to the next.
void run(const Row& row) {
  SCOPED_TRACE(row.name);
  CoordinatorCore core;
  RecordingPort port;
  port.not_recording = row.not_recording;
  port.no_action = row.no_action;
  for (const Ev& e : row.events) {
    SteadyTime at = kOrigin + e.at;
    // The thread wakes at the deadline before it takes a later message.
    if (auto deadline = core.deadline(); deadline && *deadline <= at) core.expire(port);
    switch (e.kind) {
      case Ev::Press:
      case Ev::Release: {
        // A command-line toggle is stamped "CLI", so its stop shows as "stop transcribe CLI" in
        // the actions.
        std::string shortcut = e.from_cli ? "CLI" : "ctrl+space";
        std::optional<SteadyTime> key_at;
        // Without a moved time, key_at stays empty and the core goes by the arrival time alone.
        if (e.moved) key_at = kOrigin + *e.moved;
        core.handle({CoordinatorMessage::Input{e.binding, shortcut, e.kind == Ev::Press, e.mode, e.threshold, at,
                                               e.from_cli, key_at}},
                    port);
        break;
      }
      // A cancel carries no time stamp; only the pending deadline check above uses its `at`.
      case Ev::Cancel: core.handle({CoordinatorMessage::Cancel{e.was_recording}}, port); break;
      case Ev::Finished: core.handle({CoordinatorMessage::ProcessingFinished{}}, port); break;
      case Ev::Tick: break;
    }
  }
  // EXPECT rather than ASSERT, so every mismatch of a row is reported together.
  EXPECT_EQ(port.actions, row.actions);
  EXPECT_EQ(port.phases, row.phases);
  EXPECT_EQ(port.logs, row.logs);
  EXPECT_EQ(stage_text(core.state()), row.stage);
}

using V = std::vector<std::string>;
const std::string kStartT = "start transcribe ctrl+space";
const std::string kStopT = "stop transcribe ctrl+space";

TEST(CoordinatorStep, KeySequences) {
  // Worked debounce case: presses at 0, 20 and 40 ms; 20 is within 30 ms of 0 and is dropped
  // without moving the last press, so 40 is 40 ms after 0 and stops. In push-to-talk a release at
  // 100 ms is held back to 150 ms: a press at 130 ms continues the hold, but one at 160 ms comes
  // after the stop and is remembered while busy.
  const std::vector<Row> rows = {
      // Activation modes.
      {"toggle: a press starts locked, a release changes nothing, the next press stops",
       {down(0ms, Mode::Toggle), up(100ms, Mode::Toggle), tick(500ms), down(600ms, Mode::Toggle)},
       {kStartT, kStopT}, {"started", "locked", "stopped"}, {}, "processing"},
      {"hold-or-toggle: a release 299 ms after the press is a tap and locks; the next press stops",
       {down(0ms, Mode::HoldOrToggle), up(299ms, Mode::HoldOrToggle), down(500ms, Mode::HoldOrToggle)},
       {kStartT, kStopT}, {"started", "locked", "stopped"},
       {"Tap (299ms) for 'transcribe': recording locked on until the next press"}, "processing"},
      {"hold-or-toggle: a release at exactly the threshold is a hold and stops",
       {down(0ms, Mode::HoldOrToggle), up(300ms, Mode::HoldOrToggle), tick(350ms)},
       {kStartT, kStopT}, {"started", "stopped"}, {}, "processing"},
      {"hold-or-toggle: the release waits out the hold-back before it is judged",
       {down(0ms, Mode::HoldOrToggle), up(300ms, Mode::HoldOrToggle), tick(349ms)},
       {kStartT}, {"started"}, {}, "recording transcribe"},
      {"push-to-talk: every release stops, after the hold-back",
       {down(0ms, Mode::PushToTalk), up(10ms, Mode::PushToTalk), tick(60ms)},
       {kStartT, kStopT}, {"started", "stopped"}, {}, "processing"},
      {"push-to-talk: a press 30 ms after the release continues the hold silently",
       {down(0ms, Mode::PushToTalk), up(100ms, Mode::PushToTalk), down(130ms, Mode::PushToTalk), tick(1s)},
       {kStartT}, {"started"}, {}, "recording transcribe"},
      {"push-to-talk: a press 60 ms after the release comes after the stop and is remembered",
       {down(0ms, Mode::PushToTalk), up(100ms, Mode::PushToTalk), down(160ms, Mode::PushToTalk)},
       {kStartT, kStopT}, {"started", "stopped"}, {"Remembering press for 'transcribe': pipeline busy"},
       "processing"},
      {"a threshold as long as a duration holds is safe: any release is a tap",
       {down(0ms, Mode::HoldOrToggle, "transcribe", nanoseconds::max()),
        up(10s, Mode::HoldOrToggle, "transcribe", nanoseconds::max()), tick(11s)},
       {kStartT}, {"started", "locked"},
       {"Tap (10s) for 'transcribe': recording locked on until the next press"}, "recording transcribe locked"},

      // The key's own times: a busy machine delivers inputs late, or late and together.
      {"a 50 ms tap whose release arrives 900 ms after the press is still a tap",
       {moved(down(0ms, Mode::HoldOrToggle), 0ms), moved(up(900ms, Mode::HoldOrToggle), 50ms), tick(1s)},
       {kStartT}, {"started", "locked"},
       {"Tap (50ms) for 'transcribe': recording locked on until the next press"}, "recording transcribe locked"},
      {"a 400 ms hold whose press and release arrive together is still a hold",
       {moved(down(1s, Mode::HoldOrToggle), 0ms), moved(up(1s, Mode::HoldOrToggle), 400ms), tick(2s)},
       {kStartT, kStopT}, {"started", "stopped"}, {}, "processing"},
      {"the hold-back runs from the release's arrival, so a late release still waits for a second press",
       {moved(down(0ms, Mode::PushToTalk), 0ms), moved(up(500ms, Mode::PushToTalk), 100ms),
        moved(down(540ms, Mode::PushToTalk), 130ms), tick(1s)},
       {kStartT}, {"started"}, {}, "recording transcribe"},
      {"presses 10 ms apart are a bounce however far apart they arrive",
       {moved(down(0ms, Mode::Toggle), 0ms), moved(down(200ms, Mode::Toggle), 10ms)},
       {kStartT}, {"started", "locked"}, {"Debounced press for 'transcribe'"}, "recording transcribe locked"},
      {"busy: a remembered press tapped for 100 ms but released late starts locked",
       {down(0ms, Mode::Toggle), down(100ms, Mode::Toggle), moved(down(200ms, Mode::HoldOrToggle), 200ms),
        moved(up(800ms, Mode::HoldOrToggle), 300ms), finished(900ms)},
       {kStartT, kStopT, kStartT}, {"started", "locked", "stopped", "started", "locked"},
       {"Remembering press for 'transcribe': pipeline busy",
        "Tap (100ms) for 'transcribe' while busy: will start locked on when the pipeline drains",
        "Pipeline drained; starting remembered press for 'transcribe'"},
       "recording transcribe locked"},

      // Debounce.
      {"presses at 0, 20 and 40 ms: the second is a bounce and does not move the last press",
       {down(0ms, Mode::Toggle), down(20ms, Mode::Toggle), down(40ms, Mode::Toggle)},
       {kStartT, kStopT}, {"started", "locked", "stopped"}, {"Debounced press for 'transcribe'"}, "processing"},
      {"29,999,999 ns after the last press is still a bounce",
       {down(0ms, Mode::Toggle), down(29'999'999ns, Mode::Toggle)},
       {kStartT}, {"started", "locked"}, {"Debounced press for 'transcribe'"}, "recording transcribe locked"},
      {"30 ms after the last press is handled",
       {down(0ms, Mode::Toggle), down(30ms, Mode::Toggle)},
       {kStartT, kStopT}, {"started", "locked", "stopped"}, {}, "processing"},
      {"a press stamped before the last accepted press is a bounce",
       {down(100ms, Mode::Toggle), down(50ms, Mode::Toggle)},
       {kStartT}, {"started", "locked"}, {"Debounced press for 'transcribe'"}, "recording transcribe locked"},
      {"a command-line toggle is never a bounce",
       {down(0ms, Mode::Toggle), cli(5ms)},
       {kStartT, "stop transcribe CLI"}, {"started", "locked", "stopped"}, {}, "processing"},

      // Two bindings.
      {"korva_speak while transcribe records is ignored",
       {down(0ms, Mode::HoldOrToggle), down(100ms, Mode::HoldOrToggle, "korva_speak"),
        up(150ms, Mode::HoldOrToggle, "korva_speak"), tick(400ms)},
       {kStartT}, {"started"}, {"Ignoring press for 'korva_speak': another binding is recording"},
       "recording transcribe"},
      {"a second press of the held binding is ignored",
       {down(0ms, Mode::PushToTalk), down(100ms, Mode::PushToTalk)},
       {kStartT}, {"started"}, {"Ignoring press for 'transcribe': key is held"}, "recording transcribe"},

      // While the pipeline is busy.
      {"busy: a press is remembered, another binding's press is ignored, the drain starts the first",
       {down(0ms, Mode::Toggle), down(100ms, Mode::Toggle), down(200ms, Mode::Toggle),
        down(300ms, Mode::Toggle, "transcribe_with_post_process"), finished(400ms)},
       {kStartT, kStopT, kStartT}, {"started", "locked", "stopped", "started", "locked"},
       {"Remembering press for 'transcribe': pipeline busy",
        "Ignoring input for 'transcribe_with_post_process': 'transcribe' is already pending",
        "Pipeline drained; starting remembered press for 'transcribe'"},
       "recording transcribe locked"},
      {"busy, hold-or-toggle: a tap of the remembered press starts it locked when the pipeline drains",
       {down(0ms, Mode::Toggle), down(100ms, Mode::Toggle), down(200ms, Mode::HoldOrToggle),
        up(300ms, Mode::HoldOrToggle), finished(400ms)},
       {kStartT, kStopT, kStartT}, {"started", "locked", "stopped", "started", "locked"},
       {"Remembering press for 'transcribe': pipeline busy",
        "Tap (100ms) for 'transcribe' while busy: will start locked on when the pipeline drains",
        "Pipeline drained; starting remembered press for 'transcribe'"},
       "recording transcribe locked"},
      {"busy, hold-or-toggle: a remembered press held for the threshold is forgotten",
       {down(0ms, Mode::Toggle), down(100ms, Mode::Toggle), down(200ms, Mode::HoldOrToggle),
        up(500ms, Mode::HoldOrToggle), finished(700ms)},
       {kStartT, kStopT}, {"started", "locked", "stopped"},
       {"Remembering press for 'transcribe': pipeline busy",
        "Forgetting remembered press for 'transcribe': released after a 300ms hold while busy"},
       "idle"},
      {"busy, toggle: a second press forgets the remembered one",
       {down(0ms, Mode::Toggle), down(100ms, Mode::Toggle), down(200ms, Mode::Toggle), down(300ms, Mode::Toggle),
        finished(400ms)},
       {kStartT, kStopT}, {"started", "locked", "stopped"},
       {"Remembering press for 'transcribe': pipeline busy", "Forgetting remembered press for 'transcribe'"},
       "idle"},
      {"busy, hold-or-toggle: a second press of the remembered held key is ignored",
       {down(0ms, Mode::Toggle), down(100ms, Mode::Toggle), down(200ms, Mode::HoldOrToggle),
        down(300ms, Mode::HoldOrToggle)},
       {kStartT, kStopT}, {"started", "locked", "stopped"},
       {"Remembering press for 'transcribe': pipeline busy", "Ignoring input for 'transcribe': pipeline busy"},
       "processing"},
      {"busy: once the remembered press is locked, its release is not held back",
       {down(0ms, Mode::Toggle), down(100ms, Mode::Toggle), down(200ms, Mode::Toggle),
        up(300ms, Mode::HoldOrToggle), tick(400ms)},
       {kStartT, kStopT}, {"started", "locked", "stopped"},
       {"Remembering press for 'transcribe': pipeline busy", "Ignoring input for 'transcribe': pipeline busy"},
       "processing"},
      {"busy: a release with nothing remembered is ignored",
       {down(0ms, Mode::PushToTalk), up(100ms, Mode::PushToTalk), tick(150ms), up(200ms, Mode::PushToTalk)},
       {kStartT, kStopT}, {"started", "stopped"}, {"Ignoring input for 'transcribe': pipeline busy"},
       "processing"},

      // Cancel.
      {"cancel of a recording take: idle, cancelled",
       {down(0ms, Mode::HoldOrToggle), cancel(100ms, true), up(150ms, Mode::HoldOrToggle), tick(1s)},
       {kStartT}, {"started", "cancelled"}, {}, "idle"},
      {"cancel while processing: cancelled, but processing goes on until the task ends",
       {down(0ms, Mode::Toggle), down(100ms, Mode::Toggle), cancel(150ms, false), down(200ms, Mode::Toggle)},
       {kStartT, kStopT}, {"started", "locked", "stopped", "cancelled"},
       {"Remembering press for 'transcribe': pipeline busy"}, "processing"},
      {"cancel with no recording reported while recording: idle, no event",
       {down(0ms, Mode::Toggle), cancel(100ms, false)},
       {kStartT}, {"started", "locked"}, {}, "idle"},
      {"cancel while idle: no event",
       {cancel(0ms, false)}, {}, {}, {}, "idle"},
      {"cancel drops the held-back release and the remembered press",
       {down(0ms, Mode::Toggle), down(100ms, Mode::Toggle), down(200ms, Mode::HoldOrToggle),
        up(300ms, Mode::HoldOrToggle), cancel(310ms, false), tick(400ms), finished(500ms)},
       {kStartT, kStopT}, {"started", "locked", "stopped", "cancelled"},
       {"Remembering press for 'transcribe': pipeline busy"}, "idle"},

      // Starts that do not record.
      {"a start that does not begin a recording stays idle, no event, and the release is ignored",
       {down(0ms, Mode::HoldOrToggle), up(100ms, Mode::HoldOrToggle), tick(1s)},
       {kStartT}, {}, {"Start for 'transcribe' did not begin recording; staying idle"}, "idle",
       {"transcribe"}},
      {"a binding without an action stays idle with a warning",
       {down(0ms, Mode::Toggle)},
       {kStartT}, {}, {"WARN No action in ACTION_MAP for 'transcribe'"}, "idle", {}, {"transcribe"}},
  };
  // SCOPED_TRACE in run names the failing row, and later rows still run.
  for (const Row& row : rows) run(row);
}

TEST(CoordinatorStep, AStopWithoutAnActionStillAnnouncesStopped) {
  CoordinatorCore core;
  RecordingPort port;
  // Toggle with threshold 0 locks on the first press; a stop needs a second press.
  core.handle({CoordinatorMessage::Input{"transcribe", "ctrl+space", true, Mode::Toggle, 0ns, kOrigin, false}}, port);
  // no_action is set only after the start succeeded, so the start records and only the stop finds
  // no action.
  port.no_action = {"transcribe"};
  // One second after the first press, well clear of the 30 ms debounce.
  core.handle({CoordinatorMessage::Input{"transcribe", "ctrl+space", true, Mode::Toggle, 0ns, kOrigin + 1s, false}},
              port);
  EXPECT_EQ(port.phases, (V{"started", "locked", "stopped"}));
  EXPECT_EQ(port.logs, V{"WARN No action in ACTION_MAP for 'transcribe'"});
  // Even without an action the stop moves the core to processing, with one warning logged.
  EXPECT_EQ(stage_text(core.state()), "processing");
}

}  // namespace
}  // namespace korva::dictation
