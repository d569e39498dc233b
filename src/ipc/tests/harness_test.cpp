// Whole-process tests of tools/korva-ipc: calls go in as JSON lines, answers and
// events come out as JSON lines, in order.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// Passed to posix_spawn so the harness inherits this process's environment.
extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// status is the raw waitpid status and stays -1 if spawning failed. lines holds one parsed value
// per output line, and raw holds the whole of stdout.
struct HarnessRun {
  int status = -1;
  std::vector<json> lines;
  std::string raw;
};

class Harness : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named per process and per test, so parallel runs and separate tests never
    // share data. A leftover from an earlier run is removed first.
    dir_ = fs::temp_directory_path() /
           ("korva-ipc-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the harness with `input` on its standard input until it exits (at most 30 s).
  HarnessRun run(const std::string& input, std::vector<std::string> extra = {"--test-commands"}) {
    // Standard input and output go through files rather than pipes, so no reader thread is needed
    // and the child cannot block on a full pipe.
    fs::path in = dir_ / "stdin.txt", out = dir_ / "stdout.txt";
    std::ofstream(in, std::ios::binary) << input;
    std::string prog = KORVA_IPC_HARNESS;
    // Every run uses dir_/data on the simulated platform. `extra` defaults to enabling the test
    // commands; passing {} leaves them out.
    std::vector<std::string> args = {prog, "--data-dir", (dir_ / "data").string(), "--platform", "sim"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // argv points into the strings of `args`, so `args` must outlive the posix_spawn call.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    HarnessRun r;
    // On a failed spawn, r keeps status -1 and no lines, so the callers' WIFEXITED assertions
    // fail.
    if (posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ) != 0) return r;
    posix_spawn_file_actions_destroy(&fa);
    // Polls every 10 ms for 3000 rounds, about 30 s. On the last round the child is killed and
    // reaped, so a hung harness cannot stall the test.
    for (int i = 0; i < 3000; ++i) {
      if (::waitpid(pid, &r.status, WNOHANG) == pid) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (i == 2999) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &r.status, 0);
      }
    }
    std::ifstream o(out, std::ios::binary);
    std::stringstream ss;
    ss << o.rdbuf();
    r.raw = ss.str();
    std::istringstream lines(r.raw);
    // With exceptions off, a line that is not JSON becomes a discarded value instead of throwing.
    for (std::string l; std::getline(lines, l);) r.lines.push_back(json::parse(l, nullptr, false));
    return r;
  }

  // Returns the first line whose id compares equal as JSON, so 1 and "1" do not match. The pointer
  // refers into r and is valid only while r lives.
  const json* reply(const HarnessRun& r, const json& id) {
    for (auto& l : r.lines) {
      if (l.contains("id") && l["id"] == id) return &l;
    }
    return nullptr;
  }

  fs::path dir_;
};

}  // namespace

// Arguments arrive under camelCase keys, and a missing optional channelNumber prints as none.
// test_counter keeps its count across calls within one run, whether or not an args object is
// given.
TEST_F(Harness, TestCommandAnswersThroughCamelCaseKeys) {
  HarnessRun r = run(R"({"id":1,"cmd":"test_echo","args":{"textValue":"hello","channelNumber":7}}
{"id":"two","cmd":"test_echo","args":{"textValue":"x"}}
{"id":3,"cmd":"test_sum","args":{"leftValue":40,"rightValue":2}}
{"id":4,"cmd":"test_sum","args":{"leftValue":-1,"rightValue":2}}
{"id":5,"cmd":"test_counter"}
{"id":6,"cmd":"test_counter","args":{}}
)");
  ASSERT_TRUE(WIFEXITED(r.status)) << r.raw;
  EXPECT_EQ(WEXITSTATUS(r.status), 0);
  ASSERT_EQ(r.lines.size(), 6u) << r.raw;
  EXPECT_EQ(r.lines[0], json::parse(R"({"id":1,"ok":true,"value":"hello:7"})"));
  EXPECT_EQ(r.lines[1], json::parse(R"({"id":"two","ok":true,"value":"x:none"})"));
  EXPECT_EQ(r.lines[2], json::parse(R"({"id":3,"ok":true,"value":42})"));
  // An error returned by the command becomes ok:false, with its message under error.
  EXPECT_EQ(r.lines[3], json::parse(R"({"id":4,"ok":false,"error":"negative left value"})"));
  EXPECT_EQ(r.lines[4]["value"], 1);
  EXPECT_EQ(r.lines[5]["value"], 2);
  // The exact line format, keys in this order.
  EXPECT_EQ(r.raw.substr(0, r.raw.find('\n')), R"({"id":1,"ok":true,"value":"hello:7"})");
}

