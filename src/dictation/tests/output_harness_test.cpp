// The key simulation and the text output's stand-ins inside tools/korva-ipc:
// `initialize_input_simulator` as the page calls it, and the control lines
// that read and set the clipboard and the foreground window.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "live_harness.h"

namespace korva::dictation {
namespace {

namespace fs = std::filesystem;
using ipc::testing::LiveHarness;
using nlohmann::json;

// Each test gets a folder of its own, named by the process id and the test's name, with a data
// subfolder made ready. The config path is passed to the harness without being created here.
class OutputHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("korva-output-ipc-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(OutputHarness, TheInputSimulatorIsRegisteredOnceAndASecondCallOnlyLogs) {
  LiveHarness h(KORVA_IPC_HARNESS, dir_ / "data", dir_ / "config");
  // Both calls answer ok with a null value, so a repeated call is not an error.
  EXPECT_EQ(h.call(1, "initialize_input_simulator"), json::parse(R"({"id":1,"ok":true,"value":null})"));
  EXPECT_EQ(h.call(2, "initialize_input_simulator"), json::parse(R"({"id":2,"ok":true,"value":null})"));
  // The second call only logs at debug level, and the info line for the first setup appears
  // exactly once.
  EXPECT_TRUE(h.err_shows("DEBUG korva_app_lib::commands: Input simulator (key injection) already initialized"));
  EXPECT_EQ(h.err_count("INFO korva_app_lib::commands: Input simulator (key injection) initialized"), 1u) << h.err();
  // Nothing has been typed or pasted.
  EXPECT_EQ(h.sim(3, "injected")["value"], json::array());
  // finish ends the harness, and success means it exited cleanly.
  EXPECT_TRUE(h.finish().success());
}

TEST_F(OutputHarness, TheClipboardAndTheForegroundWindowAreScriptedAndRead) {
  LiveHarness h(KORVA_IPC_HARNESS, dir_ / "data", dir_ / "config");
  // At the start the clipboard holds no text and no picture, and its change count is 0.
  EXPECT_EQ(h.sim(1, "clipboard")["value"],
            json::parse(R"({"text":null,"image":false,"change_count":0,"owned":false})"));
  EXPECT_EQ(h.sim(2, "clipboard", {{"set", {{"text", "hello"}}}})["value"],
            json::parse(R"({"text":"hello","image":false,"change_count":1,"owned":false})"));
  // A picture replaces the text, so text reads null, and each set raises the change count by one.
  EXPECT_EQ(h.sim(3, "clipboard", {{"set", {{"image", {{"width", 1}, {"height", 1}, {"rgba", {1, 2, 3, 4}}}}}}})["value"],
            json::parse(R"({"text":null,"image":true,"change_count":2,"owned":false})"));
  // Clearing the clipboard with a null set also counts as a change.
  EXPECT_EQ(h.sim(4, "clipboard", {{"set", nullptr}})["value"]["change_count"], 3);
  // A 2 by 1 picture given a single byte is refused, while the 1 by 1 picture with four bytes
  // above was accepted.
  EXPECT_EQ(h.sim(5, "clipboard", {{"set", {{"image", {{"width", 2}, {"height", 1}, {"rgba", {1}}}}}}})["ok"], false);

  // No foreground window is set at the start, so it reads null.
  EXPECT_EQ(h.sim(6, "foreground")["value"], nullptr);
  json admin = {{"title", "Administrator: cmd"}, {"process", "cmd.exe"}, {"pid", 4242}, {"elevated", true}};
  // The window that was set is echoed back unchanged.
  EXPECT_EQ(h.sim(7, "foreground", {{"set", admin}})["value"], admin);
  // A window given without a pid is refused.
  EXPECT_EQ(h.sim(8, "foreground", {{"set", {{"title", "x"}}}})["ok"], false) << "a pid is needed";
  // A null set clears the foreground window again.
  EXPECT_EQ(h.sim(9, "foreground", {{"set", nullptr}})["value"], nullptr);
  EXPECT_TRUE(h.finish().success());
}

}  // namespace
}  // namespace korva::dictation
