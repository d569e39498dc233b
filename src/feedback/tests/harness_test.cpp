// Notices and the overlay's window through tools/korva-ipc: a model that fails
// to load (the stand-in speech library refuses it from its own metadata)
// raises a model notice, which the commands list and dismiss, and the
// stand-in display and windows answer their control lines.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "live_harness.h"
#include "testing/standin_models.h"

namespace korva::feedback {
namespace {

namespace fs = std::filesystem;
using ipc::testing::LiveHarness;
using nlohmann::json;
using ordered = nlohmann::ordered_json;

// Each test gets its own temporary tree with a data/models folder, where model files are written
// before the harness starts.
class NoticeHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("korva-feedback-ipc-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Leftovers from an earlier run with the same test name are removed before the models folder
    // is made.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data" / "models");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void write_broken_model(const std::string& id) {
    auto model = transcribe_testing::script_model("hello", "en");
    // The added fault makes this model's load fail; otherwise it is the same scripted model as the
    // good one.
    transcribe_testing::add_fault(model, {.op = "load", .kind = "status", .status = 8});
    transcribe_testing::write_model(dir_ / "data" / "models" / (id + ".gguf"), model);
  }
  // The raw output lines from `from` on that are events named `event`, parsed
  // with their members in the order written.
  static std::vector<ordered> raw_events(const LiveHarness& h, std::string_view event, std::size_t from) {
    std::vector<ordered> out;
    for (std::size_t i = from; i < h.raw_lines.size(); ++i) {
      // Parsing without exceptions turns a non-JSON line into a discarded value, which is_object
      // rejects.
      ordered line = ordered::parse(h.raw_lines[i], nullptr, false);
      if (line.is_object() && line.value("event", "") == event) out.push_back(std::move(line));
    }
    return out;
  }
  static std::vector<std::string> keys(const ordered& object) {
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items()) out.push_back(k);
    return out;
  }

  fs::path dir_;
};

// Two faulty models and one good one let the test see the single model notice raised, replaced and
// cleared.
TEST_F(NoticeHarness, FailingModelLoadRaisesOneModelNoticePerSource) {
  write_broken_model("broken");
  write_broken_model("cracked");
  transcribe_testing::write_model(dir_ / "data" / "models" / "good.gguf",
                                  transcribe_testing::script_model("hello", "en"));
  // The harness runs the korva-ipc binary with its data and config folders inside the test tree.
  LiveHarness h(KORVA_IPC_BIN, dir_ / "data", dir_ / "config");

  json failed = h.call(1, "set_active_model", {{"modelId", "broken"}});
  ASSERT_EQ(failed["ok"], false) << failed << h.err();
  auto changed = raw_events(h, "notices-changed", 0);
  // Exactly one notices-changed event follows the failed load.
  ASSERT_EQ(changed.size(), 1u) << h.err();
  const ordered& payload = changed[0]["payload"];
  // ordered_json keeps members as written, so keys() checks the wire order and not only the set of
  // names.
  EXPECT_EQ(keys(payload), (std::vector<std::string>{"notices", "raised"}));
  ASSERT_EQ(payload["notices"].size(), 1u);
  const ordered& notice = payload["notices"][0];
  EXPECT_EQ(keys(notice), (std::vector<std::string>{"code", "level", "source", "detail"}));
  EXPECT_EQ(notice["code"], "ModelLoadFailed");
  EXPECT_EQ(notice["level"], "error");
  EXPECT_EQ(notice["source"], "model");
  std::string detail = notice["detail"];
  EXPECT_EQ(detail.rfind("Stand-in script: ", 0), 0u) << "the model's name, then the error: " << detail;
  // The raised member is the same notice that the list now holds.
  EXPECT_EQ(payload["raised"], notice);
  EXPECT_TRUE(changed[0]["target"].is_null());

  // "model-state-changed" keeps its own member order.
  auto states = raw_events(h, "model-state-changed", 0);
  // Two model-state-changed events are expected, and the second one reports the failure.
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(keys(states[1]["payload"]), (std::vector<std::string>{"event_type", "model_id", "model_name", "error"}));
  EXPECT_EQ(states[1]["payload"]["event_type"], "loading_failed");

  json list = h.call(2, "get_active_notices");
  ASSERT_EQ(list["ok"], true);
  // Comparing against the raw line checks that the list has both the same content and the same
  // member order as the event's.
  EXPECT_EQ(h.raw_lines.back(), R"({"id":2,"ok":true,"value":)" + payload["notices"].dump() + "}")
      << "the same list, written in the same order";

  std::size_t before = h.lines.size();
  // Dismissing a code that the model source does not hold still answers ok with a null value.
  EXPECT_EQ(h.call(3, "dismiss_notice", {{"source", "model"}, {"code", "NoModelSelected"}}),
            (json{{"id", 3}, {"ok", true}, {"value", nullptr}}));
  // h.lines grows by exactly one, so this dismissal emits no notices-changed event.
  EXPECT_EQ(h.lines.size(), before + 1) << "nothing but the answer";

  // A second failure replaces the model notice.
  ASSERT_EQ(h.call(4, "set_active_model", {{"modelId", "cracked"}})["ok"], false);
  json after = h.call(5, "get_active_notices");
  ASSERT_EQ(after["value"].size(), 1u) << after;
  EXPECT_EQ(after["value"][0]["source"], "model");
  EXPECT_NE(after["value"][0]["detail"].get<std::string>().find("cracked.gguf"), std::string::npos)
      << "the newer failure replaced the older";

  // A model that loads clears the model's load failure.
  std::size_t mark = h.raw_lines.size();
  ASSERT_EQ(h.call(6, "set_active_model", {{"modelId", "good"}})["ok"], true) << h.err();
  auto cleared = raw_events(h, "notices-changed", mark);
  ASSERT_EQ(cleared.size(), 1u);
  // Clearing announces an empty list with a null raised member.
  EXPECT_EQ(cleared[0]["payload"].dump(), R"({"notices":[],"raised":null})");
  EXPECT_EQ(h.call(7, "get_active_notices")["value"], json::array());
  EXPECT_TRUE(h.finish().success()) << h.err();
}