// Pins the exact error texts for each kind of bad call: unknown or differently cased names,
// missing keys, wrong types, out-of-range integers (70000 is above u16, 256 above u8), unmanaged
// state, a bytes body where args are expected, snake_case keys, an int64 overflow inside the
// command, and malformed request lines.
TEST_F(Harness, BadCallsAnswerTheDispatcherTexts) {
  HarnessRun r = run(R"({"id":1,"cmd":"test_nothing"}
{"id":2,"cmd":"Test_echo","args":{"textValue":"a"}}
{"id":3,"cmd":"test_echo","args":{}}
{"id":4,"cmd":"test_echo","args":{"textValue":5}}
{"id":5,"cmd":"test_echo","args":{"textValue":"a","channelNumber":70000}}
{"id":6,"cmd":"test_sum","args":{"leftValue":1,"rightValue":256}}
{"id":7,"cmd":"test_unmanaged"}
{"id":8,"cmd":"test_echo","bytes":[1,2,3]}
{"id":9,"cmd":"test_echo","args":{"text_value":"a"}}
{"id":10,"cmd":"test_sum","args":{"leftValue":9223372036854775807,"rightValue":1}}
{"id":11,"cmd":"test_echo","bytes":[4294967296]}
{"id":12,"emit":"korva://x","window":7}
{"id":13,"serve":"/","protocol":5}
not json
)");
  ASSERT_TRUE(WIFEXITED(r.status)) << r.raw;
  const std::pair<int, std::string> expected[] = {
      {1, "Command test_nothing not found"},
      {2, "Command Test_echo not found"},
      {3, "invalid args `textValue` for command `test_echo`: command test_echo missing required key textValue"},
      {4, "invalid args `textValue` for command `test_echo`: invalid type: integer `5`, expected a string"},
      {5, "invalid args `channelNumber` for command `test_echo`: invalid value: integer `70000`, expected u16"},
      {6, "invalid args `rightValue` for command `test_sum`: invalid value: integer `256`, expected u8"},
      {7, "state not managed for field `modelManager` on command `test_unmanaged`. You must call "
          "`.manage()` before using this command"},
      {8, "invalid args `textValue` for command `test_echo`: command test_echo expected a value for key "
          "textValue but the IPC call used a bytes payload"},
      {9, "invalid args `textValue` for command `test_echo`: command test_echo missing required key textValue"},
      {10, "sum out of range"},
      {11, "bad request line: \"bytes\" must hold 0..255"},
      {12, "bad request line: \"window\" must be a string"},
      {13, "bad request line: \"protocol\" is \"page\" or \"asset\""},
  };
  // Replies are found by id, so their order in the output is not checked here.
  for (auto& [id, text] : expected) {
    const json* l = reply(r, id);
    ASSERT_NE(l, nullptr) << id << "\n" << r.raw;
    EXPECT_EQ((*l)["ok"], false) << id;
    EXPECT_EQ((*l)["error"], text) << id;
  }
  ASSERT_FALSE(r.lines.empty());
  // The `not json` line carries no id, so its reply has id null and comes last.
  EXPECT_EQ(r.lines.back()["id"], nullptr);
  EXPECT_EQ(r.lines.back()["ok"], false) << "a line that is no call is answered, not ignored";
}

// Copying, converting and writing JSON values recurse, so a value nested
// without bound would end the process; every line is answered instead.
TEST_F(Harness, DeeplyNestedLinesAreRefusedAndTheNextLineStillAnswered) {
  // nested(n) is n opening brackets followed by n closing ones; for example, nested(2) is [[]].
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  std::string input;
  // The three 20000-deep values cover a command call, a sim line and an emit line. Each of them is
  // refused at read time.
  input += R"({"id":1,"cmd":"test_echo","args":)" + nested(20000) + "}\n";
  input += R"({"id":2,"sim":"clipboard","args":{"set":)" + nested(20000) + "}}\n";
  input += R"({"emit":"korva://x","payload":)" + nested(20000) + "}\n";
  // At the limit: read, and refused only by the command's own argument check.
  input += R"({"id":3,"cmd":"test_sum","args":)" + nested(126) + "}\n";
  // A plain call after the refusals shows the harness keeps answering.
  input += R"({"id":4,"cmd":"test_sum","args":{"leftValue":1,"rightValue":2}})" "\n";
  HarnessRun r = run(input);
  // Deep lines make very long output, so only the first 400 characters are printed on failure.
  ASSERT_TRUE(WIFEXITED(r.status)) << r.raw.substr(0, 400);
  EXPECT_EQ(WEXITSTATUS(r.status), 0);
  ASSERT_EQ(r.lines.size(), 5u) << r.raw.substr(0, 400);
  // The refusal has id null even for the first line, which did have id 1.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.lines[i], json::parse(R"({"id":null,"ok":false,)"
                                      R"("error":"bad request line: arrays and objects nest deeper than 127 levels"})"))
        << i;
  }
  EXPECT_EQ(r.lines[3]["id"], 3);
  EXPECT_EQ(r.lines[3]["ok"], false);
  EXPECT_EQ(r.lines[4], json::parse(R"({"id":4,"ok":true,"value":3})"));
}

