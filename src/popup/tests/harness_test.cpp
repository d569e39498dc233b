// The popup in the IPC harness: with KORVA_POPUP_DEMO the feed's states reach
// the popup window with their nine keys in order, the popup is placed on the
// stand-in display, and the page's "ready" gets the last state again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "live_harness.h"

namespace korva::popup {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class PopupHarness : public ::testing::Test {
 protected:
  std::filesystem::path dir(const std::string& name) {
    auto d = std::filesystem::temp_directory_path() /
             ("korva-popup-harness-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    dirs_.push_back(d);
    return d;
  }
  void TearDown() override {
    for (const auto& d : dirs_) std::filesystem::remove_all(d);
  }
  std::vector<std::filesystem::path> dirs_;
};

TEST_F(PopupHarness, DemoFeedStreamsIntoThePopupAndReadyResendsTheLastState) {
  ipc::testing::LiveHarness demo(KORVA_IPC_BIN, dir("demo"), dir("demo-config"), {{"KORVA_POPUP_DEMO", ""}});
  ipc::testing::LiveHarness plain(KORVA_IPC_BIN, dir("plain"), dir("plain-config"));

  // The window is there, hidden, from the start.
  json windows = demo.sim(1, "windows");
  bool found = false;
  for (const json& w : windows["value"]) {
    if (w["label"] != "korva_popup") continue;
    found = true;
    EXPECT_EQ(w["visible"], false);
    EXPECT_EQ(w["page"], "src/korva/popup/index.html");
  }
  EXPECT_TRUE(found) << windows.dump();

  // The feed starts 3 s after the start and streams three characters at a time.
  int id = 10;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (demo.events("korva://popup").size() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    demo.sim(id++, "clock");
  }
  std::vector<std::string> states;
  for (const std::string& raw : demo.raw_lines)
    if (raw.find(R"("event":"korva://popup",)") != std::string::npos) states.push_back(raw);
  ASSERT_GE(states.size(), 3u);
  EXPECT_EQ(states[0],
            R"({"event":"korva://popup","payload":{"job":1000000,"source_lang":"fr","target_lang":"en","text":"",)"
            R"("done":false,"error":null,"kind":"read","message_count":0,"contact":null},"target":"korva_popup"})");
  EXPECT_EQ(demo.events("korva://popup")[1]["payload"]["text"], "Hah");
  EXPECT_EQ(demo.events("korva://popup")[2]["payload"]["text"], "Haha n");

  // Shown at the monitor's centre a third of the way down (the stand-in
  // display has no cursor position).
  ASSERT_EQ(demo.events("korva://popup-shown").size(), 1u);
  // Held in a variable: a loop over a member of a temporary runs after the
  // temporary is destroyed.
  const json shown = demo.sim(id++, "windows");
  for (const json& w : shown["value"]) {
    if (w["label"] != "korva_popup") continue;
    EXPECT_EQ(w["visible"], true);
    EXPECT_EQ(w["x"], 936);
    EXPECT_EQ(w["y"], 374);
    EXPECT_EQ(w["width"], 452);
    EXPECT_EQ(w["height"], 140);
  }

  // The page announces itself: the last accepted state comes again,
  // unchanged. The feed never sends one state twice, so the copy shows as a
  // payload seen before.
  // The copy is sent from the application's loop, which may come to it after
  // the harness has answered a later line: wait (at most 20 s) for it.
  const std::size_t before = demo.lines.size();
  demo.post({{"emit", "korva://popup-ready"}, {"payload", nullptr}, {"window", "korva_popup"}});
  auto repeats = [&] {
    const auto all = demo.events("korva://popup");
    std::size_t count = 0;
    for (const json& e : demo.events("korva://popup", before)) {
      std::size_t seen = 0;
      for (const json& a : all) seen += a["payload"] == e["payload"];
      count += seen > 1;
    }
    return count;
  };
  const auto resend_deadline = std::chrono::steady_clock::now() + 20s;
  demo.sim(id++, "clock");
  while (repeats() == 0 && std::chrono::steady_clock::now() < resend_deadline) {
    std::this_thread::sleep_for(50ms);
    demo.sim(id++, "clock");
  }
  EXPECT_GE(repeats(), 1u);

  // Without the variable, no feed.
  plain.sim(1, "clock");
  EXPECT_TRUE(plain.events("korva://popup").empty());
  EXPECT_TRUE(demo.finish().success());
  EXPECT_TRUE(plain.finish().success());
}

}  // namespace
}  // namespace korva::popup