TEST_F(NoticeHarness, OverlayWindowAndDisplayControlLines) {
  LiveHarness h(KORVA_IPC_BIN, dir_ / "data", dir_ / "config");
  json windows = h.sim(1, "windows");
  ASSERT_EQ(windows["ok"], true) << windows;
  ASSERT_EQ(windows["value"].size(), 3u) << windows;  // by label: the popup, the main window, then the overlay
  const json& w = windows["value"][2];
  EXPECT_EQ(w["label"], "recording_overlay");
  EXPECT_EQ(w["page"], "src/overlay/index.html");
  EXPECT_EQ(w["title"], "Recording");
  EXPECT_EQ(w["visible"], false);
  EXPECT_TRUE(w["x"].is_null());
  EXPECT_EQ(w["width"], 266);
  EXPECT_EQ(w["height"], 50);
  EXPECT_EQ(w["flags"], json::parse(R"({"resizable":false,"minimizable":false,"maximizable":false,"closable":false,
      "decorations":false,"shadow":false,"transparent":true,"always_on_top":true,"focused":false,"focusable":false,
      "skip_taskbar":true})"));

  // Two monitors, the left one at negative x, with the second one, at scale 1.25, made primary.
  json monitors = h.sim(2, "monitors",
                        {{"set", json::parse(R"([{"name":"L","x":-1920,"y":0,"width":1920,"height":1080,"scale":1},
                                                 {"name":"R","x":0,"y":0,"width":2560,"height":1440,"scale":1.25}])")},
                         {"primary", 1}});
  EXPECT_EQ(monitors["value"]["primary"], 1);
  EXPECT_EQ(monitors["value"]["monitors"][1]["scale"], 1.25);
  EXPECT_EQ(h.sim(3, "cursor", {{"set", {{"x", -5}, {"y", 7}}}})["value"], (json{{"x", -5}, {"y", 7}}));
  EXPECT_EQ(h.sim(4, "text_scale", {{"set", 150}})["value"], 150);
  EXPECT_EQ(h.sim(5, "text_scale", {{"set", nullptr}})["value"], nullptr);
  // The cursor keeps the value it was set to, even after the text scale changes.
  EXPECT_EQ(h.sim(6, "cursor")["value"], (json{{"x", -5}, {"y", 7}}));
  // An empty monitor list is refused with ok false.
  EXPECT_EQ(h.sim(7, "monitors", {{"set", json::array()}, {"primary", 0}})["ok"], false);
  EXPECT_TRUE(h.finish().success()) << h.err();
}

}  // namespace
}  // namespace korva::feedback
