// The language picker and the speak action inside tools/korva-ipc on the
// simulated desktop: the pick-language binding, the picker's commands as the
// page calls them, and spoken messages handed over as a speak take does.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crosslang/conversation_key.h"
#include "http_server.h"
#include "harness_setup.h"
#include "live_harness.h"

namespace korva::crosslang_actions {
namespace {

namespace fs = std::filesystem;
using catalog::testing::HttpServer;
using catalog::testing::Reply;
using catalog::testing::Route;
using ipc::testing::LiveHarness;
using nlohmann::json;

// Ids are built from the same executable path that front() sets, so they match the keys the
// harness stores for those windows, including the seeded entry for "Anna - Chat".
std::string chat_id(const std::string& title) { return crosslang::conversation_key({"/usr/bin/chat", title}).id; }

// Each test starts its own harness process on a fresh temporary folder with a seeded store. A
// loopback HttpServer stands in for the translation provider, so the tests see the picker, the
// memory and the popup only through commands, sim calls, events and standard error.
class PickerHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep concurrent runs and separate tests from sharing a
    // folder. remove_all clears whatever an earlier run left behind.
    dir_ = fs::temp_directory_path() / ("korva-picker-ipc-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    // The person writes French; "Anna - Chat" is in English, other chats unknown.
    json data = {{"user_language", "fr"},
                 {"read_context", false},
                 {"recent_languages", {"en", "de"}},
                 {"conversations",
                  {{chat_id("Anna - Chat"), {{"app", "chat"}, {"title", "Anna"}, {"language", "en"},
                                             {"source", "chosen"}, {"updated_at", 1}}}}}};
    // The store keeps its content under a "data" key. It is written before any test builds its
    // LiveHarness, so the harness finds it when it starts.
    std::ofstream(dir_ / "data" / "korva.json") << json{{"data", data}}.dump();
  }
  void TearDown() override {
    // Lets any held reply go before the server is torn down.
    server_.release();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing during TearDown.
    fs::remove_all(dir_, ec);
  }

  // Points the translation service at the loopback server and puts "Anna - Chat" in front. Because
  // id starts at 106 and is incremented first, the call uses 107, which stays clear of the small
  // ids the tests pick.
  void prepare(LiveHarness& h) {
    use_test_translation_service(h, server_.url("/v1"));
    int id = 106;
    front(h, ++id, "Anna - Chat");
  }
  // The exe_path must stay "/usr/bin/chat", or chat_id() would name a different conversation than
  // the one the harness records.
  void front(LiveHarness& h, int id, const std::string& title) {
    EXPECT_EQ(h.sim(id, "foreground",
                    {{"set", {{"title", title}, {"process", "chat"}, {"pid", 42}, {"elevated", false},
                              {"exe_path", "/usr/bin/chat"}}}})["ok"], true);
  }
  // Control+Alt+`vk` pressed and let go.
  void press(LiveHarness& h, int id, int vk) {
    // 162 and 164 are the left Control and left Alt virtual-key codes. The six events press
    // Control, then Alt, then the key, and release them in reverse order.
    auto key = [](int k, bool down) { return json{{"vk", k}, {"down", down}}; };
    EXPECT_EQ(h.sim(id, "keys", {{"events", json::array({key(162, true), key(164, true), key(vk, true), key(vk, false),
                                                          key(164, false), key(162, false)})}})["ok"], true);
  }
  // Waits (10 s at most) until `done`, reading the harness's lines meanwhile
  // (they are read while a line waits for its answer).
  bool until(LiveHarness& h, const std::function<bool()>& done) {
    // Polls every 20 ms. Each round sends a throwaway "log_levels" sim call, because the harness's
    // output lines, events and standard error included, are only read while some call waits for
    // its answer.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      (void)h.sim(++pump_id_, "log_levels");
    }
    return true;
  }
  // The conversations' languages as the memory holds them now, by id.
  std::map<std::string, std::string> languages(LiveHarness& h) {
    std::map<std::string, std::string> out;
    // A conversation the memory does not hold is absent from the map. The tests' operator[] then
    // yields an empty string for it, and contains() is false.
    const json overview = h.call(++pump_id_, "korva_get_overview");
    for (const auto& c : overview["value"]["conversations"])
      out[c["id"].get<std::string>()] = c["language"].get<std::string>();
    return out;
  }
  // The raw answer line of call `id`.
  static std::string raw_answer(const LiveHarness& h, int id) {
    // Matches the exact serialised prefix {"id":N, so the answer must put its id first with no
    // space. The result is empty when no answer has that id.
    const std::string head = "{\"id\":" + std::to_string(id) + ",";
    for (const auto& l : h.raw_lines)
      if (l.starts_with(head)) return l;
    return {};
  }

  fs::path dir_;
  HttpServer server_;
  // Pump ids start far above the ids the tests choose, so a polled call never answers under a
  // test's id.
  int pump_id_ = 100000;
};

