// The dispatch of presses and releases: one table of bindings and what each
// event reaches, over the stored settings, a recorded coordinator input and a
// recorded action table, with a real recording manager behind "cancel".
#include "shortcut/handler.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "audio/audio_commands.h"
#include "audio/recording_manager.h"
#include "audio/vad_open.h"
#include "base/log.h"
#include "capture/host_backend.h"
#include "platform/sim/sim_audio_host.h"
#include "platform/sim/sim_audio_output.h"
#include "platform/sim/system_settings_sim.h"
#include "settings/api_key_protection.h"
#include "recorded_dispatch.h"
#include "settings/app_state.h"

namespace korva::shortcut {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using Mode = settings::ShortcutActivation;
using namespace test_dispatch;
namespace fs = std::filesystem;

// `hold_threshold_duration` turns milliseconds into nanoseconds and saturates. For example, 1500
// ms gives 1 s plus 500'000'000 ns. 9'223'372'036'854 ms is 9'223'372'036'854'000'000 ns, which
// still fits in a signed 64-bit count. One millisecond more passes its maximum of
// 9'223'372'036'854'775'807 ns and clamps to it.
TEST(HoldThreshold, MillisecondsBecomeSecondsAndNanosecondsAndSaturate) {
  struct Case {
    std::uint64_t ms;
    std::int64_t seconds;
    std::int64_t subsec_nanos;
  };
  for (const Case& c : {Case{1500, 1, 500'000'000}, Case{300, 0, 300'000'000}, Case{0, 0, 0},
                        Case{9'223'372'036'854, 9'223'372'036, 854'000'000}}) {
    SCOPED_TRACE(c.ms);
    nanoseconds d = hold_threshold_duration(c.ms);
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
    EXPECT_EQ(whole.count(), c.seconds);
    EXPECT_EQ((d - whole).count(), c.subsec_nanos);
  }
  // Past what a duration holds (the setting has no bound): the longest duration.
  EXPECT_EQ(hold_threshold_duration(9'223'372'036'855), nanoseconds::max());
  EXPECT_EQ(hold_threshold_duration(std::numeric_limits<std::uint64_t>::max()), nanoseconds::max());
}

// Builds a real recording manager over the simulated host, with a default device "a" that produces
// a sine wave. The settings callbacks return defaults and ignore updates, emitted events are
// discarded, and voice detection uses the Compact backend.
std::shared_ptr<audio::AudioRecordingManager> sim_recording_manager(
    const std::shared_ptr<platform::sim::SimAudioHost>& host) {
  host->add_device({"a", "Mic A", {1, 16000, platform::HostSampleFormat::F32}, true, false,
                    platform::sim::SimSignal::sine(440, 0.5)});
  host->set_default(std::string("a"));
  audio::RecordingServices services;
  services.get_settings = [] { return settings::AppSettings{}; };
  services.update_settings = [](const std::function<void(settings::AppSettings&)>&) {};
  services.emit_all = [](std::string_view, const nlohmann::ordered_json&) {};
  services.output = std::make_shared<platform::sim::SimAudioOutput>();
  services.build_vad = [](settings::VadBackend) {
    return audio::build_smoothed_vad(settings::VadBackend::Compact, audio::resources_beside_executable());
  };
  services.backend = std::make_shared<capture::HostCaptureBackend>(host);
  return audio::AudioRecordingManager::create(std::move(services));
}

// Feeds the microphone in real time (10 ms packets) while it lives, so that a
// stop finds the audio callback running.
class LivePump {
 public:
  // The thread starts in the constructor. `stop_` is declared before `thread_`, so it is already
  // initialised when the thread first reads it. Every 10 ms the thread pumps device "a" once, with
  // the arguments 160 and 160.
  explicit LivePump(std::shared_ptr<platform::sim::SimAudioHost> host)
      : thread_([this, host = std::move(host)] {
          while (!stop_) {
            host->pump("a", 160, 160);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }) {}
  // Sets the flag and joins, so the thread has ended before `thread_` is destroyed; destroying a
  // joinable thread would terminate the process.
  ~LivePump() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class Dispatch : public ::testing::Test {
 protected:
  // The stored mode is PushToTalk with a 1500 ms threshold, which is why the rows expect "1
  // 1500000000ns". The action table is a recorder writing into the same call list that `effects`
  // reads.
  void SetUp() override {
    fs::create_directories(dir_);
    shell::AppOptions options;
    options.app_data_dir = dir_;
    app_ = shell::App::create(options);
    settings::manage_settings(app_, system_, keys_, {});
    settings::update_settings(app_, [](settings::AppSettings& s) {
      s.shortcut_activation = Mode::PushToTalk;
      s.hold_threshold_ms = 1500;
    });
    // The dispatch looks up "cancel"'s recording state through this context, which points at the
    // fixture's manager.
    auto ctx = std::make_shared<audio::AudioContext>();
    ctx->manager = manager_;
    app_.manage<audio::AudioContext>(ctx);
    app_.manage<ActionTable>(std::make_shared<RecordedTable>(calls_));
    sink_id_ = log::add_sink(sink_);
  }
  void TearDown() override {
    // Any take still running is cancelled before the log sink is removed and the application shuts
    // down.
    manager_->cancel_take();
    log::remove_sink(sink_id_);
    app_.shutdown();
    fs::remove_all(dir_);
  }
  // The dispatch's effects since the last call: calls and warnings together.
  V effects() {
    V out = calls_->take();
    // Only lines at the handler's target are kept, each rendered as its level name followed by its
    // message.
    for (const auto& l : sink_->lines())
      if (l.target == kHandlerTarget) out.push_back(fmt::format("{} {}", log::level_name(l.level), l.message));
    sink_->clear();
    return out;
  }

  // The process id in the name keeps test processes that run at the same time from sharing a
  // directory.
  fs::path dir_ = fs::temp_directory_path() / ("korva-shortcut-dispatch-" + std::to_string(::getpid()));
  std::shared_ptr<platform::sim::SimSystemSettings> system_ = std::make_shared<platform::sim::SimSystemSettings>(
      platform::sim::SimSystemSettings::State{{"en-US"}, std::vector<std::string>{"en-US"}, std::nullopt});
  settings::ApiKeyProtection keys_{dir_ / "config" / "user.key"};
  shell::App app_;
  std::shared_ptr<Calls> calls_ = std::make_shared<Calls>();
  std::shared_ptr<platform::sim::SimAudioHost> host_ = std::make_shared<platform::sim::SimAudioHost>();
  // Members are built in declaration order, so `host_` exists before the manager and the pump use
  // it. They are destroyed in reverse order, so the pump thread stops before the manager and the
  // host go away.
  std::shared_ptr<audio::AudioRecordingManager> manager_ = sim_recording_manager(host_);
  LivePump pump_{host_};
  std::shared_ptr<log::MemorySink> sink_ = std::make_shared<log::MemorySink>();
  int sink_id_ = 0;
};

// Each row first brings the recording to its wanted state, then sends one event, then compares the
// calls and warnings that event produced.
TEST_F(Dispatch, EachBindingReachesWhatItShould) {
  app_.manage<CoordinatorInput>(std::make_shared<RecordedInput>(calls_));
  struct Row {
    std::string id;
    bool pressed;
    bool recording;
    V effects;
  };
  const std::vector<Row> rows = {
      // The dictation bindings go to the coordinator with the stored mode and threshold.
      {"transcribe", true, false, {"input transcribe ctrl+k press 1 1500000000ns cli=false"}},
      {"transcribe_with_post_process", false, false,
       {"input transcribe_with_post_process ctrl+k release 1 1500000000ns cli=false"}},
      {"korva_speak", true, false, {"input korva_speak ctrl+k press 1 1500000000ns cli=false"}},
      {"korva_speak", false, false, {"input korva_speak ctrl+k release 1 1500000000ns cli=false"}},
      // Cancel acts only on a press while a recording runs.
      {"cancel", true, false, {}},
      {"cancel", false, false, {}},
      {"cancel", false, true, {}},
      {"cancel", true, true, {"start cancel ctrl+k"}},
      // The other actions: start on press, stop on release.
      {"test", true, false, {"start test ctrl+k"}},
      {"test", false, false, {"stop test ctrl+k"}},
      {"korva_read", true, false, {"start korva_read ctrl+k"}},
      {"korva_write", false, false, {"stop korva_write ctrl+k"}},
      {"korva_pick_language", true, true, {"start korva_pick_language ctrl+k"}},
      // A binding without an action: one warning per press and per release.
      {"my_binding", true, false,
       {"WARN No action defined in ACTION_MAP for shortcut ID 'my_binding'. Shortcut: 'ctrl+k', Pressed: true"}},
      {"my_binding", false, false,
       {"WARN No action defined in ACTION_MAP for shortcut ID 'my_binding'. Shortcut: 'ctrl+k', Pressed: false"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("{} {} recording={}", row.id, row.pressed, row.recording));
    // A take is started or cancelled only when the current state differs, so consecutive rows can
    // share one running recording.
    if (row.recording != manager_->is_recording()) {
      if (row.recording) {
        ASSERT_TRUE(manager_->start_take("transcribe", 0));
      } else {
        manager_->cancel_take();
      }
    }
    // Every row uses the text "ctrl+k", which the recorded effects echo back.
    handle_shortcut_event(app_, row.id, "ctrl+k", row.pressed);
    EXPECT_EQ(effects(), row.effects);
  }
}

// The mode and threshold are read again for each event, so the release after the update already
// carries "2 300000000ns".
TEST_F(Dispatch, SettingsAreReadAfreshForEveryEvent) {
  app_.manage<CoordinatorInput>(std::make_shared<RecordedInput>(calls_));
  handle_shortcut_event(app_, "transcribe", "ctrl+space", true);
  settings::update_settings(app_, [](settings::AppSettings& s) {
    s.shortcut_activation = Mode::HoldOrToggle;
    s.hold_threshold_ms = 300;
  });
  handle_shortcut_event(app_, "transcribe", "ctrl+space", false);
  EXPECT_EQ(effects(), (V{"input transcribe ctrl+space press 1 1500000000ns cli=false",
                          "input transcribe ctrl+space release 2 300000000ns cli=false"}));
}

// With no `CoordinatorInput` managed, the dictation bindings only warn, once for each press and
// once for each release.
TEST_F(Dispatch, WithoutACoordinatorTheDictationBindingsOnlyWarn) {
  handle_shortcut_event(app_, "transcribe", "ctrl+space", true);
  handle_shortcut_event(app_, "korva_speak", "ctrl+space", false);
  EXPECT_EQ(effects(), (V{"WARN TranscriptionCoordinator is not initialized",
                          "WARN TranscriptionCoordinator is not initialized"}));
}

}  // namespace
}  // namespace korva::shortcut
