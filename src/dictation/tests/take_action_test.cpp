// The dictation action's start and stop inside one application: a recording
// manager over a simulated microphone, a transcription manager over a fake
// engine and model registry, the notice store, and the pages' events as the
// page sink sees them. What the process-wide harness cannot reach is tested
// here: the speak routing, which start raises a model notice, a start while
// recording, and a stop whose task cannot run.
#include <unistd.h>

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
#include "capture/host_backend.h"
#include "dictation/actions.h"
#include "dictation/coordinator.h"
#include "dictation/dictation_state.h"
#include "dictation/stopped_takes.h"
#include "dictation/take_plan.h"
#include "dictation/transcription_task.h"
#include "feedback/notice_store.h"
#include "feedback/transcription_notices.h"
#include "history/app_wiring.h"
#include "history/manager.h"
#include "ipc/events.h"
#include "platform/sim/sim_audio_host.h"
#include "platform/sim/sim_audio_output.h"
#include "platform/sim/system_settings_sim.h"
#include "settings/api_key_protection.h"
#include "settings/app_state.h"
#include "transcription/app_wiring.h"
#include "transcription/tests/manager_fakes.h"

namespace korva::dictation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using V = std::vector<std::string>;

// VAD mode, live stream and overlay state of a start, by setting and model.
TEST(TakePlan, FollowsTheSettingsAndTheModel) {
  struct Case {
    bool vad_enabled, online, streaming;
    audio::VadMode mode;
  };
  for (const Case& c : std::vector<Case>{{false, false, true, 0},
                                         {false, true, false, 0},
                                         {true, false, true, 2},
                                         {true, false, false, 1},
                                         {true, true, true, 1}}) {
    EXPECT_EQ(take_vad_mode(c.vad_enabled, c.online, c.streaming), c.mode)
        << c.vad_enabled << c.online << c.streaming;
  }
  // Long-form chunking starts a live worker for a batch model, but the overlay
  // shows the plain recording state; an online take streams nothing.
  EXPECT_TRUE(take_streams_live(false, true, false));
  EXPECT_TRUE(take_streams_live(false, false, true));
  EXPECT_FALSE(take_streams_live(false, false, false));
  EXPECT_FALSE(take_streams_live(true, true, true));
  using S = settings::OverlayStyle;
  EXPECT_EQ(start_overlay_state(S::Live, false, false), "recording");
  EXPECT_EQ(start_overlay_state(S::Live, false, true), "streaming");
  EXPECT_EQ(start_overlay_state(S::Live, true, true), "recording");
  EXPECT_EQ(start_overlay_state(S::Minimal, false, true), "recording");
  EXPECT_EQ(start_overlay_state(S::None, false, true), std::nullopt);
}

TEST(TakePlan, NoticeCodeFollowsTheRecorderErrorBehindTheFailure) {
  using K = capture::RecorderErrorKind;
  using C = feedback::NoticeCode;
  auto wrapped = [](K kind) {
    return audio::MicrophoneError::wrapping("Failed to start recorder", capture::RecorderError(kind));
  };
  EXPECT_EQ(recording_failure_code(audio::MicrophoneError::recorder(capture::RecorderError(K::DeviceUnavailable))),
            C::NoMicrophone);
  EXPECT_EQ(recording_failure_code(wrapped(K::PermissionDenied)), C::MicPermissionDenied);
  EXPECT_EQ(recording_failure_code(wrapped(K::DeviceLost)), C::RecordingFailed);
  EXPECT_EQ(recording_failure_code(audio::MicrophoneError::plain("Already recording")), C::RecordingFailed);
}

// While no sound server has answered, every failure to record is told as that
// reason (what the pages word as their own explanation); once one has, the
// recorder's error speaks for itself.
TEST(TakePlan, NoSoundServerIsTheReasonOfAnyFailureToRecordUntilOneAnswers) {
  using K = capture::RecorderErrorKind;
  using C = feedback::NoticeCode;
  const audio::MicrophoneError failures[] = {
      audio::MicrophoneError::recorder(capture::RecorderError(K::DeviceUnavailable)),
      audio::MicrophoneError::wrapping("Failed to start recorder", capture::RecorderError(K::Backend)),
      audio::MicrophoneError::plain("Failed to connect to the sound server: Connection refused"),
  };
  for (const audio::MicrophoneError& error : failures) {
    SCOPED_TRACE(error.display());
    EXPECT_EQ(recording_failure_notice(error, true),
              feedback::make_notice(C::NoMicrophone, feedback::NoticeSource::Dictation, "no_sound_server"));
    EXPECT_EQ(recording_failure_notice(error, false).code, recording_failure_code(error));
  }
  EXPECT_EQ(recording_failure_notice(failures[1], false).detail, failures[1].display());
  EXPECT_EQ(recording_failure_notice(failures[2], false).detail, failures[2].display());
}

