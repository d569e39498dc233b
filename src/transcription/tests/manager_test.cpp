/*
 * Exercises TranscriptionManager through Rig. Each test builds fresh fakes, sets them and the host
 * settings up, and calls make. It then drives loads, unloads, idle passes and device queries, and
 * checks the recorded engine calls, host events, notices and log lines. Time moves only through
 * FakeClock, so idle tests either advance the clock and call idle_pass directly, or advance it and
 * poll with eventually while the watcher thread catches up. Table-driven tests build a new Rig for
 * each case, so no state carries from one case to the next.
 */
#include <gtest/gtest.h>

#include <thread>

#include "manager_fakes.h"

namespace korva::transcription {
namespace {

using namespace std::chrono_literals;
using testing::Rig;
using A = settings::TranscribeAcceleratorSetting;

// Polls f every millisecond, up to 2000 times (about two seconds), then tries once more. Used for
// state set by the manager's background threads.
template <class F>
bool eventually(F f) {
  for (int i = 0; i < 2000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return f();
}

// Pins the exact user-facing texts that other tests compare against literally. Failed errors get
// the transcription-failed prefix, while cancelled ones keep the Cancelled kind.
TEST(ManagerTexts, AreExact) {
  EXPECT_STREQ(texts::kEngineStopped, "the transcription engine has stopped");
  EXPECT_STREQ(texts::kLoadCancelled, "transcription was cancelled");
  EXPECT_STREQ(texts::kModelNotDownloaded, "Model not downloaded");
  EXPECT_STREQ(texts::kFileTranscribing, "The model can't change while a file is transcribing");
  EXPECT_STREQ(texts::kNotLoadedForTranscription, "Model is not loaded for transcription.");
  EXPECT_EQ(transcription_error(EngineRunError::failed("boom")).text, "transcribe-cpp transcription failed: boom");
  EXPECT_EQ(transcription_error(EngineRunError::cancelled()).kind, TranscribeError::Kind::Cancelled);
}

TEST(ManagerLoading, NewManagerHasNothing) {
  Rig rig;
  auto& m = rig.make();
  EXPECT_FALSE(m.loaded_model_info());
  EXPECT_FALSE(m.get_current_model());
  EXPECT_FALSE(m.is_loading());
  EXPECT_FALSE(m.file_transcribing());
  // Copies are handles to the same state: the flag set through the copy is seen by the original.
  TranscriptionManager copy = m;
  copy.file_transcribing() = true;
  EXPECT_TRUE(m.file_transcribing());
}

TEST(ManagerLoading, SuccessfulLoadEventsRegistryAndNotices) {
  Rig rig;
  rig.models->add("tiny", "Tiny Tones");
  rig.engine->next_info.capabilities.languages = {"en"};
  rig.engine->next_info.capabilities.supports_translate = true;
  auto& m = rig.make();
  testing::LogCapture logs;
  // The clock is moved before the load, so the expected last activity is the advanced wall time
  // rather than the clock's starting value.
  rig.clock->advance(5000ms);
  ASSERT_TRUE(m.load_model("tiny"));
  EXPECT_EQ(m.get_current_model(), "tiny");
  EXPECT_EQ(rig.host->events.size(), 2u);
  EXPECT_EQ(rig.host->events[0], (ModelStatePayload{"loading_started", "tiny", std::nullopt, std::nullopt}));
  EXPECT_EQ(rig.host->events[1], (ModelStatePayload{"loading_completed", "tiny", "Tiny Tones", std::nullopt}));
  auto entry = *rig.models->get_model_info("tiny");
  // The engine's single language replaces the catalog's three, which also turns language selection
  // off.
  EXPECT_EQ(entry.supported_languages, std::vector<std::string>{"en"});
  EXPECT_FALSE(entry.supports_language_selection);
  EXPECT_TRUE(entry.supports_translation);
  // A successful load clears four notices; the second is the dictation no-model-selected notice.
  EXPECT_EQ(rig.host->cleared.size(), 4u);
  EXPECT_EQ(rig.host->cleared[1], std::pair(NoticeSource::Dictation, NoticeCode::NoModelSelected));
  EXPECT_EQ(m.last_activity_ms(),
            static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(rig.clock->wall_now().time_since_epoch()).count()));
  EXPECT_TRUE(logs.contains("Loaded transcribe-cpp model 'tiny' (requested Auto, requested device Auto"));
}

TEST(ManagerLoading, FailuresTextsAndEvents) {
  const std::string kUnreadable = "The models folder /d/models cannot be read: Permission denied (os error 13)";
  struct Case {
    const char* name;
    std::function<void(Rig&)> setup;
    std::string text;
    std::optional<std::string> model_name;
    bool engine_asked;
  };
  // engine_asked separates failures found before the engine is called (unknown id, not downloaded,
  // unreadable folder, missing file) from those the engine returns. model_name is set only when
  // the catalog knows the id.
  std::vector<Case> cases = {
      {"unknown id", [](Rig&) {}, "Model not found: tiny", std::nullopt, false},
      {"not downloaded", [](Rig& r) { r.models->add("tiny", "Tiny", {}, false); }, "Model not downloaded", "Tiny",
       false},
      // A folder that cannot be read says why, in place of the model's absence.
      {"unknown id, folder unreadable", [&](Rig& r) { r.models->folder_problem = kUnreadable; }, kUnreadable,
       std::nullopt, false},
      {"not downloaded, folder unreadable",
       [&](Rig& r) {
         r.models->add("tiny", "Tiny", {}, false);
         r.models->folder_problem = kUnreadable;
       },
       kUnreadable, "Tiny", false},
      {"file missing",
       [](Rig& r) {
         r.models->add("tiny", "Tiny");
         r.models->path_error = "Model file not found: tiny.gguf";
       },
       "Model file not found: tiny.gguf", "Tiny", false},
      {"engine stopped",
       [](Rig& r) {
         r.models->add("tiny", "Tiny");
         r.engine->stopped = true;
       },
       "the transcription engine has stopped", "Tiny", true},
      {"cancelled",
       [](Rig& r) {
         r.models->add("tiny", "Tiny");
         r.engine->load_error = EngineRunError::cancelled();
       },
       "transcription was cancelled", "Tiny", true},
      {"engine failure",
       [](Rig& r) {
         r.models->add("tiny", "Tiny");
         r.engine->load_error = EngineRunError::failed("Failed to load model: bad magic");
       },
       "Failed to load model: bad magic", "Tiny", true},
  };
  for (auto& c : cases) {
    Rig rig;
    c.setup(rig);
    auto& m = rig.make();
    auto r = m.load_model("tiny");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.text) << c.name;
    // Every failure emits exactly loading_started and then loading_failed, and the second carries
    // the error text.
    ASSERT_EQ(rig.host->events.size(), 2u) << c.name;
    EXPECT_EQ(rig.host->events[1], (ModelStatePayload{"loading_failed", "tiny", c.model_name, c.text})) << c.name;
    EXPECT_EQ(rig.engine->loads.size(), c.engine_asked ? 1u : 0u) << c.name;
    EXPECT_FALSE(m.get_current_model()) << c.name;
  }
}

TEST(ManagerLoading, TheLoadFailedNoticeNamesTheModelUnlessTheFolderIsTheReason) {
  const std::string kUnreadable = "The models folder /d/models cannot be read: Permission denied (os error 13)";
  struct Case {
    const char* name;
    bool known;
    std::optional<std::string> folder_problem;
    std::string failure;
    std::string detail;
  };
  // A known model gives "<name>: <failure>". An unknown model, or a failure equal to the folder
  // problem, gives the failure alone. Any other failure while the folder is unreadable still gets
  // the name.
  const Case cases[] = {
      {"a known model's failure", true, std::nullopt, "Failed to load model: bad magic",
       "Tiny: Failed to load model: bad magic"},
      {"an unknown model's failure", false, std::nullopt, "Model not found: tiny", "Model not found: tiny"},
      // Whichever model was chosen, none loads from a folder it cannot read.
      {"a known model in an unreadable folder", true, kUnreadable, kUnreadable, kUnreadable},
      {"an unknown model in an unreadable folder", false, kUnreadable, kUnreadable, kUnreadable},
      {"another failure while the folder is unreadable", true, kUnreadable, "the transcription engine has stopped",
       "Tiny: the transcription engine has stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    if (c.known) rig.models->add("tiny", "Tiny");
    rig.models->folder_problem = c.folder_problem;
    Notice n = rig.make().model_load_failed_notice("tiny", c.failure, NoticeSource::Dictation);
    EXPECT_EQ(n.code, NoticeCode::ModelLoadFailed);
    EXPECT_EQ(n.source, NoticeSource::Dictation);
    EXPECT_EQ(n.detail, c.detail);
  }
}

TEST(ManagerLoading, DeviceAndBackendChoice) {
  struct Case {
    A accelerator;
    std::optional<std::string> key;
    bool emulated;
    std::optional<std::uint64_t> index;
    engine::DeviceSelector device;
    engine::ComputeBackend backend;
  };
  using B = engine::ComputeBackend;
  using D = engine::DeviceSelector;
  // A key selects that device only under Gpu. Cpu and Auto keep the automatic device, and Cpu also
  // forces the Cpu backend. Emulation turns a Gpu choice into the automatic device on the Cpu
  // backend. An explicit index overrides the accelerator, giving by_index(2) with the Auto backend
  // even under Cpu.
  std::vector<Case> cases = {
      {A::Gpu, std::nullopt, false, std::nullopt, D::automatic(), B::Auto},
      {A::Gpu, "k1", false, std::nullopt, D::by_key("k1"), B::Auto},
      {A::Cpu, "k1", false, std::nullopt, D::automatic(), B::Cpu},
      {A::Auto, "k1", false, std::nullopt, D::automatic(), B::Auto},
      {A::Gpu, "k1", true, std::nullopt, D::automatic(), B::Cpu},
      {A::Cpu, "k1", false, 2u, D::by_index(2), B::Auto},
  };
  for (const auto& c : cases) {
    set_arm64_emulated_for_testing(c.emulated);
    Rig rig;
    rig.models->add("tiny", "Tiny");
    rig.host->set([&](auto& s) {
      s.transcribe_accelerator = c.accelerator;
      s.transcribe_gpu_device = c.key;
    });
    auto& m = rig.make();
    ASSERT_TRUE(m.load_model("tiny", c.index));
    ASSERT_EQ(rig.engine->loads.size(), 1u);
    EXPECT_EQ(rig.engine->loads[0].device, c.device);
    EXPECT_EQ(rig.engine->loads[0].backend, c.backend);
    EXPECT_EQ(rig.engine->loads[0].path, "/models/tiny.gguf");
  }
  // Clears the forced value so later tests see real detection again.
  set_arm64_emulated_for_testing(std::nullopt);
  EXPECT_FALSE(is_arm64_emulated());
}

TEST(ManagerLoading, BackgroundLoadOnceAndNotice) {
  Rig rig;
  rig.models->add("tiny", "Tiny");
  rig.host->set([](auto& s) { s.selected_model = "tiny"; });
  rig.engine->load_error = EngineRunError::failed("Failed to load model: bad");
  auto& m = rig.make();
  // true means a load was started. The engine failure then surfaces as one raised notice naming
  // the model.
  ASSERT_TRUE(m.start_model_load(true));
  m.wait_while_loading();
  EXPECT_FALSE(m.is_loading());
  ASSERT_EQ(rig.host->raised.size(), 1u);
  EXPECT_EQ(rig.host->raised[0],
            (Notice{NoticeCode::ModelLoadFailed, NoticeSource::Dictation, std::string("Tiny: Failed to load model: bad")}));

  // Loaded: no second load unless a reload is asked for.
  rig.engine->load_error.reset();
  rig.host->overlay = true;
  ASSERT_TRUE(m.start_model_load(true));
  m.wait_while_loading();
  EXPECT_EQ(m.get_current_model(), "tiny");
  // The model is already loaded and no reload is asked for, so no load starts.
  EXPECT_FALSE(m.start_model_load(true));
  // A requested reload starts a new load and is cleared once it runs. The engine has then seen
  // three loads: the failed one, the first success and the reload.
  m.reload_requested() = true;
  ASSERT_TRUE(m.start_model_load(false));
  m.wait_while_loading();
  EXPECT_FALSE(m.reload_requested());
  EXPECT_EQ(rig.engine->loads.size(), 3u);

  // While a load runs nothing else starts.
  ASSERT_TRUE(m.try_begin_loading());
  m.reload_requested() = true;
  EXPECT_FALSE(m.start_model_load(true));
  { TranscriptionManager::LoadingGuard guard(m); }
  EXPECT_FALSE(m.is_loading());
}

TEST(ManagerUnloading, RequestUnloadEventsAndGuards) {
  Rig rig;
  rig.models->add("tiny", "Tiny");
  auto& m = rig.make();
  ASSERT_TRUE(m.load_model("tiny"));
  // An active file transcription blocks a manual unload, which returns kFileTranscribing's text.
  // It also blocks an immediate unload under the Immediately setting.
  m.file_transcribing() = true;
  EXPECT_EQ(m.unload_model_manually().error(), "The model can't change while a file is transcribing");
  EXPECT_TRUE(m.loaded_model_info());
  rig.host->set([](auto& s) { s.model_unload_timeout = settings::ModelUnloadTimeout::Immediately; });
  m.maybe_unload_immediately("transcription");
  EXPECT_TRUE(m.loaded_model_info());
  m.file_transcribing() = false;
  testing::LogCapture logs;
  m.maybe_unload_immediately("transcription");
  EXPECT_TRUE(logs.has("Immediately unloading model after transcription"));
  EXPECT_FALSE(m.loaded_model_info());
  EXPECT_FALSE(m.get_current_model());
  EXPECT_EQ(rig.host->event_types(),
            (std::vector<std::string>{"loading_started", "loading_completed", "unloaded"}));
  // Nothing loaded: nothing happens.
  testing::LogCapture quiet;
  m.maybe_unload_immediately("transcription");
  EXPECT_FALSE(quiet.contains("Immediately unloading"));
  EXPECT_EQ(rig.engine->unloads, 1);
  // With the engine gone the manager's own state still clears.
  ASSERT_TRUE(m.load_model("tiny"));
  // A stopped engine returns no unload receiver, yet the manager still forgets the model and emits
  // unloaded.
  rig.engine->stopped = true;
  m.unload_model();
  EXPECT_FALSE(m.get_current_model());
  EXPECT_EQ(rig.host->events.back().event_type, "unloaded");
}

TEST(ManagerUnloading, ForgetLostModel) {
  Rig rig;
  rig.models->add("tiny", "Tiny");
  auto& m = rig.make();
  ASSERT_TRUE(m.load_model("tiny"));
  // forget_lost_model acts only when the id is the current model and the engine no longer reports
  // it loaded. Only the last call meets both conditions, and its unloaded event carries the
  // reason.
  m.forget_lost_model("tiny", "worker crashed");  // engine still holds it
  EXPECT_EQ(m.get_current_model(), "tiny");
  rig.engine->info.reset();
  m.forget_lost_model("other", "worker crashed");
  EXPECT_EQ(m.get_current_model(), "tiny");
  m.forget_lost_model("tiny", "worker crashed");
  EXPECT_FALSE(m.get_current_model());
  EXPECT_EQ(rig.host->events.back(),
            (ModelStatePayload{"unloaded", std::nullopt, std::nullopt, std::string("worker crashed")}));
}

TEST(IdleWatcher, UnloadsAfterLimitOnFakeClock) {
  Rig rig;
  rig.models->add("tiny", "Tiny");
  rig.host->set([](auto& s) { s.model_unload_timeout = settings::ModelUnloadTimeout::Min2; });
  auto& m = rig.make();
  ASSERT_TRUE(m.load_model("tiny"));
  testing::LogCapture logs;
  // Advance in 1 s steps: passes run every 10 s, and the first one after
  // 120 s of idleness unloads.
  int seconds = 0;
  while (m.loaded_model_info() && seconds < 200) {
    rig.clock->advance(1s);
    ++seconds;
    // The short real sleep lets the watcher thread run its pass for the new clock time before the
    // next step.
    std::this_thread::sleep_for(3ms);
  }
  ASSERT_TRUE(eventually([&] { return !m.loaded_model_info(); }));
  // More than 120 s must pass. The upper bound leaves room for the 10 s pass interval and the
  // watcher's timing.
  EXPECT_GT(seconds, 120);
  EXPECT_LE(seconds, 135);
  ASSERT_TRUE(eventually([&] { return logs.contains("Model unloaded due to inactivity (took"); }));
  EXPECT_TRUE(logs.contains("Model idle for 1"));
  EXPECT_TRUE(logs.contains("s (limit: 120s), unloading"));
}

TEST(IdleWatcher, PassRules) {
  Rig rig;
  rig.models->add("tiny", "Tiny");
  rig.host->set([](auto& s) { s.model_unload_timeout = settings::ModelUnloadTimeout::Sec15; });
  auto& m = rig.make();
  ASSERT_TRUE(m.load_model("tiny"));
  // Clock moved backwards: idle counts as 0.
  rig.clock->set_wall(rig.clock->wall_now() - 1h);
  EXPECT_FALSE(m.idle_pass());
  // Puts the wall clock 16 s past the last activity, one second over the Sec15 limit.
  rig.clock->set_wall(rig.clock->wall_now() + 1h + 16s);
  // Recording keeps it busy and refreshes the activity.
  rig.host->recording = true;
  EXPECT_FALSE(m.idle_pass());
  rig.host->recording = false;
  // The recording pass refreshed the activity, so idleness is near zero here and nothing unloads.
  EXPECT_FALSE(m.idle_pass());
  rig.clock->set_wall(rig.clock->wall_now() + 16s);
  // Each time the clock moves 16 s ahead, one blocker is tried: first a file transcription, then
  // the Never setting. Only with neither active does the pass unload.
  m.file_transcribing() = true;
  EXPECT_FALSE(m.idle_pass());
  m.file_transcribing() = false;
  rig.clock->set_wall(rig.clock->wall_now() + 16s);
  rig.host->set([](auto& s) { s.model_unload_timeout = settings::ModelUnloadTimeout::Never; });
  EXPECT_FALSE(m.idle_pass());
  rig.host->set([](auto& s) { s.model_unload_timeout = settings::ModelUnloadTimeout::Sec15; });
  EXPECT_TRUE(m.idle_pass());
  EXPECT_FALSE(m.loaded_model_info());
  // No model: no unload, no log line.
  testing::LogCapture logs;
  rig.clock->set_wall(rig.clock->wall_now() + 60s);
  EXPECT_FALSE(m.idle_pass());
  EXPECT_FALSE(logs.contains("Model idle for"));
}

// Dropping a copy leaves the watcher running; only destroying the last handle joins its thread and
// logs the join.
TEST(IdleWatcher, LastHandleStopsItCopiesDoNot) {
  Rig rig;
  auto& m = rig.make();
  testing::LogCapture logs;
  { TranscriptionManager copy = m; }
  EXPECT_FALSE(logs.has("Idle watcher thread joined successfully"));
  rig.manager.reset();
  EXPECT_TRUE(logs.has("Idle watcher thread joined successfully"));
}

// The end of a run whose handles are never all released (the application's
// state and its host hold each other) stops the watcher itself.
TEST(IdleWatcher, StoppingWithHandlesAliveEndsItForGoodAndOnce) {
  Rig rig;
  rig.models->add("tiny", "Tiny");
  rig.host->set([](auto& s) { s.model_unload_timeout = settings::ModelUnloadTimeout::Sec15; });
  auto& m = rig.make();
  ASSERT_TRUE(m.load_model("tiny"));
  {
    testing::LogCapture logs;
    // Stops and joins the watcher while the manager is still alive.
    m.stop_idle_watcher();
    EXPECT_TRUE(logs.has("Idle watcher thread shutting down gracefully"));
    EXPECT_TRUE(logs.has("Idle watcher thread joined successfully"));
  }
  // The thread is gone: a wait past the limit unloads nothing.
  rig.clock->advance(60s);
  EXPECT_TRUE(m.loaded_model_info());
  testing::LogCapture later;
  // A second stop and the final destruction log no join, so the watcher is stopped only once.
  m.stop_idle_watcher();
  rig.manager.reset();
  EXPECT_FALSE(later.has("Idle watcher thread joined successfully"));
}

TEST(Devices, OptionsAndReport) {
  engine::DeviceInfo cpu{"CPU", "", "cpu", engine::DeviceType::Cpu, std::nullopt, 0, 0, "c"};
  engine::DeviceInfo gpu{"Vulkan0", "Radeon 780M", "gpu", engine::DeviceType::Gpu, std::nullopt, 8589934592ull, 1, "g"};
  engine::DeviceInfo igpu{"Vulkan1", "", "igpu", engine::DeviceType::Igpu, std::nullopt, 1048575, 2, "i"};
  engine::DeviceInfo accel{"NPU", "npu", "accel", engine::DeviceType::Accel, std::nullopt, 0, 3, "a"};
  Rig rig;
  rig.engine->devices = std::vector{cpu, gpu, igpu, accel};
  auto& m = rig.make();
  // Only Gpu and Igpu devices become options. Each is keyed by its last field and labelled by its
  // description, or by its name when the description is empty. The sixth field is divided by
  // 1048576 and rounded down: 8589934592 gives 8192, and 1048575 gives 0.
  auto o = m.gpu_device_options();
  EXPECT_EQ(o.transcribe, (std::vector<std::string>{"auto", "cpu", "gpu"}));
  EXPECT_EQ(o.gpu_devices, (std::vector<GpuDeviceOption>{{"g", "Radeon 780M", 8192}, {"i", "Vulkan1", 0}}));
  testing::LogCapture logs;
  m.report_engine_devices();
  EXPECT_TRUE(logs.has("transcribe-cpp initialized with 4 compute device(s): [CPU (cpu), Vulkan0 (gpu), Vulkan1 "
                       "(igpu), NPU (accel)]"));
  EXPECT_FALSE(logs.contains("emulation"));

  // With emulation forced and no device list, only the cpu choice remains, and the report says the
  // devices are unavailable.
  set_arm64_emulated_for_testing(true);
  rig.engine->devices.reset();
  EXPECT_EQ(m.gpu_device_options().transcribe, std::vector<std::string>{"cpu"});
  EXPECT_TRUE(m.gpu_device_options().gpu_devices.empty());
  m.report_engine_devices();
  EXPECT_TRUE(logs.has("transcribe-cpp compute devices are unavailable: compute devices could not be listed (see the "
                       "log for why)"));
  set_arm64_emulated_for_testing(std::nullopt);
}

}  // namespace
}  // namespace korva::transcription