TEST_F(PickerHarness, TheBindingOpensThePickerAndItsAnswerIsSavedOnce) {
  LiveHarness h(KORVA_IPC_HARNESS, dir_ / "data", dir_ / "config");
  prepare(h);
  // Two side-by-side monitors: the second starts at x 1920 with scale 1.5, and monitor 0 is
  // primary.
  EXPECT_EQ(h.sim(1, "monitors", json::parse(R"({"set":[{"x":0,"y":0,"width":1920,"height":1080},
      {"x":1920,"y":0,"width":1920,"height":1080,"scale":1.5}],"primary":0})"))["ok"], true);
  // x 2500 lies on the second monitor, so the picker should be sized and placed there.
  EXPECT_EQ(h.sim(2, "cursor", {{"set", {{"x", 2500}, {"y", 900}}}})["ok"], true);
  // "Ben - Chat" has no stored language, so the context's "current" is null.
  front(h, 3, "Ben - Chat");
  EXPECT_EQ(h.call(4, "korva_picker_context")["value"], nullptr);

  press(h, 5, 0x4C);  // the default binding, Ctrl+Alt+L
  ASSERT_TRUE(until(h, [&] { return !h.events("korva://picker-open").empty(); }));
  (void)h.call(6, "korva_picker_context");
  // Compares raw bytes, so key order and the null are checked as well. The binding's intent is
  // "correct", and "recent" and "user_language" come from the seeded store.
  EXPECT_EQ(raw_answer(h, 6),
            R"({"id":6,"ok":true,"value":{"app":"chat","title":"Ben","intent":"correct","current":null,)"
            R"("recent":["en","de"],"user_language":"fr"}})");
  json windows = h.sim(7, "windows")["value"];
  json picker;
  for (const auto& w : windows)
    if (w["label"] == "korva_picker") picker = w;
  ASSERT_FALSE(picker.is_null());
  EXPECT_EQ(picker["visible"], true);
  // 570×660 is 380×440 scaled by 1.5. x is centred on the second monitor: 1920 + (1920 − 570) / 2
  // = 2595. y sits a third down the leftover height: (1080 − 660) / 3 = 140.
  EXPECT_EQ(picker["width"], 570);
  EXPECT_EQ(picker["height"], 660);
  EXPECT_EQ(picker["x"], 1920 + (1920 - 570) / 2);
  EXPECT_EQ(picker["y"], (1080 - 660) / 3);
  EXPECT_EQ(picker["flags"]["decorations"], false);
  EXPECT_EQ(picker["flags"]["always_on_top"], true);
  EXPECT_EQ(picker["flags"]["skip_taskbar"], true);

  // "EN_us" is normalised and stored as "en".
  EXPECT_EQ(h.call(8, "korva_picker_choose", {{"language", "EN_us"}})["ok"], true);
  EXPECT_EQ(languages(h)[chat_id("Ben - Chat")], "en");
  EXPECT_EQ(h.events("korva://memory-changed").size(), 1u);
  EXPECT_TRUE(h.err_shows("korva picker: chose en (correct)"));
  // One activation is recorded: the target window gets the focus back after the answer.
  EXPECT_EQ(h.sim(9, "foreground_activations")["value"]["activations"], json::array({1}));

  // The first answer cleared the target, so this one changes nothing and emits no further memory
  // event.
  EXPECT_EQ(h.call(10, "korva_picker_choose", {{"language", "de"}})["ok"], true);
  EXPECT_EQ(languages(h)[chat_id("Ben - Chat")], "en") << "a second answer is ignored";
  EXPECT_EQ(h.events("korva://memory-changed").size(), 1u);
  EXPECT_EQ(h.call(11, "korva_picker_context")["value"], nullptr);
}

TEST_F(PickerHarness, AnAnswerWithoutALanguageCancels) {
  LiveHarness h(KORVA_IPC_HARNESS, dir_ / "data", dir_ / "config");
  prepare(h);
  front(h, 1, "Ben - Chat");
  // Four answers that name no language: no key at all, null, empty, and digits only. Each one must
  // cancel.
  const json answers[] = {json::object(), {{"language", nullptr}}, {{"language", ""}}, {{"language", "12"}}};
  int id = 10;
  for (const json& args : answers) {
    SCOPED_TRACE(args.dump());
    // The count is taken before the press, so the wait below needs a new opening rather than an
    // earlier one.
    const std::size_t opened = h.events("korva://picker-open").size();
    press(h, ++id, 0x4C);
    ASSERT_TRUE(until(h, [&] { return h.events("korva://picker-open").size() > opened; }));
    EXPECT_EQ(h.call(++id, "korva_picker_choose", args)["ok"], true);
    EXPECT_EQ(h.call(++id, "korva_picker_context")["value"], nullptr);
  }
  // The log comes on standard error, read apart from the answers: wait for
  // the last line before counting.
  EXPECT_TRUE(until(h, [&] { return h.err_count("korva picker: cancelled (correct)") >= std::size(answers); }));
  // An exact count, so no single answer is logged as a cancel twice.
  EXPECT_EQ(h.err_count("korva picker: cancelled (correct)"), std::size(answers));
  EXPECT_TRUE(h.events("korva://memory-changed").empty());
  // Nothing was saved, so the overview lists no conversation for Ben.
  EXPECT_FALSE(languages(h).contains(chat_id("Ben - Chat")));
  // A language that is not text is the command layer's usual error.
  EXPECT_EQ(h.call(++id, "korva_picker_choose", {{"language", 42}})["ok"], false);
}

