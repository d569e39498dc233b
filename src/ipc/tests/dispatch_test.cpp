/*
 * Drives the command registry end to end through the application's invoke path and compares each
 * answer's ok flag and JSON text exactly. The fixture registers commands under names from the
 * fixed table and installs the registry. It then sends calls from the window "main" and waits for
 * each reply through a `Collector`. Bodies record what they received in `seen`. Asynchronous
 * bodies run on the task pool, so they lock `mu` before touching `seen`. Separate tests check the
 * fixed table's counts, and the registration mismatches that end the process.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/command_table.h"
#include "ipc/registry.h"

using namespace std::chrono_literals;
using korva::ipc::Fallible;
using korva::ipc::Kind;
using korva::ipc::Registry;
using korva::ipc::Unit;
using korva::shell::App;
using korva::shell::InvokeCall;
using korva::shell::Reply;
namespace ipc = korva::ipc;

namespace {

// Managed state fetched with `state<ModelManagerStandIn>`. Its `calls` counter shows whether a
// body that takes it actually ran.
struct ModelManagerStandIn {
  int calls = 0;
};

// `text` is the JSON the reply carried: a value on success, or an encoded error string on failure.
struct Answer {
  bool ok = false;
  std::string text;
  friend bool operator==(const Answer&, const Answer&) = default;
};

// Collects the answer of one call (possibly from another thread).
struct Collector {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Answer> answer;
  int count = 0;
  // The callback may run on a task-pool thread, so it stores the answer under the lock and wakes
  // `wait`. `count` counts how many times the reply was invoked.
  Reply reply() {
    return Reply([this](bool ok, std::string text) {
      std::lock_guard lock(mu);
      answer = Answer{ok, std::move(text)};
      ++count;
      cv.notify_all();
    });
  }
  Answer wait() {
    std::unique_lock lock(mu);
    // A five-second limit keeps a missing answer from hanging the test. A call that is never
    // answered shows up as the failure text "<no answer>".
    cv.wait_for(lock, 5s, [&] { return answer.has_value(); });
    return answer.value_or(Answer{false, "<no answer>"});
  }
};

// Error texts travel as JSON strings, so an expected text is encoded the same way before it is
// compared.
std::string quoted(const std::string& s) { return nlohmann::json(s).dump(); }

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto reg = std::make_shared<Registry>();
    // Names of the fixed table, with bodies standing in for the real ones, so the
    // table's kinds and result forms are checked as well.
    reg->add({"change_hold_threshold_ms_setting", Kind::Sync, ""}, ipc::params(ipc::app(), ipc::arg<std::uint64_t>("ms")),
             [this](App, std::uint64_t ms) -> Fallible<Unit> {
               seen.push_back("ms=" + std::to_string(ms));
               return Unit{};
             });
    reg->add({"change_audio_feedback_setting", Kind::Sync, ""}, ipc::params(ipc::app(), ipc::arg<bool>("enabled")),
             [this](App, bool enabled) -> Fallible<Unit> {
               seen.push_back(enabled ? "on" : "off");
               return Unit{};
             });
    // This body takes no application handle and returns void, so the answer is null, matching the
    // table's None form.
    reg->add({"korva_set_user_language", Kind::Sync, ""},
             ipc::params(ipc::arg<std::optional<std::string>>("language")),
             [this](std::optional<std::string> language) { seen.push_back(language.value_or("<none>")); });
    reg->add({"set_selected_channel", Kind::Async, ""},
             ipc::params(ipc::app(), ipc::arg<std::optional<std::uint16_t>>("channel")),
             [this](App, std::optional<std::uint16_t> channel) -> Fallible<Unit> {
               // The lock is needed because this body runs on the task pool while the test thread
               // may read `seen`.
               std::lock_guard lock(mu);
               seen.push_back(channel ? std::to_string(*channel) : "<none>");
               return Unit{};
             });
    // The state is declared as "model_manager", but any failure to find it is reported under
    // "modelManager".
    reg->add({"get_retired_models", Kind::Sync, ""}, ipc::params(ipc::state<ModelManagerStandIn>("model_manager")),
             [](std::shared_ptr<ModelManagerStandIn> m) {
               ++m->calls;
               return std::vector<std::string>{};
             });
    reg->add({"set_active_model", Kind::Async, ""},
             ipc::params(ipc::app(), ipc::state<ModelManagerStandIn>("model_manager"),
                         ipc::arg<std::string>("model_id")),
             [](App, std::shared_ptr<ModelManagerStandIn>, std::string id) -> Fallible<Unit> {
               // The body's own error text becomes the failure answer unchanged, without the
               // invalid-args wrapper.
               if (id == "bad") return std::unexpected(std::string("Model not found: bad"));
               return Unit{};
             });
    reg->add({"get_available_typing_tools", Kind::Sync, ""}, ipc::params(),
             [] { return std::vector<std::string>{"auto", "wtype"}; });
    // `window()` receives the calling window's label, which `call` always sets to "main".
    reg->add({"test_window_and_args", Kind::Sync, ""},
             ipc::params(ipc::window(), ipc::arg<std::int64_t>("left_value"), ipc::arg<float>("volume_level"),
                         ipc::arg<std::vector<std::string>>("word_list")),
             [](std::string window, std::int64_t left, float volume, std::vector<std::string> words) {
               return window + "|" + std::to_string(left) + "|" + ipc::encode_text(volume) + "|" +
                      std::to_string(words.size());
             });
    registry = reg;
    // Installation comes after every `add`, so the installed registry is complete before the first
    // call.
    Registry::install(app, registry);
  }
  void TearDown() override { app.shutdown(); }

  // Blocks until the reply arrives, for both synchronous and asynchronous commands.
  Answer call(const std::string& cmd, korva::shell::InvokeBody body) {
    Collector c;
    app.invoke(InvokeCall{cmd, std::move(body), "main", c.reply()});
    return c.wait();
  }

  App app = App::create();
  std::shared_ptr<const Registry> registry;
  std::mutex mu;
  std::vector<std::string> seen;
};

}  // namespace

TEST_F(Dispatch, GoodCallsReachTheBodyWithCamelCaseKeys) {
  using J = nlohmann::json;
  EXPECT_EQ(call("change_hold_threshold_ms_setting", J{{"ms", 250}}), (Answer{true, "null"}));
  // The key "other" is not declared, and the call still succeeds.
  EXPECT_EQ(call("change_audio_feedback_setting", J{{"enabled", true}, {"other", 1}}), (Answer{true, "null"}))
      << "extra members are ignored";
  // The value -5000000000 does not fit in 32 bits, which exercises the full `int64` range. The
  // body returns a plain string, so the answer is that string encoded as JSON.
  EXPECT_EQ(call("test_window_and_args",
                 J{{"leftValue", -5000000000LL}, {"volumeLevel", 0.7}, {"wordList", {"a", "b"}}}),
            (Answer{true, quoted("main|-5000000000|0.7|2")}));
  // With no parameters, the result vector is answered as a JSON array.
  EXPECT_EQ(call("get_available_typing_tools", J::object()), (Answer{true, "[\"auto\",\"wtype\"]"}));
  // Only the two setting bodies record anything, in the order they were called.
  EXPECT_EQ(seen, (std::vector<std::string>{"ms=250", "on"}));
}

TEST_F(Dispatch, NullableArgumentReadsAbsentKeyNullAndNonObjectAsNone) {
  using J = nlohmann::json;
  EXPECT_EQ(call("korva_set_user_language", J::object()), (Answer{true, "null"}));
  EXPECT_EQ(call("korva_set_user_language", J{{"language", nullptr}}), (Answer{true, "null"}));
  // A null body is not an object, so the nullable argument reads as none instead of failing.
  EXPECT_EQ(call("korva_set_user_language", J(nullptr)), (Answer{true, "null"}));
  EXPECT_EQ(call("korva_set_user_language", J{{"language", "fr"}}), (Answer{true, "null"}));
  EXPECT_EQ(seen, (std::vector<std::string>{"<none>", "<none>", "<none>", "fr"}));
}

TEST_F(Dispatch, BadCallsAnswerTheExactTexts) {
  using J = nlohmann::json;
  struct Case {
    std::string cmd;
    korva::shell::InvokeBody body;
    std::string error;
  };
  // Command names must match exactly: a different letter case or a trailing space both get the
  // not-found text. Argument failures wrap the detail with the camelCase key. A snake_case key
  // such as "left_value" is not recognised, so "leftValue" is reported as missing.
  const std::vector<Case> cases = {
      {"no_such_command", J::object(), "Command no_such_command not found"},
      {"Change_hold_threshold_ms_setting", J::object(), "Command Change_hold_threshold_ms_setting not found"},
      {"change_hold_threshold_ms_setting ", J::object(), "Command change_hold_threshold_ms_setting  not found"},
      {"change_hold_threshold_ms_setting", J::object(),
       "invalid args `ms` for command `change_hold_threshold_ms_setting`: command "
       "change_hold_threshold_ms_setting missing required key ms"},
      {"change_hold_threshold_ms_setting", J(nullptr),
       "invalid args `ms` for command `change_hold_threshold_ms_setting`: command "
       "change_hold_threshold_ms_setting missing required key ms"},
      {"change_hold_threshold_ms_setting", J{{"ms", -1}},
       "invalid args `ms` for command `change_hold_threshold_ms_setting`: invalid value: integer `-1`, "
       "expected u64"},
      {"change_hold_threshold_ms_setting", J{{"ms", 2.5}},
       "invalid args `ms` for command `change_hold_threshold_ms_setting`: invalid type: floating point "
       "`2.5`, expected u64"},
      {"change_hold_threshold_ms_setting", std::vector<std::uint8_t>{1, 2, 3},
       "invalid args `ms` for command `change_hold_threshold_ms_setting`: command "
       "change_hold_threshold_ms_setting expected a value for key ms but the IPC call used a bytes "
       "payload"},
      {"change_audio_feedback_setting", J{{"enabled", "yes"}},
       "invalid args `enabled` for command `change_audio_feedback_setting`: invalid type: string "
       "\"yes\", expected a boolean"},
      {"change_audio_feedback_setting", J{{"enabled", nullptr}},
       "invalid args `enabled` for command `change_audio_feedback_setting`: invalid type: null, "
       "expected a boolean"},
      {"korva_set_user_language", J{{"language", 5}},
       "invalid args `language` for command `korva_set_user_language`: invalid type: integer `5`, "
       "expected a string"},
      {"get_retired_models", J::object(),
       "state not managed for field `modelManager` on command `get_retired_models`. You must call "
       "`.manage()` before using this command"},
      {"test_window_and_args", J{{"left_value", 1}, {"volumeLevel", 1}, {"wordList", J::array()}},
       "invalid args `leftValue` for command `test_window_and_args`: command test_window_and_args "
       "missing required key leftValue"},
      {"test_window_and_args", J{{"leftValue", 1}, {"volumeLevel", 1}, {"wordList", {"a", 2}}},
       "invalid args `wordList` for command `test_window_and_args`: invalid type: integer `2`, expected "
       "a string"},
  };
  // `SCOPED_TRACE` tags any failure with the command name, because several cases share a name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    EXPECT_EQ(call(c.cmd, c.body), (Answer{false, quoted(c.error)}));
  }
  // No body recorded anything, which shows that every refusal happened before the body ran.
  EXPECT_TRUE(seen.empty()) << "no body runs for a refused call";
}

// Argument decoding recurses; a body from a page nested without bound must be
// answered, not end the process.
TEST_F(Dispatch, BodyNestedBeyondTheLimitIsRefusedBeforeDecoding) {
  using J = nlohmann::json;
  // Wraps the value 1 in `depth` nested arrays under "ms". With 127 arrays plus the body object
  // there are 128 levels, one past the limit. The refusal text has no key in it.
  auto body_with_ms_nested = [](int depth) {
    J value = 1;
    for (int i = 0; i < depth; ++i) {
      J outer = J::array();
      outer.push_back(std::move(value));
      value = std::move(outer);
    }
    J body = J::object();
    body["ms"] = std::move(value);
    return body;
  };
  const std::string too_deep =
      "invalid args for command `change_hold_threshold_ms_setting`: recursion limit exceeded";
  EXPECT_EQ(call("change_hold_threshold_ms_setting", body_with_ms_nested(20000)), (Answer{false, quoted(too_deep)}));
  EXPECT_EQ(call("change_hold_threshold_ms_setting", body_with_ms_nested(127)), (Answer{false, quoted(too_deep)}));
  // 126 arrays inside the body object: 127 levels, the deepest allowed.
  EXPECT_EQ(call("change_hold_threshold_ms_setting", body_with_ms_nested(126)),
            (Answer{false, quoted("invalid args `ms` for command `change_hold_threshold_ms_setting`: invalid "
                                  "type: sequence, expected u64")}));
  // A plain call after the refusals still works, and it is the only one that reached the body.
  EXPECT_EQ(call("change_hold_threshold_ms_setting", J{{"ms", 5}}), (Answer{true, "null"}));
  EXPECT_EQ(seen, (std::vector<std::string>{"ms=5"}));
}

TEST_F(Dispatch, ParametersAreTakenInOrderAndStopAtTheFirstFailure) {
  using J = nlohmann::json;
  // State comes before the argument: a missing manager is reported even though
  // the argument is missing too.
  EXPECT_EQ(call("set_active_model", J::object()),
            (Answer{false, quoted("state not managed for field `modelManager` on command `set_active_model`. "
                                  "You must call `.manage()` before using this command")}));
  // Once the state is managed, the lookup succeeds and the next parameter, the argument, is where
  // the call fails.
  app.manage(ModelManagerStandIn{});
  EXPECT_EQ(call("set_active_model", J::object()),
            (Answer{false, quoted("invalid args `modelId` for command `set_active_model`: command "
                                  "set_active_model missing required key modelId")}));
  // The body's error text comes back exactly as the body returned it.
  EXPECT_EQ(call("set_active_model", J{{"modelId", "bad"}}), (Answer{false, quoted("Model not found: bad")}));
  EXPECT_EQ(call("set_active_model", J{{"modelId", "good"}}), (Answer{true, "null"}));
  EXPECT_EQ(call("get_retired_models", J::object()), (Answer{true, "[]"}));
  // `set_active_model` never touches the counter, so the single increment comes from
  // `get_retired_models`.
  EXPECT_EQ(app.try_state<ModelManagerStandIn>()->calls, 1);
}

TEST_F(Dispatch, AsyncCommandIsTakenAtOnceAndAnsweredFromTheTaskPool) {
  using J = nlohmann::json;
  // The handler returns before any parameter is looked at.
  Collector c;
  // 70000 is above 65535, the largest `uint16`, so decoding the argument fails on the task pool.
  InvokeCall inv{"set_selected_channel", J{{"channel", 70000}}, "main", c.reply()};
  std::thread::id dispatch_thread = std::this_thread::get_id();
  // `invoke_handler` returns true as soon as the command is found. The refusal arrives later
  // through the reply.
  EXPECT_TRUE(registry->invoke_handler(app, inv));
  Answer a = c.wait();
  EXPECT_EQ(a, (Answer{false, quoted("invalid args `channel` for command `set_selected_channel`: invalid "
                                     "value: integer `70000`, expected u16")}));
  EXPECT_EQ(call("set_selected_channel", J{{"channel", nullptr}}), (Answer{true, "null"}));
  EXPECT_EQ(call("set_selected_channel", J::object()), (Answer{true, "null"}));
  // 65535 is the largest accepted value and is passed through as it is.
  EXPECT_EQ(call("set_selected_channel", J{{"channel", 65535}}), (Answer{true, "null"}));
  // Held because the bodies wrote `seen` from task-pool threads.
  std::lock_guard lock(mu);
  EXPECT_EQ(seen, (std::vector<std::string>{"<none>", "<none>", "65535"}));
  (void)dispatch_thread;
}

TEST_F(Dispatch, UnknownNameIsNotHandledAndLeftUnanswered) {
  Collector c;
  InvokeCall inv{"nothing", nlohmann::json::object(), "main", c.reply()};
  // An unknown name is reported as not handled. The reply stays open for the shell to answer.
  EXPECT_FALSE(registry->invoke_handler(app, inv));
  EXPECT_FALSE(inv.reply.answered());
}

TEST_F(Dispatch, BodyThatThrowsIsAnsweredAsAFailure) {
  auto reg = std::make_shared<Registry>();
  // Declaring `std::string` as the return type makes this a Value command with no throwing path in
  // its signature.
  reg->add({"test_throws", Kind::Sync, ""}, ipc::params(), []() -> std::string { throw std::runtime_error("boom"); });
  // Installing this registry replaces the fixture's handler for the rest of the test.
  Registry::install(app, reg);
  Answer a = call("test_throws", nlohmann::json::object());
  EXPECT_FALSE(a.ok);
  // Only the presence of the exception message is checked, not the full wording of the answer.
  EXPECT_NE(a.text.find("boom"), std::string::npos);
}

TEST(RegistryTable, FixedTableHoldsTheCountsOfTheSurface) {
  auto table = ipc::command_table();
  // The result forms split the 153 entries into 118 fallible, 22 value and 13 none, which add up
  // to 153.
  ASSERT_EQ(table.size(), 153u);
  int async = 0, fallible = 0, value = 0, none = 0;
  for (const auto& line : table) {
    async += line.asynchronous;
    fallible += line.result == ipc::ResultForm::Fallible;
    value += line.result == ipc::ResultForm::Value;
    none += line.result == ipc::ResultForm::None;
    EXPECT_GE(line.name.size(), 9u);
    EXPECT_LE(line.name.size(), 42u);
  }
  EXPECT_EQ(async, 32);
  EXPECT_EQ(fallible, 118);
  EXPECT_EQ(value, 22);
  EXPECT_EQ(none, 13);
  EXPECT_EQ(table.front().name, "change_binding");
  EXPECT_EQ(table.back().name, "korva_set_transcription_key");
}

TEST(RegistryDeath, RegistrationThatDisagreesWithTheTableOrRepeatsStops) {
  // The "threadsafe" style re-runs the test binary for each death test instead of only forking.
  // This matters when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // `is_laptop` is a synchronous, fallible command in the table, so registering it as asynchronous
  // stops the process.
  EXPECT_DEATH(
      {
        Registry reg;
        reg.add({"is_laptop", Kind::Async, ""}, ipc::params(), []() -> Fallible<bool> { return false; });
      },
      "command is_laptop is registered as asynchronous but the command table says synchronous");
  // Returning a plain `bool` gives the Value form, which disagrees with the table's Fallible form.
  EXPECT_DEATH(
      {
        Registry reg;
        reg.add({"is_laptop", Kind::Sync, ""}, ipc::params(), [] { return false; });
      },
      "command is_laptop is registered with a value result but the command table says fallible");
  // `test_x` is not in the table, so the first `add` passes and only the repeated name stops the
  // process.
  EXPECT_DEATH(
      {
        Registry reg;
        reg.add({"test_x", Kind::Sync, ""}, ipc::params(), [] {});
        reg.add({"test_x", Kind::Sync, ""}, ipc::params(), [] {});
      },
      "command test_x is registered twice");
}