// A call's events are written before its reply, and a window label passes through as the target. A
// null target means all windows.
TEST_F(Harness, EventsArriveInOrderBeforeTheirCallsAnswer) {
  HarnessRun r = run(R"({"id":1,"cmd":"test_emit","args":{"eventNames":["a","b","c"]}}
{"id":2,"cmd":"test_emit","args":{"eventNames":["d"],"windowLabel":"recording_overlay"}}
{"id":3,"cmd":"test_recording_state","args":{"phase":"started"}}
)");
  ASSERT_TRUE(WIFEXITED(r.status)) << r.raw;
  std::vector<std::string> seq;
  // Lines with an event key are events; every other line is a reply.
  for (auto& l : r.lines) {
    if (l.contains("event")) {
      seq.push_back("event:" + l["event"].get<std::string>() + "@" +
                    (l["target"].is_null() ? std::string("*") : l["target"].get<std::string>()));
    } else {
      seq.push_back("reply:" + l["id"].dump());
    }
  }
  EXPECT_EQ(seq, (std::vector<std::string>{"event:a@*", "event:b@*", "event:c@*", "reply:1",
                                           "event:d@recording_overlay", "reply:2",
                                           "event:recording-state-event@*", "reply:3"}));
  // test_emit's payload gives each event its index in eventNames, so b carries index 1.
  EXPECT_EQ(r.lines[1], json::parse(R"({"event":"b","payload":{"index":1},"target":null})"));
  EXPECT_EQ(r.lines[6]["payload"], json::parse(R"({"phase":"started"})"));
}

// test_sleep runs asynchronously: the 1 ms call and the others answer while the 300 ms call is
// still running, and that call answers last, after the input has ended. test_on_main answers true.
TEST_F(Harness, AsyncCallsAnswerWhenTheyFinishAndRunOnMainWorks) {
  HarnessRun r = run(R"({"id":"slow","cmd":"test_sleep","args":{"delayMs":300}}
{"id":"fast","cmd":"test_sleep","args":{"delayMs":1}}
{"id":"main","cmd":"test_on_main"}
{"id":"bad","cmd":"test_sleep","args":{}}
)");
  ASSERT_TRUE(WIFEXITED(r.status)) << r.raw;
  // Four answers show that the harness waits for pending asynchronous calls before it exits.
  ASSERT_EQ(r.lines.size(), 4u) << r.raw;
  EXPECT_EQ(r.lines.back(), json::parse(R"({"id":"slow","ok":true,"value":300})"))
      << "the slow call answers last, after the input has ended";
  EXPECT_EQ(*reply(r, "main"), json::parse(R"({"id":"main","ok":true,"value":true})"));
  EXPECT_EQ((*reply(r, "bad"))["error"],
            "invalid args `delayMs` for command `test_sleep`: command test_sleep missing required key delayMs");
}

TEST_F(Harness, StoreIsFlushedWhenInputEndsAndReadBackNextRun) {
  HarnessRun first = run(R"({"id":1,"cmd":"test_store_set","args":{"fileName":"plain.json","key":"data","value":"kept"}}
)");
  ASSERT_TRUE(WIFEXITED(first.status)) << first.raw;
  ASSERT_TRUE(fs::exists(dir_ / "data" / "plain.json"));
  HarnessRun second = run(R"({"id":1,"cmd":"test_store_get","args":{"fileName":"plain.json","key":"data"}}
{"id":2,"cmd":"test_store_get","args":{"fileName":"plain.json","key":"other"}}
)");
  EXPECT_EQ(*reply(second, 1), json::parse(R"({"id":1,"ok":true,"value":"kept"})"));
  // A missing key reads as null, not as an error.
  EXPECT_EQ(*reply(second, 2), json::parse(R"({"id":2,"ok":true,"value":null})"));
}

// The empty extra list leaves out --test-commands.
TEST_F(Harness, WithoutTestCommandsNoTestCommandExists) {
  HarnessRun r = run(R"({"id":1,"cmd":"test_echo","args":{"textValue":"a"}}
)", {});
  ASSERT_EQ(r.lines.size(), 1u) << r.raw;
  EXPECT_EQ(r.lines[0]["error"], "Command test_echo not found");
}