TEST_F(PickerHarness, ASpeakIntoAnUnknownChatAsksThenWritesTheTranscript) {
  Route route;
  // The provider serves these replies in order to the requests that follow.
  route.replies = {streamed_answer("hello"), streamed_answer("salut")};
  server_.route("/v1/chat/completions", route);
  LiveHarness h(KORVA_IPC_HARNESS, dir_ / "data", dir_ / "config");
  prepare(h);
  front(h, 1, "Ben - Chat");
  EXPECT_EQ(h.sim(2, "text_field", {{"set", {{"text", ""}}}})["ok"], true);
  // Ben has no language, so the spoken text cannot be written yet and the picker opens with intent
  // "write" rather than "correct".
  EXPECT_EQ(h.sim(3, "speak", {{"text", "salut"}})["ok"], true);
  ASSERT_TRUE(until(h, [&] { return !h.events("korva://picker-open").empty(); }));
  EXPECT_EQ(h.events("korva://picker-open").back()["payload"]["intent"], "write");

  EXPECT_EQ(h.call(4, "korva_picker_choose", {{"language", "en"}})["ok"], true);
  int id = 10;
  // The resumed write runs after the answer returns, so the field is polled with fresh ids until
  // the translation lands.
  ASSERT_TRUE(until(h, [&] { return h.sim(++id, "text_field")["value"]["field"]["text"] == "hello"; }));
  EXPECT_TRUE(h.err_shows("korva speak: Done,"));
}

TEST_F(PickerHarness, ASpeakIntoAChatThatChangedWhilePickingIsShownToCopy) {
  LiveHarness h(KORVA_IPC_HARNESS, dir_ / "data", dir_ / "config");
  prepare(h);
  front(h, 1, "Ben - Chat");
  EXPECT_EQ(h.sim(2, "text_field", {{"set", {{"text", ""}}}})["ok"], true);
  EXPECT_EQ(h.sim(3, "speak", {{"text", "salut"}})["ok"], true);
  ASSERT_TRUE(until(h, [&] { return !h.events("korva://picker-open").empty(); }));
  // The foreground moves to another chat before the answer. The resumed write then refuses to
  // touch the field and hands the spoken text to the popup instead.
  front(h, 4, "Carla - Chat");
  EXPECT_EQ(h.call(5, "korva_picker_choose", {{"language", "en"}})["ok"], true);
  ASSERT_TRUE(until(h, [&] { return !h.events("korva://popup").empty(); }));
  json state = h.events("korva://popup").back()["payload"];
  EXPECT_EQ(state["text"], "salut");
  EXPECT_EQ(state["error"],
            "The window changed while you picked the language: nothing was replaced. Here is what you said, to copy.");
  EXPECT_EQ(state["kind"], "unwritten");
  EXPECT_EQ(h.sim(6, "text_field")["value"]["field"]["text"], "");
}

TEST_F(PickerHarness, ASpeakWhileAWriteKeepsTheFieldPastFiveSecondsIsShownToCopy) {
  Route route;
  // The first reply is held back 6.5 s, so the write started by Ctrl+Alt+T keeps the field while
  // the speak arrives.
  route.replies = {streamed_answer("hello", std::chrono::milliseconds(6500)), streamed_answer("bonjour")};
  server_.route("/v1/chat/completions", route);
  LiveHarness h(KORVA_IPC_HARNESS, dir_ / "data", dir_ / "config");
  prepare(h);
  EXPECT_EQ(h.sim(1, "text_field", {{"set", {{"text", "bonjour"}}}})["ok"], true);
  press(h, 2, 0x54);  // the write, Ctrl+Alt+T; its translation takes 6.5 s
  // A POST means the write's translation is in flight, since the provider's warm-ups are not
  // POSTs.
  ASSERT_TRUE(until(h, [&] {
    for (const auto& r : server_.requests())
      if (r.method == "POST") return true;
    return false;
  }));
  const auto spoke = std::chrono::steady_clock::now();
  EXPECT_EQ(h.sim(3, "speak", {{"text", "salut"}})["ok"], true);
  ASSERT_TRUE(h.err_shows("korva speak: a write kept the field, nothing written"));
  // The speak waited at least five seconds for the field before it gave up and reported.
  EXPECT_GE(std::chrono::steady_clock::now() - spoke, std::chrono::seconds(5));
  json state;
  ASSERT_TRUE(until(h, [&] {
    for (const auto& e : h.events("korva://popup"))
      if (e["payload"]["text"] == "salut") state = e["payload"];
    return !state.is_null();
  }));
  EXPECT_EQ(state["error"], "korva was still writing the previous message. Here is what you said, to copy.");
  EXPECT_EQ(state["kind"], "unwritten");
  // The popup's target is the person's own language, "fr" from the seeded store.
  EXPECT_EQ(state["target_lang"], "fr");
}

}  // namespace
}  // namespace korva::crosslang_actions
