// The coordinator thread over a real application: inputs through its channel,
// stamped on a fake clock, phases out through the typed event registry to the
// pages, and its end when the last sender goes.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/log.h"
#include "dictation/coordinator.h"
#include "ipc/events.h"

namespace korva::dictation {
namespace {

using namespace std::chrono_literals;
using Mode = settings::ShortcutActivation;
using V = std::vector<std::string>;

// A take that "records" from its start until its stop.
class FakeTake final : public shortcut::ShortcutAction {
 public:
  void start(const shell::App&, const std::string& id, const std::string& shortcut) const override {
    note("start " + id + " " + shortcut);
    recording = true;
  }
  void stop(const shell::App&, const std::string& id, const std::string& shortcut) const override {
    note("stop " + id + " " + shortcut);
    recording = false;
  }
  V calls() const {
    std::lock_guard lock(mu);
    return calls_;
  }
  mutable std::atomic<bool> recording{false};

 private:
  void note(std::string call) const {
    std::lock_guard lock(mu);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mu;
  mutable V calls_;
};

// The pages as the application sees them: every event, in emit order.
class Pages {
 public:
  shell::EmitResult deliver(std::string_view event, const shell::Payload& payload) {
    std::lock_guard lock(mu_);
    if (fail) return std::unexpected(shell::EmitError{"the window is gone"});
    lines_.push_back(std::string(event) + " " + payload.dump());
    cv_.notify_all();
    return {};
  }
  // The events so far, once there are at least `n` (waits at most 5 s).
  V wait_for(std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 5s, [&] { return lines_.size() >= n; });
    return lines_;
  }
  bool fail = false;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  V lines_;
};

class CoordinatorThread : public ::testing::Test {
 protected:
  void SetUp() override {
    auto events = std::make_shared<ipc::EventRegistry>();
    ipc::TypeRegistry types;
    ipc::register_typed_events(*events, types);
    ipc::store_event_registry(app_, events);
    app_.set_page_sink([pages = pages_](std::string_view event, const shell::Payload& payload,
                                        const shell::EventTarget&) { return pages->deliver(event, payload); });
    sink_id_ = log::add_sink(sink_);
  }
  void TearDown() override {
    if (coordinator_) coordinator_->close(5s);
    log::remove_sink(sink_id_);
    app_.shutdown();
  }

  void start() {
    CoordinatorDeps deps;
    deps.find_action = [take = take_](std::string_view id) -> std::shared_ptr<const shortcut::ShortcutAction> {
      if (shortcut::is_coordinator_binding(id)) return take;
      return nullptr;
    };
    deps.is_recording = [take = take_] { return take->recording.load(); };
    deps.clock = clock_;
    coordinator_ = TranscriptionCoordinator::create(app_, deps);
  }
  void key(bool pressed, Mode mode) {
    coordinator_->send_input("transcribe", "ctrl+space", pressed, mode, 300ms, false);
  }
  std::vector<std::string> coordinator_logs() const {
    V out;
    for (const auto& l : sink_->lines())
      if (l.target == kCoordinatorTarget) out.push_back(std::string(log::level_name(l.level)) + " " + l.message);
    return out;
  }