// sim lines drive the platform simulations and answer in the same id/ok/value shape as calls.
// Consent state carries over from line to line within a run.
TEST_F(Harness, SimLinesScriptTheStandInsAndAnswerLikeCalls) {
  HarnessRun r = run(R"({"id":1,"sim":"consent","args":{}}
{"id":2,"sim":"consent","args":{"set":{"user":"Deny"}}}
{"id":3,"sim":"consent","args":{"set":{"user":null,"machine":"Allow"}}}
{"id":4,"sim":"consent","args":{"set":{"nobody":"Deny"}}}
{"id":5,"sim":"no_such_verb"}
{"id":6,"sim":7}
)");
  ASSERT_TRUE(WIFEXITED(r.status)) << r.raw;
  ASSERT_EQ(r.lines.size(), 6u) << r.raw;
  std::istringstream raw(r.raw);
  std::vector<std::string> texts;
  for (std::string l; std::getline(raw, l);) texts.push_back(l);
  // The consent value lists all three scopes with keys in alphabetical order; unset scopes are
  // null.
  EXPECT_EQ(texts[0], R"({"id":1,"ok":true,"value":{"machine":null,"user":null,"user_desktop_apps":null}})");
  EXPECT_EQ(texts[1], R"({"id":2,"ok":true,"value":{"machine":null,"user":"Deny","user_desktop_apps":null}})");
  // Only the scopes named in set change. Here user goes from Deny back to null, machine becomes
  // Allow, and user_desktop_apps stays untouched.
  EXPECT_EQ(texts[2], R"({"id":3,"ok":true,"value":{"machine":"Allow","user":null,"user_desktop_apps":null}})");
  // An unknown scope fails the whole line, and the scope name is quoted in the error.
  EXPECT_EQ(texts[3], R"({"id":4,"ok":false,"error":"unknown consent scope `nobody`"})");
  EXPECT_EQ(texts[4], R"({"id":5,"ok":false,"error":"unknown sim verb `no_such_verb`"})");
  EXPECT_EQ(r.lines[5]["ok"], false);
  EXPECT_EQ(r.lines[5]["error"], "bad request line: \"sim\" must be a string");
}

// Each key event needs vk from 0 to 255 and a boolean down. scan (0 to 65535) and at_ms (0 to
// 60000) are optional. The answer holds one outcome per event.
TEST_F(Harness, KeysLinesReplayKeyEventsThroughTheKeySource) {
  // No listener has the keys tapped in the harness yet: everything passes.
  HarnessRun r = run(R"({"id":1,"sim":"keys","args":{"events":[{"vk":162,"down":true,"scan":29},{"vk":65,"down":true,"scan":30,"extended":false},{"vk":65,"down":false,"at_ms":30},{"vk":162,"down":false,"at_ms":10}]}}
{"id":2,"sim":"keys","args":{"events":[]}}
{"id":3,"sim":"keys","args":{}}
{"id":4,"sim":"keys","args":{"events":[{"vk":65,"down":true},{"vk":300,"down":true}]}}
{"id":5,"sim":"keys","args":{"events":[{"vk":65}]}}
{"id":6,"sim":"keys","args":{"events":[{"vk":65,"down":true,"at_ms":-1}]}}
{"id":7,"sim":"keys","args":{"events":[{"vk":65,"down":true,"scan":"x"}]}}
{"id":8,"sim":"keys","args":{"events":[7]}}
)");
  ASSERT_TRUE(WIFEXITED(r.status)) << r.raw;
  std::istringstream raw(r.raw);
  std::vector<std::string> texts;
  for (std::string l; std::getline(raw, l);) texts.push_back(l);
  ASSERT_EQ(texts.size(), 8u) << r.raw;
  EXPECT_EQ(texts[0], R"({"id":1,"ok":true,"value":["passed","passed","passed","passed"]})");
  EXPECT_EQ(texts[1], R"({"id":2,"ok":true,"value":[]})");
  EXPECT_EQ(texts[2], R"({"id":3,"ok":false,"error":"\"events\" must be an array"})");
  // Errors name the zero-based index of the bad event. Here event 1 fails on vk 300 even though
  // event 0 is valid.
  EXPECT_EQ(texts[3], R"({"id":4,"ok":false,"error":"event 1: \"vk\" must be an integer from 0 to 255"})");
  EXPECT_EQ(texts[4], R"({"id":5,"ok":false,"error":"event 0: \"down\" must be true or false"})");
  EXPECT_EQ(texts[5], R"({"id":6,"ok":false,"error":"event 0: \"at_ms\" must be an integer from 0 to 60000"})");
  EXPECT_EQ(texts[6], R"({"id":7,"ok":false,"error":"event 0: \"scan\" must be an integer from 0 to 65535"})");
  EXPECT_EQ(texts[7], R"({"id":8,"ok":false,"error":"event 0: must be an object"})");
}
