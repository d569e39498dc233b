/*
 * Tests the transcription commands end to end. Each test registers them in an ipc::Registry
 * installed on a shell::App, puts a TranscriptionManager built from a fake rig under the app's
 * management, and invokes commands by name with a JSON body. Every call is judged by its Answer
 * (ok flag and JSON text), the stored settings, the manager's reload request and the engine's
 * GPU-unavailable mark. The app is shut down after each test.
 */
#include "transcription/commands.h"


#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "invoke_wait.h"
#include "manager_fakes.h"

namespace korva::transcription {
namespace {

using namespace std::chrono_literals;
using J = nlohmann::json;
using A = settings::TranscribeAcceleratorSetting;

using ipc::testing::Answer;

// The shared start of the log line written when a settings change clears the GPU-unavailable mark.
// It is matched by contains, so any reason that follows still counts.
constexpr std::string_view kUnmarked = "Transcription GPU no longer marked unavailable";

// The commands through the dispatcher, over a manager on fakes.
class TranscriptionCommands : public ::testing::Test {
 protected:
  // The model "tiny" and a stored GPU device key exist before the manager is built. SetUp stops if
  // manage reports failure.
  void SetUp() override {
    auto reg = std::make_shared<ipc::Registry>();
    register_transcription_commands(*reg);
    ipc::Registry::install(app_, reg);
    rig_.models->add("tiny", "Tiny Tones");
    rig_.host->set([](settings::AppSettings& s) { s.transcribe_gpu_device = "old-key"; });
    ASSERT_TRUE(app_.manage(std::make_shared<TranscriptionManager>(rig_.make())));
  }
  void TearDown() override { app_.shutdown(); }

  // Waits up to five seconds for the answer. The body defaults to an empty JSON object.
  Answer call(const std::string& cmd, shell::InvokeBody body = J::object()) {
    return ipc::testing::invoke_and_wait(app_, cmd, std::move(body), 5s);
  }
  TranscriptionManager& manager() { return *rig_.manager; }
  settings::AppSettings stored() { return rig_.host->get_settings(); }