  shell::App app_ = shell::App::create();
  std::shared_ptr<Pages> pages_ = std::make_shared<Pages>();
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<FakeTake> take_ = std::make_shared<FakeTake>();
  std::shared_ptr<log::MemorySink> sink_ = std::make_shared<log::MemorySink>();
  int sink_id_ = 0;
  std::shared_ptr<TranscriptionCoordinator> coordinator_;
};

std::string phase(const char* name) { return std::string("recording-state-event {\"phase\":\"") + name + "\"}"; }

TEST_F(CoordinatorThread, EmitsThePhasesInOrderAndExitsWhenTheLastSenderGoes) {
  start();
  // Hold-or-toggle, tapped: the release is held back 50 ms, then locks.
  key(true, Mode::HoldOrToggle);
  ASSERT_EQ(pages_->wait_for(1).size(), 1u);
  clock_->advance(100ms);
  key(false, Mode::HoldOrToggle);
  clock_->advance(50ms);
  ASSERT_EQ(pages_->wait_for(2).size(), 2u);
  clock_->advance(250ms);
  key(true, Mode::HoldOrToggle);
  ASSERT_EQ(pages_->wait_for(3).size(), 3u);
  // Busy until the task ends; then a toggle press records locked at once.
  coordinator_->send_processing_finished();
  clock_->advance(100ms);
  key(true, Mode::Toggle);
  ASSERT_EQ(pages_->wait_for(5).size(), 5u);
  EXPECT_TRUE(coordinator_->send_cancel(true));
  ASSERT_EQ(pages_->wait_for(6).size(), 6u);
  clock_->advance(100ms);
  key(true, Mode::Toggle);
  ASSERT_EQ(pages_->wait_for(8).size(), 8u);

  // Every sender gone while recording: the thread ends and announces nothing.
  EXPECT_TRUE(coordinator_->close(5s));
  EXPECT_EQ(pages_->wait_for(8), (V{phase("started"), phase("locked"), phase("stopped"), phase("started"),
                                   phase("locked"), phase("cancelled"), phase("started"), phase("locked")}));
  EXPECT_EQ(take_->calls(), (V{"start transcribe ctrl+space", "stop transcribe ctrl+space",
                               "start transcribe ctrl+space", "start transcribe ctrl+space"}));
  EXPECT_EQ(coordinator_logs(), (V{"DEBUG Tap (100ms) for 'transcribe': recording locked on until the next press",
                                   "DEBUG Transcription coordinator exited"}));

  // Later inputs are lost with a warning each; a cancel is told it was not heard.
  key(true, Mode::Toggle);
  key(false, Mode::Toggle);
  EXPECT_FALSE(coordinator_->send_cancel(false));
  coordinator_->send_processing_finished();
  V logs = coordinator_logs();
  EXPECT_EQ(V(logs.begin() + 2, logs.end()), (V(3, "WARN Transcription coordinator channel closed")));
}

// The end of the run closes the inputs right after the person let go of the
// keys, while the release is still held back (a press could have followed it
// as one hold): it is judged then, so a take held down is stopped rather than
// left recording, and a tap locks the recording on as it would have.
TEST_F(CoordinatorThread, AReleaseStillHeldBackWhenTheInputsEndIsJudgedThen) {
  struct Case {
    const char* name;
    std::chrono::milliseconds held;
    V calls;
    V phases;
  };
  const std::vector<Case> cases = {
      {"held past the threshold", 2s, {"start transcribe ctrl+space", "stop transcribe ctrl+space"},
       {phase("started"), phase("stopped")}},
      {"tapped", 100ms, {"start transcribe ctrl+space"}, {phase("started"), phase("locked")}},
  };
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    take_ = std::make_shared<FakeTake>();
    start();
    key(true, Mode::HoldOrToggle);
    ASSERT_EQ(pages_->wait_for(seen + 1).size(), seen + 1);
    clock_->advance(c.held);
    key(false, Mode::HoldOrToggle);  // held back on a clock that moves no more
    ASSERT_TRUE(coordinator_->close(5s));
    const V lines = pages_->wait_for(seen + c.phases.size());
    EXPECT_EQ(V(lines.begin() + static_cast<std::ptrdiff_t>(seen), lines.end()), c.phases);
    seen = lines.size();
    EXPECT_EQ(take_->calls(), c.calls);
  }
}

TEST_F(CoordinatorThread, AStartThatRecordsNothingStaysIdleWithoutAnEvent) {
  // The default actions of the table: a dictation start does not record yet.
  CoordinatorDeps deps;
  deps.clock = clock_;
  deps.is_recording = [] { return false; };
  coordinator_ = TranscriptionCoordinator::create(app_, deps);
  coordinator_->send_input("transcribe", "ctrl+space", true, Mode::HoldOrToggle, 300ms, false);
  coordinator_->send_input("transcribe", "ctrl+space", false, Mode::HoldOrToggle, 300ms, false);
  ASSERT_TRUE(coordinator_->close(5s));
  EXPECT_EQ(coordinator_logs(), (V{"DEBUG Start for 'transcribe' did not begin recording; staying idle",
                                   "DEBUG Transcription coordinator exited"}));
  EXPECT_TRUE(pages_->wait_for(0).empty());
}

TEST_F(CoordinatorThread, AFailedEmissionIsLoggedAndTheStateGoesOn) {
  pages_->fail = true;
  start();
  key(true, Mode::Toggle);
  ASSERT_TRUE(coordinator_->close(5s));
  EXPECT_TRUE(take_->recording);
  EXPECT_EQ(coordinator_logs(), (V{"WARN Failed to emit recording state Started: the window is gone",
                                   "WARN Failed to emit recording state Locked: the window is gone",
                                   "DEBUG Transcription coordinator exited"}));
}

}  // namespace
}  // namespace korva::dictation
