/*
 * Tests the model commands as the app dispatches them: SetUp fills an ipc::Registry with the model
 * commands, installs it on a shell::App, and seeds a FakeHost with one selected model called
 * "small". Each test decides when the host becomes managed state, so the dispatcher's refusals can
 * be seen before it is managed. call() sends a command and its body through invoke_and_wait, and
 * compares the answer as an ok flag plus JSON text. TearDown shuts the app down after each test.
 */
#include "catalog/model_ipc.h"

#include <chrono>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "invoke_wait.h"
#include "fake_host.h"
#include "ipc/command_table.h"

namespace korva::catalog {
namespace {

using namespace std::chrono_literals;
using J = nlohmann::json;

using ipc::testing::Answer;

class ModelIpc : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry is filled before it is installed and is then held as const, so the metadata
    // test reads the same commands the app dispatches.
    auto reg = std::make_shared<ipc::Registry>();
    register_model_commands(*reg);
    registry_ = reg;
    ipc::Registry::install(app_, registry_);
    // One model with a URL source and an accuracy score, which is also the stored selection; the
    // listing and get_current_model below echo these values.
    host_->registry.emplace("small", model("small", "Small"));
    host_->registry["small"].source = ModelSource::from_url("https://h/s.gguf", std::nullopt);
    host_->registry["small"].accuracy_score = 0.7f;
    host_->stored.selected_model = "small";
  }
  void TearDown() override { app_.shutdown(); }

  // An error answer's text is a quoted JSON string, which is why the expected errors below carry
  // escaped quotes.
  Answer call(const std::string& cmd, shell::InvokeBody body = J::object()) {
    return ipc::testing::invoke_and_wait(app_, cmd, std::move(body), 5s);
  }

  shell::App app_ = shell::App::create();
  std::shared_ptr<const ipc::Registry> registry_;
  std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
};

// Before manage, each command fails by naming the state field it lacks. is_model_loading names
// transcriptionManager, not modelManager.
TEST_F(ModelIpc, TheDispatcherRefusesMissingStateAndBadArguments) {
  EXPECT_EQ(call("get_available_models"),
            (Answer{false, "\"state not managed for field `modelManager` on command `get_available_models`. "
                           "You must call `.manage()` before using this command\""}));
  EXPECT_EQ(call("is_model_loading"),
            (Answer{false, "\"state not managed for field `transcriptionManager` on command "
                           "`is_model_loading`. You must call `.manage()` before using this command\""}));

  // Once the host is managed, argument errors are raised before the host is reached; the empty
  // loads list checks this.
  ASSERT_TRUE(app_.manage<ModelHost>(host_));
  EXPECT_EQ(call("get_model_info"),
            (Answer{false, "\"invalid args `modelId` for command `get_model_info`: command get_model_info "
                           "missing required key modelId\""}));
  EXPECT_EQ(call("get_model_info", J{{"modelId", 5}}),
            (Answer{false, "\"invalid args `modelId` for command `get_model_info`: invalid type: integer "
                           "`5`, expected a string\""}));
  EXPECT_TRUE(host_->loads.empty());
}

TEST_F(ModelIpc, CommandsAnswerThroughTheDispatcher) {
  ASSERT_TRUE(app_.manage<ModelHost>(host_));
  Answer list = call("get_available_models");
  ASSERT_TRUE(list.ok) << list.text;
  // The listing writes every field, defaults included, in a fixed order. is_downloaded is true
  // even though size and filename are empty.
  EXPECT_EQ(list.text,
            R"([{"id":"small","name":"Small","description":"","filename":"",)"
            R"("source":{"Url":{"url":"https://h/s.gguf","sha256":null}},"size_mb":0,)"
            R"("is_downloaded":true,"is_downloading":false,"partial_size":0,"accuracy_score":0.7,)"
            R"("speed_score":0.0,"supports_translation":false,"is_recommended":false,)"
            R"("supported_languages":[],"supports_language_selection":false,"is_custom":false,)"
            R"("supports_streaming":false,"supports_language_detection":false}])");
  // An unknown id is a successful null here, whereas set_active_model refuses it with an error.
  EXPECT_EQ(call("get_model_info", J{{"modelId", "nope"}}), (Answer{true, "null"}));
  EXPECT_EQ(J::parse(call("get_model_info", J{{"modelId", "small"}}).text)["name"], "Small");

  EXPECT_EQ(call("get_current_model"), (Answer{true, "\"small\""}));
  // While the model is selected but not yet loaded, it reads as loading and the status is null.
  // set_active_model loads it, after which the status names it and loading turns false.
  EXPECT_EQ(call("is_model_loading"), (Answer{true, "true"}));
  EXPECT_EQ(call("get_transcription_model_status"), (Answer{true, "null"}));
  EXPECT_EQ(call("set_active_model", J{{"modelId", "small"}}), (Answer{true, "null"}));
  EXPECT_EQ(call("get_transcription_model_status"), (Answer{true, "\"small\""}));
  EXPECT_EQ(call("is_model_loading"), (Answer{true, "false"}));
  EXPECT_EQ(call("set_active_model", J{{"modelId", "nope"}}), (Answer{false, "\"Model not found: nope\""}));

  // Cancelling when nothing is downloading still succeeds. The retired list starts empty, so
  // deleting any id is refused.
  EXPECT_EQ(call("cancel_download", J{{"modelId", "small"}}), (Answer{true, "null"}));
  EXPECT_EQ(call("rescan_local_models"), (Answer{true, "null"}));
  EXPECT_EQ(call("get_retired_models"), (Answer{true, "[]"}));
  EXPECT_EQ(call("delete_retired_model", J{{"modelId", "x"}}), (Answer{false, "\"Not a retired model: x\""}));
}

TEST_F(ModelIpc, RegistrationsAgreeWithTheCommandTable) {
  ipc::TypeRegistry types;
  auto descriptors = registry_->command_metadata(types);
  // Ten commands are registered, and each must agree with the shared command table on being
  // asynchronous and on its result form.
  ASSERT_EQ(descriptors.size(), 10u);
  for (const auto& d : descriptors) {
    const ipc::CommandLine* line = ipc::find_command_line(d.name);
    ASSERT_NE(line, nullptr) << d.name;
    EXPECT_EQ(d.asynchronous, line->asynchronous) << d.name;
    EXPECT_EQ(d.result.form, line->result) << d.name;
  }
  // Describing the commands defines their record types in the same TypeRegistry under the catalog
  // module.
  EXPECT_NE(types.find(ipc::TypeIdentity::of("src/catalog", "ModelInfo")), nullptr);
  EXPECT_NE(types.find(ipc::TypeIdentity::of("src/catalog", "ModelSource")), nullptr);
  EXPECT_NE(types.find(ipc::TypeIdentity::of("src/catalog", "RetiredModel")), nullptr);
}

}  // namespace
}  // namespace korva::catalog