// The pages explain a missing microphone in their own words ("No audio input
// device was detected. Please connect a microphone..."): the detail keeps
// only what the recorder says beyond that, and a sound server without any
// microphone is named as that reason rather than said a second time.
TEST(TakePlan, AMissingMicrophonesDetailSaysOnlyWhatItsExplanationDoesNot) {
  using K = capture::RecorderErrorKind;
  auto unavailable = [](std::optional<std::string> detail, std::optional<capture::InputDevice> device = std::nullopt) {
    capture::RecorderError error(K::DeviceUnavailable);
    if (detail) error.set_detail(*detail);
    error.set_device(std::move(device));
    return audio::MicrophoneError::recorder(error);
  };
  capture::InputDevice usb;
  usb.name = "USB Mic";
  usb.backend = "PulseAudio";
  struct Case {
    const char* what;
    audio::MicrophoneError error;
    std::string detail;
  };
  const Case cases[] = {
      {"no microphone at all", unavailable(std::string(capture::kNoInputDeviceFound)), "no_input_device"},
      {"the kind alone", unavailable(std::nullopt), "no_input_device"},
      {"a device gone before it opened", unavailable("No input device with ID pulse:usb"),
       "No input device with ID pulse:usb"},
      {"the system's reason", unavailable("The requested audio device is not available. It may have been disconnected."),
       "The requested audio device is not available. It may have been disconnected."},
      {"a named device", unavailable("gone", usb), "USB Mic (PulseAudio) is not available: gone"},
      {"our own failure caused by it",
       audio::MicrophoneError::wrapping("Failed to start recorder", capture::RecorderError(K::DeviceUnavailable)),
       "Failed to start recorder"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recording_failure_notice(c.error, false),
              feedback::make_notice(feedback::NoticeCode::NoMicrophone, feedback::NoticeSource::Dictation, c.detail))
        << c.what;
  }
  // Other codes keep the recorder's whole text.
  const auto refused = audio::MicrophoneError::recorder(capture::RecorderError(K::PermissionDenied));
  EXPECT_EQ(recording_failure_notice(refused, false).detail, refused.display());
}

TEST(SpeakTakeLanguage, NormalisesAndTellsChineseScriptsApart) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"zh-TW", "zh-Hant"}, {"zh", "zh-Hans"}, {"zh-Hant-HK", "zh-Hant"}, {"", "auto"},
      {"123", "auto"},      {"de_CH", "de"},   {"pt_br", "pt-BR"},       {"nb", "no"}};
  for (const auto& [spoken, language] : cases) EXPECT_EQ(speak_take_language(spoken), language) << spoken;
}

class FakeRouting final : public SpeakRouting {
 public:
  std::string effective_spoken_language() override { return spoken; }
  VoiceEngine resolve_voice_engine() override { return engine; }
  void prewarm(const VoiceEngine& e) override {
    std::lock_guard lock(mu);
    prewarmed.push_back(e.model);
    cv.notify_all();
  }
  bool ui_speaks_french() override { return french; }
  void show_refusal(const online::SttError& error, bool fr) override {
    std::lock_guard lock(mu);
    refusals.emplace_back(std::string(error.code()), fr);
  }

  std::string spoken;
  VoiceEngine engine;
  bool french = false;
  std::mutex mu;
  std::condition_variable cv;
  V prewarmed;
  std::vector<std::pair<std::string, bool>> refusals;
};

// Feeds the microphone in real time (10 ms packets) while it lives, so that a
// recorder's stop finds audio flowing instead of waiting for it.
class LivePump {
 public:
  explicit LivePump(std::shared_ptr<platform::sim::SimAudioHost> host)
      : thread_([this, host = std::move(host)] {
          while (!stop_) {
            host->pump("a", 160, 160);
            std::this_thread::sleep_for(10ms);
          }
        }) {}
  ~LivePump() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Event {
  std::string name;
  std::string payload;  // as written, members in order
};

class TakeAction : public ::testing::Test {
 protected:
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
    app_.set_page_sink([this](std::string_view name, const shell::Payload& payload, const shell::EventTarget&) {
      std::lock_guard lock(mu_);
      events_.push_back({std::string(name), payload.dump()});
      cv_.notify_all();
      return shell::EmitResult{};
    });
    app_.manage(std::make_shared<feedback::NoticeStore>());

