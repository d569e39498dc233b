// The read and write bindings pressed on the simulated desktop of
// tools/korva-ipc, against a loopback provider: the popup's events, the
// field's text after the write and the person's clipboard given back.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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

class ReadWriteHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("korva-rw-ipc-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    const std::string id = crosslang::conversation_key({"/usr/bin/chat", "Anna - Chat"}).id;
    json data = {{"user_language", "fr"},
                 {"read_context", false},
                 {"conversations",
                  {{id, {{"app", "chat"}, {"title", "Anna - Chat"}, {"language", "en"}, {"source", "chosen"},
                         {"updated_at", 1}}}}}};
    std::ofstream(dir_ / "data" / "korva.json") << json{{"data", data}}.dump();
  }
  void TearDown() override {
    server_.release();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The provider, the key simulation and the shortcuts, and a chat in front.
  void prepare(LiveHarness& h) {
    use_test_translation_service(h, server_.url("/v1"));
    int id = 106;
    EXPECT_EQ(h.sim(++id, "foreground",
                    {{"set", {{"title", "Anna - Chat"}, {"process", "chat"}, {"pid", 42}, {"elevated", false},
                              {"exe_path", "/usr/bin/chat"}}}})["ok"], true);
  }
  // Control+Alt+`vk` pressed and let go on the desktop's keyboard.
  void press(LiveHarness& h, int id, int vk) {
    auto key = [](int k, bool down) { return json{{"vk", k}, {"down", down}}; };
    json events = json::array({key(162, true), key(164, true), key(vk, true), key(vk, false), key(164, false),
                               key(162, false)});
    EXPECT_EQ(h.sim(id, "keys", {{"events", events}})["ok"], true);
  }
  // Asks the stand-ins until `done` holds for the answer of `verb` (10 s at most).
  json until(LiveHarness& h, int& id, const std::string& verb, const std::function<bool(const json&)>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    json value;
    do {
      value = h.sim(++id, verb)["value"];
      if (done(value)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return value;
  }

  fs::path dir_;
  HttpServer server_;
};

TEST_F(ReadWriteHarness, AWritePressReplacesTheFieldAndAReadPressFillsThePopup) {
  Route route;
  route.replies = {streamed_answer("hello"), streamed_answer("bonjour"), streamed_answer("Hi everyone")};
  server_.route("/v1/chat/completions", route);
  LiveHarness h(KORVA_IPC_HARNESS, dir_ / "data", dir_ / "config");
  prepare(h);
  int id = 1;
  EXPECT_EQ(h.sim(++id, "text_field", {{"set", {{"text", "bonjour"}, {"selection", nullptr}}}})["ok"], true);
  EXPECT_EQ(h.sim(++id, "clipboard", {{"set", {{"text", "previous"}}}})["ok"], true);

  press(h, 10, 0x54);
  id = 20;
  json field = until(h, id, "text_field", [](const json& v) { return v["field"]["text"] == "hello"; });
  EXPECT_EQ(field["field"]["text"], "hello");
  json clip = until(h, id, "clipboard", [](const json& v) { return v["text"] == "previous"; });
  EXPECT_EQ(clip["text"], "previous");
  (void)until(h, id, "clipboard", [&](const json&) {
    auto states = h.events("korva://popup");
    return !states.empty() && states.back()["payload"]["done"] == true;
  });
  auto checks = h.events("korva://popup");
  ASSERT_FALSE(checks.empty());
  EXPECT_EQ(checks.back()["payload"]["kind"], "check");
  EXPECT_EQ(checks.back()["payload"]["text"], "bonjour");
  EXPECT_EQ(checks.back()["target"], "korva_popup");

  const std::size_t before = h.lines.size();
  EXPECT_EQ(h.sim(++id, "text_field", {{"set", {{"text", "Hola a todos"}, {"selection", "all"}}}})["ok"], true);
  press(h, 60, 0x52);
  id = 70;
  // The popup is shown from the main loop, which on a loaded machine can come
  // after the read's last state has been sent: both are awaited.
  (void)until(h, id, "clipboard", [&](const json&) {
    auto states = h.events("korva://popup", before);
    return !states.empty() && states.back()["payload"]["done"] == true &&
           !h.events("korva://popup-shown", before).empty();
  });
  auto reads = h.events("korva://popup", before);
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads.back()["payload"]["kind"], "read");
  EXPECT_EQ(reads.back()["payload"]["text"], "Hi everyone");
  EXPECT_EQ(reads.back()["payload"]["target_lang"], "fr");
  EXPECT_FALSE(h.events("korva://popup-shown", before).empty());
  EXPECT_TRUE(h.finish().success());
}

}  // namespace
}  // namespace korva::crosslang_actions
