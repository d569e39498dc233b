// The cancel binding end to end inside one application: the shortcut dispatch,
// the action table in the managed state, the recording manager's cancel over
// the simulated microphone, and the coordinator that hears of it.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/audio_commands.h"
#include "audio/recording_manager.h"
#include "audio/vad_open.h"
#include "base/log.h"
#include "capture/host_backend.h"
#include "dictation/actions.h"
#include "dictation/coordinator.h"
#include "ipc/events.h"
#include "platform/sim/sim_audio_host.h"
#include "platform/sim/sim_audio_output.h"
#include "platform/sim/system_settings_sim.h"
#include "settings/api_key_protection.h"
#include "settings/app_state.h"
#include "platform/sim/sim_global_shortcuts.h"
#include "shortcut/handler.h"
#include "shortcut/registration.h"
#include "shortcut/seams.h"

namespace korva::dictation {
namespace {

using namespace std::chrono_literals;
using V = std::vector<std::string>;
namespace fs = std::filesystem;

// A recording manager over one simulated microphone and the compact detector.
std::shared_ptr<audio::AudioRecordingManager> sim_recording_manager(
    const std::shared_ptr<platform::sim::SimAudioHost>& host) {
  // Adds the single simulated device "a" with a sine signal, so a take hears real input; LivePump
  // feeds this same id, and no other device exists for the manager to pick.
  host->add_device({"a", "Mic A", {1, 16000, platform::HostSampleFormat::F32}, true, false,
                    platform::sim::SimSignal::sine(440, 0.5)});
  // Makes "a" the host's default device, so a take started under default settings opens the device
  // the pump feeds.
  host->set_default(std::string("a"));
  audio::RecordingServices services;
  // The settings stubs always hand out defaults and drop every update and emit, so the test sees
  // phases only through the app's page sink set up in SetUp.
  services.get_settings = [] { return settings::AppSettings{}; };
  services.update_settings = [](const std::function<void(settings::AppSettings&)>&) {};
  services.emit_all = [](std::string_view, const nlohmann::ordered_json&) {};
  services.output = std::make_shared<platform::sim::SimAudioOutput>();
  // Whatever backend the settings ask for, the Compact detector is built from the resources beside
  // the executable.
  services.build_vad = [](settings::VadBackend) {
    return audio::build_smoothed_vad(settings::VadBackend::Compact, audio::resources_beside_executable());
  };
  // Capture goes through the simulated host, so pumping it drives the manager's audio callback.
  services.backend = std::make_shared<capture::HostCaptureBackend>(host);
  return audio::AudioRecordingManager::create(std::move(services));
}

// Feeds the microphone in real time (10 ms packets) while it lives, so that a
// stop finds the audio callback running.
class LivePump {
 public:
  // The thread starts in the initializer list and reads stop_ at once; stop_ is declared before
  // thread_, so it is already false when the thread runs.
  explicit LivePump(std::shared_ptr<platform::sim::SimAudioHost> host)
      : thread_([this, host = std::move(host)] {
          while (!stop_) {
            // 160 per 10 ms sleep is 16000 per second, the device's rate in add_device, so audio
            // arrives at about real time.
            host->pump("a", 160, 160);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }) {}
  // Setting stop_ ends the loop within one 10 ms sleep, and join waits for it, so no pump runs
  // after the host may be gone.
  ~LivePump() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A dictation start that really starts a take, as the dictation action will.
class TakeStart final : public shortcut::ShortcutAction {
 public:
  explicit TakeStart(std::shared_ptr<audio::AudioRecordingManager> m) : manager_(std::move(m)) {}
  // The start's result is discarded, and stop does nothing, so a take here ends only through a
  // cancel or the cancel_take in TearDown.
  void start(const shell::App&, const std::string& id, const std::string&) const override {
    (void)manager_->start_take(id, 0);
  }
  void stop(const shell::App&, const std::string&, const std::string&) const override {}

 private:
  std::shared_ptr<audio::AudioRecordingManager> manager_;
};

class CancelBinding : public ::testing::Test {
 protected:
  // The order matters: the data directory exists before the app is created over it, the event
  // registry is stored before the page sink, and the log sink is added before dictation is
  // managed, so no cancel line is missed.
  void SetUp() override {
    fs::create_directories(dir_);
    shell::AppOptions options;
    options.app_data_dir = dir_;
    app_ = shell::App::create(options);
    settings::manage_settings(app_, system_, keys_, {});
    auto events = std::make_shared<ipc::EventRegistry>();
    ipc::TypeRegistry types;
    ipc::register_typed_events(*events, types);
    ipc::store_event_registry(app_, events);
    // Each emitted payload's "phase" is appended under mu_ and waiters are woken; the sink expects
    // every event it receives to carry a "phase" string.
    app_.set_page_sink([this](std::string_view, const shell::Payload& payload, const shell::EventTarget&) {
      std::lock_guard lock(mu_);
      phases_.push_back(payload["phase"].get<std::string>());
      cv_.notify_all();
      return shell::EmitResult{};
    });
    auto ctx = std::make_shared<audio::AudioContext>();
    // The cancel binding reaches the recording manager through this managed context.
    ctx->manager = manager_;
    app_.manage<audio::AudioContext>(ctx);
    sink_id_ = log::add_sink(sink_);

    CoordinatorDeps deps;
    deps.find_action = [take = std::make_shared<TakeStart>(manager_)](
                           std::string_view id) -> std::shared_ptr<const shortcut::ShortcutAction> {
      // Only "transcribe" has an action; a start of any other id finds none.
      return id == "transcribe" ? take : nullptr;
    };
    // With a fake clock, time moves only when the test advances it, so press debouncing depends on
    // clock_->advance alone.
    deps.clock = clock_;
    manage_dictation(app_, deps);
  }
  void TearDown() override {
    // Dictation is closed before the take is cancelled, so no input reaches a coordinator while a
    // test's leftover recording is torn down.
    close_dictation(app_);
    manager_->cancel_take();
    log::remove_sink(sink_id_);
    app_.shutdown();
    fs::remove_all(dir_);
  }
  V wait_for_phases(std::size_t n) {
    std::unique_lock lock(mu_);
    // Waits at most 5 s and returns whatever has arrived, so a timeout shows up as a mismatch in
    // the caller's comparison, not as a hang.
    cv_.wait_for(lock, 5s, [&] { return phases_.size() >= n; });
    return phases_;
  }
  int cancels_logged() const {
    int n = 0;
    // Counts only lines whose message is exactly this text, one per cancel the recording manager
    // performed.
    for (const auto& l : sink_->lines()) n += l.message == "Initiating operation cancellation...";
    return n;
  }

  // The process id keeps concurrent runs of the test binary out of each other's directories.
  fs::path dir_ = fs::temp_directory_path() / ("korva-dictation-cancel-" + std::to_string(::getpid()));
  std::shared_ptr<platform::sim::SimSystemSettings> system_ = std::make_shared<platform::sim::SimSystemSettings>(
      platform::sim::SimSystemSettings::State{{"en-US"}, std::vector<std::string>{"en-US"}, std::nullopt});
  // keys_ is declared after dir_, so dir_ is already set when this path is built.
  settings::ApiKeyProtection keys_{dir_ / "config" / "user.key"};
  shell::App app_;
  std::shared_ptr<platform::sim::SimAudioHost> host_ = std::make_shared<platform::sim::SimAudioHost>();
  std::shared_ptr<audio::AudioRecordingManager> manager_ = sim_recording_manager(host_);
  // pump_ is declared after host_ and manager_, so it is destroyed before them: the feed stops
  // before the manager and host go.
  LivePump pump_{host_};
  std::shared_ptr<log::MemorySink> sink_ = std::make_shared<log::MemorySink>();
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  int sink_id_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  V phases_;
};

TEST_F(CancelBinding, APressWhileRecordingCancelsTheTakeAndTellsTheCoordinator) {
  // Nothing records yet: neither a press nor a release of cancel does anything.
  shortcut::handle_shortcut_event(app_, "cancel", "escape", true);
  // A release of cancel while idle is ignored just like a press.
  shortcut::handle_shortcut_event(app_, "cancel", "escape", false);
  EXPECT_EQ(cancels_logged(), 0);

  shortcut::handle_shortcut_event(app_, "transcribe", "ctrl+space", true);
  ASSERT_EQ(wait_for_phases(1), V{"started"});
  ASSERT_TRUE(manager_->is_recording());

  // A release of cancel never cancels, even while a take records.
  shortcut::handle_shortcut_event(app_, "cancel", "escape", false);
  EXPECT_EQ(cancels_logged(), 0);
  EXPECT_TRUE(manager_->is_recording());

  // The press cancels the take through the manager, which logs once, and the coordinator announces
  // "cancelled" after "started".
  shortcut::handle_shortcut_event(app_, "cancel", "escape", true);
  EXPECT_EQ(wait_for_phases(2), (V{"started", "cancelled"}));
  EXPECT_EQ(cancels_logged(), 1);
  EXPECT_FALSE(manager_->is_recording());

  // The coordinator is idle again: the key's release is ignored, the next press records.
  shortcut::handle_shortcut_event(app_, "transcribe", "ctrl+space", false);
  // Moves the fake clock a second past the first press, clear of the press debounce, so the next
  // press counts as new.
  clock_->advance(1s);
  shortcut::handle_shortcut_event(app_, "transcribe", "ctrl+space", true);
  EXPECT_EQ(wait_for_phases(3), (V{"started", "cancelled", "started"}));
}

TEST_F(CancelBinding, CancellingWithdrawsTheCancelShortcut) {
  auto service = std::make_shared<platform::sim::SimGlobalShortcuts>();
  platform::Platform platform;
  platform.global_shortcuts = service;
  shortcut::manage_shortcut_seams(app_, platform);
  settings::update_settings(app_, [](settings::AppSettings& s) {
    // The Shell implementation routes the cancel shortcut through the simulated global-shortcut
    // service, where the test can observe its registration.
    s.keyboard_implementation = settings::KeyboardImplementation::Shell;
  });
  auto escape_registered = [&] { return service->is_registered(*platform::parse_global_shortcut("escape")); };
  // Polls every millisecond, up to 5000 times, then returns the predicate's final value.
  auto within_5s = [](auto pred) {
    for (int i = 0; i < 5000 && !pred(); ++i) std::this_thread::sleep_for(1ms);
    return pred();
  };

  // As a dictation start does once its recording runs.
  shortcut::handle_shortcut_event(app_, "transcribe", "ctrl+space", true);
  ASSERT_EQ(wait_for_phases(1), V{"started"});
  // Asks for the cancel shortcut by hand, as a dictation start does once its recording runs.
  shortcut::want_cancel_shortcut(app_, true);
  ASSERT_TRUE(within_5s(escape_registered));

  shortcut::handle_shortcut_event(app_, "cancel", "escape", true);
  EXPECT_EQ(wait_for_phases(2), (V{"started", "cancelled"}));
  // The cancel withdraws the shortcut: the service drops escape and the shortcut is no longer
  // wanted.
  EXPECT_TRUE(within_5s([&] { return !escape_registered(); }));
  EXPECT_FALSE(shortcut::cancel_shortcut(app_).wanted());
  // Shortcuts are closed here, before TearDown shuts the app down.
  shortcut::close_shortcuts(app_);
}

TEST(ActionMap, HoldsTheEightBindingsInOrder) {
  V ids;
  for (const auto& [id, action] : action_map()) ids.push_back(id);
  EXPECT_EQ(ids, (V{"transcribe", "transcribe_with_post_process", "cancel", "test", "korva_read", "korva_write",
                    "korva_pick_language", "korva_speak"}));
  // Both transcribe ids must be TranscribeAction objects that differ only in post_process, and
  // dictation_action must be the same object that find_action returns for "transcribe".
  auto plain = std::dynamic_pointer_cast<const TranscribeAction>(find_action("transcribe"));
  auto post = std::dynamic_pointer_cast<const TranscribeAction>(find_action("transcribe_with_post_process"));
  ASSERT_TRUE(plain && post);
  EXPECT_FALSE(plain->post_process());
  EXPECT_TRUE(post->post_process());
  EXPECT_EQ(dictation_action(), find_action("transcribe"));
  EXPECT_EQ(find_action("nope"), nullptr);
}

}  // namespace
}  // namespace korva::dictation