    transcription::ManagerDeps deps;
    deps.host = std::make_shared<transcription::AppHost>(app_, feedback::transcription_notice_port(app_));
    deps.models = models_;
    deps.engine_factory = [e = engine_](bool) { return e; };
    deps.clock = std::make_shared<FakeClock>();
    transcription_ = std::make_shared<transcription::TranscriptionManager>(std::move(deps));
    app_.manage(transcription_);
    models_->add("mine", "Mine");

    host_->add_device({"a", "Mic A", {1, 16000, platform::HostSampleFormat::F32}, true, false,
                       platform::sim::SimSignal::sine(440, 0.5)});
    host_->set_default(std::string("a"));
    audio::RecordingServices services;
    services.get_settings = [app = app_] { return settings::get_settings(app); };
    services.update_settings = [](const std::function<void(settings::AppSettings&)>&) {};
    services.output = std::make_shared<platform::sim::SimAudioOutput>();
    services.build_vad = [](settings::VadBackend) {
      return audio::build_smoothed_vad(settings::VadBackend::Compact, audio::resources_beside_executable());
    };
    services.backend = std::make_shared<capture::HostCaptureBackend>(host_);
    auto context = std::make_shared<audio::AudioContext>();
    context->manager = recording_ = audio::AudioRecordingManager::create(std::move(services));
    app_.manage<audio::AudioContext>(context);
  }
  void TearDown() override {
    close_dictation(app_);
    recording_->cancel_take();
    app_.shutdown();
    fs::remove_all(dir_);
  }
  void set(const std::function<void(settings::AppSettings&)>& change) { settings::update_settings(app_, change); }
  void start(const std::string& binding) { find_action(binding)->start(app_, binding, "ctrl+space"); }
  // The codes of the notices raised so far, waiting up to 5 s for `n`.
  V raised(std::size_t n = 0) {
    std::unique_lock lock(mu_);
    auto codes = [&] {
      V out;
      for (const Event& e : events_) {
        if (e.name != "notices-changed") continue;
        auto raised = nlohmann::json::parse(e.payload)["raised"];
        if (raised.is_object()) out.push_back(raised["code"]);
      }
      return out;
    };
    cv_.wait_for(lock, 5s, [&] { return codes().size() >= n; });
    return codes();
  }
  std::vector<Event> events(std::string_view name) {
    std::lock_guard lock(mu_);
    std::vector<Event> out;
    for (const Event& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }

  fs::path dir_ = fs::temp_directory_path() / ("korva-dictation-take-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::shared_ptr<platform::sim::SimSystemSettings> system_ = std::make_shared<platform::sim::SimSystemSettings>(
      platform::sim::SimSystemSettings::State{{"en-US"}, std::vector<std::string>{"en-US"}, std::nullopt});
  settings::ApiKeyProtection keys_{dir_ / "config" / "user.key"};
  shell::App app_;
  std::shared_ptr<transcription::testing::FakeEngine> engine_ = std::make_shared<transcription::testing::FakeEngine>();
  std::shared_ptr<transcription::testing::FakeModels> models_ = std::make_shared<transcription::testing::FakeModels>();
  std::shared_ptr<transcription::TranscriptionManager> transcription_;
  std::shared_ptr<platform::sim::SimAudioHost> host_ = std::make_shared<platform::sim::SimAudioHost>();
  std::shared_ptr<audio::AudioRecordingManager> recording_;
  LivePump pump_{host_};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

TEST_F(TakeAction, StreamPhaseEventKeepsItsMemberOrder) {
  emit_stream_phase(app_, false);
  emit_stream_phase(app_, true);
  auto sent = events("stream-phase-event");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].payload, R"({"phase":"working","kind":"transcribing"})");
  EXPECT_EQ(sent[1].payload, R"({"phase":"working","kind":"polishing"})");
}