  testing::Rig rig_;
  shell::App app_ = shell::App::create();
};

// Changing the accelerator stores it, asks for a reload and clears the GPU mark, but logs only
// when a mark was actually set. The second call uses the object form {"gpu": null}.
TEST_F(TranscriptionCommands, AcceleratorStoresAsksForAReloadAndClearsTheGpuMark) {
  testing::LogCapture logs;
  EXPECT_EQ(call("change_transcribe_accelerator_setting", J{{"accelerator", "cpu"}}), (Answer{true, "null"}));
  EXPECT_EQ(stored().transcribe_accelerator, A::Cpu);
  EXPECT_TRUE(manager().reload_requested());
  EXPECT_FALSE(logs.contains(kUnmarked));  // the mark was not set: nothing to say

  // The unit-variant object form names the same value.
  manager().reload_requested() = false;
  // reload_requested was reset just before this, so the next check proves a second request was
  // made.
  rig_.engine->shared->gpu_unavailable = true;
  EXPECT_EQ(call("change_transcribe_accelerator_setting", J{{"accelerator", {{"gpu", nullptr}}}}),
            (Answer{true, "null"}));
  EXPECT_EQ(stored().transcribe_accelerator, A::Gpu);
  EXPECT_TRUE(manager().reload_requested());
  EXPECT_FALSE(rig_.engine->shared->gpu_unavailable);
  EXPECT_TRUE(logs.has("Transcription GPU no longer marked unavailable: the transcribe.cpp accelerator setting changed"));
}

// Names are case-sensitive, so "GPU" is refused like "metal", and a missing key is refused too.
// Each refusal names the argument and the command.
TEST_F(TranscriptionCommands, AcceleratorOutsideTheThreeNamesChangesNothing) {
  rig_.engine->shared->gpu_unavailable = true;
  struct Case {
    J body;
    std::string error;
  };
  const Case cases[] = {
      {J{{"accelerator", "GPU"}},
       "\"invalid args `accelerator` for command `change_transcribe_accelerator_setting`: unknown variant `GPU`, "
       "expected one of `auto`, `cpu`, `gpu`\""},
      {J{{"accelerator", "metal"}},
       "\"invalid args `accelerator` for command `change_transcribe_accelerator_setting`: unknown variant `metal`, "
       "expected one of `auto`, `cpu`, `gpu`\""},
      {J::object(),
       "\"invalid args `accelerator` for command `change_transcribe_accelerator_setting`: command "
       "change_transcribe_accelerator_setting missing required key accelerator\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    EXPECT_EQ(call("change_transcribe_accelerator_setting", c.body), (Answer{false, c.error}));
  }
  // Auto, no reload and the mark still set show that none of the refused calls changed anything.
  EXPECT_EQ(stored().transcribe_accelerator, A::Auto);
  EXPECT_FALSE(manager().reload_requested());
  EXPECT_TRUE(rig_.engine->shared->gpu_unavailable);
}

// A new device is stored, a reload is asked for and the mark is cleared. The next load passes the
// stored key as its device selector. A null removes the key, and a number is refused, leaving it
// unset.
TEST_F(TranscriptionCommands, GpuDeviceIsStoredOrRemovedAndTheNextLoadTriesTheGpu) {
  testing::LogCapture logs;
  rig_.engine->shared->gpu_unavailable = true;
  rig_.host->set([](settings::AppSettings& s) { s.transcribe_accelerator = A::Gpu; });
  EXPECT_EQ(call("change_transcribe_gpu_device", J{{"device", "vk:1"}}), (Answer{true, "null"}));
  EXPECT_EQ(stored().transcribe_gpu_device, "vk:1");
  EXPECT_TRUE(manager().reload_requested());
  EXPECT_FALSE(rig_.engine->shared->gpu_unavailable);
  EXPECT_TRUE(logs.has("Transcription GPU no longer marked unavailable: the transcribe.cpp GPU device setting changed"));

  ASSERT_TRUE(manager().load_model("tiny"));
  ASSERT_EQ(rig_.engine->loads.size(), 1u);
  EXPECT_EQ(rig_.engine->loads[0].device, engine::DeviceSelector::by_key("vk:1"));

  EXPECT_EQ(call("change_transcribe_gpu_device", J{{"device", nullptr}}), (Answer{true, "null"}));
  EXPECT_EQ(stored().transcribe_gpu_device, std::nullopt);
  EXPECT_EQ(call("change_transcribe_gpu_device", J{{"device", 3}}).ok, false);
  EXPECT_EQ(stored().transcribe_gpu_device, std::nullopt);
}

// get_language_status needs modelId and reports the language chosen in settings. An unload is
// refused while a file is transcribing and "tiny" stays loaded. Once transcribing is off, the
// unload succeeds and emits "unloaded".
TEST_F(TranscriptionCommands, StatusLanguageAndUnloadAnswers) {
  EXPECT_EQ(call("get_model_load_status"), (Answer{true, R"({"is_loaded":false,"current_model":null})"}));
  ASSERT_TRUE(manager().load_model("tiny"));
  EXPECT_EQ(call("get_model_load_status"), (Answer{true, R"({"is_loaded":true,"current_model":"tiny"})"}));

  rig_.host->set([](settings::AppSettings& s) { s.selected_language = "de"; });
  EXPECT_EQ(call("get_language_status", J{{"modelId", "tiny"}}),
            (Answer{true, R"({"kind":"selected","language":"de"})"}));
  EXPECT_FALSE(call("get_language_status").ok);

  manager().file_transcribing() = true;
  EXPECT_EQ(call("unload_model_manually"),
            (Answer{false, "\"The model can't change while a file is transcribing\""}));
  EXPECT_EQ(manager().get_current_model(), "tiny");
  manager().file_transcribing() = false;
  EXPECT_EQ(call("unload_model_manually"), (Answer{true, "null"}));
  EXPECT_EQ(call("get_model_load_status"), (Answer{true, R"({"is_loaded":false,"current_model":null})"}));
  EXPECT_EQ(rig_.host->event_types().back(), "unloaded");
}

// Only GPU devices are listed, each with its key as id and its total memory in MiB: 8589934592
// bytes / 1048576 = 8192. Without a device list, gpu_devices is empty.
TEST_F(TranscriptionCommands, AvailableAcceleratorsKeepTheirFieldsAndOrder) {
  engine::DeviceInfo cpu{"CPU", "", "cpu", engine::DeviceType::Cpu, std::nullopt, 0, 0, "c"};
  engine::DeviceInfo gpu{"Vulkan0", "", "gpu", engine::DeviceType::Gpu, std::nullopt, 8589934592ull, 1, "vk:0"};
  rig_.engine->devices = std::vector{cpu, gpu};
  EXPECT_EQ(call("get_available_accelerators"),
            (Answer{true, R"({"transcribe":["auto","cpu","gpu"],)"
                          R"("gpu_devices":[{"id":"vk:0","name":"Vulkan0","total_vram_mb":8192}]})"}));
  rig_.engine->devices.reset();
  EXPECT_EQ(call("get_available_accelerators"), (Answer{true, R"({"transcribe":["auto","cpu","gpu"],"gpu_devices":[]})"}));
}

}  // namespace
}  // namespace korva::transcription