TEST_F(TakeAction, AModelThatCannotTranscribeStopsTheStartWithOneNotice) {
  const std::shared_ptr<DictationState> held = dictation_state(app_);
  DictationState& state = *held;

  // Nothing selected.
  start("transcribe");
  EXPECT_EQ(raised(1), V{"NoModelSelected"});
  EXPECT_FALSE(recording_->is_recording());
  EXPECT_EQ(state.generation(), 0u);

  // A selected model without a file, while a load that this start did not
  // begin is running: the start tells of it.
  set([](settings::AppSettings& s) { s.selected_model = "mine"; });
  models_->path_error = "Model not found: mine";
  ASSERT_TRUE(transcription_->try_begin_loading());
  start("transcribe");
  EXPECT_EQ(raised(2), (V{"NoModelSelected", "ModelLoadFailed"}));
  transcription_->end_loading();
  EXPECT_EQ(nlohmann::json::parse(events("notices-changed").back().payload)["raised"]["detail"],
            "Mine: Model not found: mine");

  // This start begins the load: the loader tells of the failure, the start does not.
  start("transcribe");
  transcription_->wait_while_loading();
  EXPECT_EQ(raised(3), (V{"NoModelSelected", "ModelLoadFailed", "ModelLoadFailed"}));
  EXPECT_FALSE(recording_->is_recording());
  EXPECT_EQ(state.generation(), 0u);

  // A file that resolves passes, whether or not the model has loaded yet.
  models_->path_error.reset();
  start("transcribe");
  EXPECT_TRUE(recording_->is_recording());
  EXPECT_EQ(state.generation(), 1u);
  EXPECT_EQ(raised().size(), 3u);
}

TEST_F(TakeAction, AStartWhileRecordingLeavesTheRunningTakeAlone) {
  set([](settings::AppSettings& s) { s.selected_model = "mine"; });
  start("transcribe");
  ASSERT_TRUE(recording_->is_recording());
  start("transcribe_with_post_process");
  EXPECT_EQ(raised(1), V{"RecordingFailed"});
  EXPECT_EQ(nlohmann::json::parse(events("notices-changed").back().payload)["raised"]["detail"], "Already recording");
  EXPECT_TRUE(recording_->is_recording());
  EXPECT_EQ(recording_->state().binding_id, "transcribe");
}

TEST_F(TakeAction, SpeakTakesAreRoutedBeforeAnythingElse) {
  auto routing = std::make_shared<FakeRouting>();
  app_.manage<SpeakRouting>(routing);
  const std::shared_ptr<DictationState> held = dictation_state(app_);
  DictationState& state = *held;

  // Online, with no local model at all: no model check, and the take records.
  routing->spoken = "zh-TW";
  routing->engine = VoiceEngine::online("Groq", "whisper-large-v3", true);
  start("korva_speak");
  EXPECT_TRUE(recording_->is_recording());
  auto take = state.speak_take();
  ASSERT_TRUE(take);
  EXPECT_EQ(take->language, "zh-Hant");
  EXPECT_EQ(take->engine.kind, VoiceEngine::Kind::Online);
  {
    std::unique_lock lock(routing->mu);
    EXPECT_TRUE(routing->cv.wait_for(lock, 5s, [&] { return !routing->prewarmed.empty(); }));
    EXPECT_EQ(routing->prewarmed, V{"whisper-large-v3"});
  }
  recording_->cancel_take();

  // Nothing can transcribe: the person is told in their language, nothing
  // records and the slot is empty.
  routing->engine = VoiceEngine::unavailable(online::SttError::missing_api_key("Groq"));
  routing->french = true;
  start("korva_speak");
  EXPECT_EQ(routing->refusals, (std::vector<std::pair<std::string, bool>>{{"missing_api_key", true}}));
  EXPECT_FALSE(recording_->is_recording());
  EXPECT_FALSE(state.speak_take());
  EXPECT_TRUE(raised().empty());

  // A dictation right after a speak take empties the slot, even when it then
  // stops for want of a model.
  routing->engine = VoiceEngine::local();
  routing->spoken = "";
  set([](settings::AppSettings& s) { s.selected_model = "mine"; });
  start("korva_speak");
  ASSERT_TRUE(state.speak_take());
  EXPECT_EQ(state.speak_take()->language, "auto");
  recording_->cancel_take();
  set([](settings::AppSettings& s) { s.selected_model.clear(); });
  start("transcribe");
  EXPECT_FALSE(state.speak_take());
}

// The coordinator of the run on a fake clock, with the presses of one binding
// and what the log says.
class TakeActionCoordinated : public TakeAction {
 protected:
  void SetUp() override {
    TakeAction::SetUp();
    sink_id_ = log::add_sink(log_);
    CoordinatorDeps deps;
    deps.clock = clock_;
    manage_dictation(app_, deps);
  }
  void TearDown() override {
    log::remove_sink(sink_id_);
    TakeAction::TearDown();
  }
  void press(const std::string& binding) {
    clock_->advance(100ms);
    app_.try_state<TranscriptionCoordinator>()->send_input(binding, "ctrl+space", true,
                                                           settings::ShortcutActivation::Toggle, 0ns, false);
  }
  bool seen(std::string_view text) const {
    for (const auto& l : log_->lines())
      if (l.message.find(text) != std::string::npos) return true;
    return false;
  }
  bool logged(std::string_view text) const {
    for (int i = 0; i < 500 && !seen(text); ++i) std::this_thread::sleep_for(10ms);
    return seen(text);
  }
  V phases(std::size_t n) {
    auto now = [&] {
      V out;
      for (const Event& e : events("recording-state-event")) out.push_back(nlohmann::json::parse(e.payload)["phase"]);
      return out;
    };
    for (int i = 0; i < 500 && now().size() < n; ++i) std::this_thread::sleep_for(10ms);
    return now();
  }

  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<log::MemorySink> log_ = std::make_shared<log::MemorySink>();
  int sink_id_ = 0;
};

// A speak take keeps no History entry and has nothing to do once the run
// ends, so the pool refuses its task then; the coordinator still hears that
// its processing is over.
TEST_F(TakeActionCoordinated, AStopWhoseTaskCannotRunStillEndsTheProcessing) {
  set([](settings::AppSettings& s) { s.selected_model = "mine"; });
  auto routing = std::make_shared<FakeRouting>();
  routing->engine = VoiceEngine::local();
  app_.manage<SpeakRouting>(routing);

  press(std::string(kSpeakBinding));
  ASSERT_EQ(phases(2).size(), 2u);
  ASSERT_TRUE(app_.tasks().shutdown(5s));
  press(std::string(kSpeakBinding));
  EXPECT_TRUE(logged("The transcription task for 'korva_speak' could not start; the take is dropped"));
  // The coordinator heard that processing ended: the next press is started,
  // not remembered. (The dropped take still records, so the start itself
  // finds the microphone busy.)
  press(std::string(kSpeakBinding));
  EXPECT_EQ(phases(5), (V{"started", "locked", "stopped", "started", "locked"}));
  EXPECT_FALSE(seen("Remembering press"));
  EXPECT_EQ(raised(1), V{"RecordingFailed"});
}

// The person stops a dictation take just before quitting, and its stop comes
// only once the end of the run has begun (the main loop has ended and the
// pool refuses other work). The take's task runs all the same: the end of the
// run waits for it, and History holds it with its recording and its text;
// nothing is pasted, and the coordinator hears that the processing is over.
TEST_F(TakeActionCoordinated, ATakeStoppedOnceTheEndOfTheRunHasBegunReachesHistory) {
  auto history = history::HistoryManager::create(
      history::app_history_services(app_, [this]() -> std::expected<fs::path, std::string> { return dir_; }));
  ASSERT_TRUE(history) << history.error().display();
  app_.manage(*history);
  set([](settings::AppSettings& s) { s.selected_model = "mine"; });
  engine_->texts_by_run = {"the last words"};

  press("transcribe");
  ASSERT_EQ(phases(2).size(), 2u);
  app_.exit(0);
  ASSERT_TRUE(app_.tasks().shutdown(5s));
  ASSERT_FALSE(app_.tasks().spawn([] {})) << "the pool still takes other work";
  press("transcribe");
  ASSERT_EQ(phases(3).size(), 3u);
  // As the end of the run goes on: the coordinator ends, then the takes are waited for.
  ASSERT_TRUE(app_.try_state<TranscriptionCoordinator>()->close(5s));
  finish_stopped_takes(app_, std::chrono::steady_clock::now() + 10s);

  auto page = (*history)->get_history_entries(std::nullopt, std::nullopt);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->entries.size(), 1u) << "the take is not in History";
  EXPECT_EQ(page->entries[0].transcription_text, "the last words");
  EXPECT_TRUE(fs::exists(dir_ / "recordings" / page->entries[0].file_name)) << page->entries[0].file_name;
  EXPECT_TRUE(logged("The run is ending: the transcription is not pasted"));
  EXPECT_FALSE(seen("could not start"));
  EXPECT_FALSE(recording_->is_recording());
}

// The recording is what the end of the run keeps of a take that cannot
// finish: its write, handed to the pool before the end of the run began but
// not started by then (every thread busy), is not dropped by it.
TEST(TakeTaskPorts, ARecordingsWriteQueuedWhenTheEndOfTheRunBeginsStillRuns) {
  shell::AppOptions options;
  options.max_task_threads = 1;
  shell::App app = shell::App::create(options);
  std::atomic<bool> busy{false};
  std::atomic<bool> written{false};
  ASSERT_TRUE(app.tasks().spawn([&] {
    busy = true;
    // Until the end of the run has begun, which refuses other work.
    while (app.tasks().spawn([] {})) std::this_thread::sleep_for(1ms);
  }));
  while (!busy) std::this_thread::sleep_for(1ms);
  TranscriptionTaskInput input;
  input.app = app;
  const TaskPorts ports = app_task_ports(input);
  ASSERT_TRUE(ports.run_blocking([&] { written = true; }));
  EXPECT_TRUE(app.tasks().shutdown(5s));
  EXPECT_TRUE(written);
}

// A gate a step waits at until the test opens it; it tells when a step came to it.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mu_);
    reached_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  bool reached(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return reached_; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool reached_ = false;
  bool open_ = false;
};

// A take stopped before the quit whose transcription has not come when the
// end of the run's wait is over (its model takes long to load): History
// keeps its recording before the application lets go of its state. The take
// then goes on after the release, and none of its steps stops the process
// or saves a second entry: with its transcript, the settings post-processing
// reads; with a failed transcription, its notice, entry and event.
class TakeAfterTheEnd : public TakeAction, public ::testing::WithParamInterface<bool> {};

TEST_P(TakeAfterTheEnd, IsKeptInHistoryAndGoesOnQuietlyAfterTheRelease) {
  const bool transcription_fails = GetParam();
  auto history = history::HistoryManager::create(
      history::app_history_services(app_, [this]() -> std::expected<fs::path, std::string> { return dir_; }));
  ASSERT_TRUE(history) << history.error().display();
  app_.manage(*history);
  set([](settings::AppSettings& s) { s.selected_model = "mine"; });
  auto gate = std::make_shared<Gate>();
  engine_->before_transcribe = [gate] { gate->pass(); };
  if (transcription_fails) engine_->run_errors = {transcription::EngineRunError::failed("engine gone")};
  auto entries = [&] {
    auto page = (*history)->get_history_entries(std::nullopt, std::nullopt);
    return page ? page->entries : std::vector<history::HistoryEntry>{};
  };

  const std::string binding = "transcribe_with_post_process";
  start(binding);
  ASSERT_TRUE(recording_->is_recording());
  find_action(binding)->stop(app_, binding, "ctrl+space");
  ASSERT_TRUE(gate->reached(10s)) << "the take never reached its transcription";

  // The quit: the main loop ends, then the end of the run waits for the take.
  app_.exit(0);
  const auto waited_from = std::chrono::steady_clock::now();
  finish_stopped_takes(app_, waited_from + 300ms);
  EXPECT_GE(std::chrono::steady_clock::now() - waited_from, 300ms) << "the end of the run did not wait for the take";
  std::vector<history::HistoryEntry> kept = entries();
  ASSERT_EQ(kept.size(), 1u) << "the take is not in History";
  EXPECT_EQ(kept[0].transcription_text, "");
  EXPECT_TRUE(kept[0].post_process_requested);
  EXPECT_TRUE(fs::exists(dir_ / "recordings" / kept[0].file_name)) << kept[0].file_name;

  app_.release_state();
  gate->open();
  ASSERT_TRUE(app_.tasks().shutdown(10s)) << "the take did not end after the release";
  std::vector<history::HistoryEntry> after = entries();
  ASSERT_EQ(after.size(), 1u) << "the take saved a second entry after the end of the run";
  EXPECT_EQ(after[0].id, kept[0].id);
  std::lock_guard lock(engine_->mu);
  EXPECT_EQ(engine_->runs.size(), 1u) << "the take's transcription did not go on after the release";
}

INSTANTIATE_TEST_SUITE_P(Transcription, TakeAfterTheEnd, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "Fails" : "Comes");
                         });

}  // namespace
}  // namespace korva::dictation
