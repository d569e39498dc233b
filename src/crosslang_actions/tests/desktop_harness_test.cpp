// The simulated desktop of the cross-language actions inside tools/korva-ipc:
// the focused field, the held keys and the clipboard's formats as control
// lines script and read them.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "live_harness.h"

namespace korva::crosslang_actions {
namespace {

namespace fs = std::filesystem;
using ipc::testing::LiveHarness;
using nlohmann::json;

// Each test gets its own temporary directory, named from the process id and the test's name, so
// concurrent runs of the binary don't share files. SetUp clears whatever an earlier run left
// before creating the data folder.
class DesktopHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("korva-desktop-ipc-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(DesktopHarness, TheFieldTheHeldKeysAndTheFormatsAreScriptedAndRead) {
  LiveHarness h(KORVA_IPC_HARNESS, dir_ / "data", dir_ / "config");
  // Each sim call takes a new number, a control name and optional arguments; with no arguments it
  // reports the current state.
  EXPECT_EQ(h.sim(1, "text_field")["value"], json::parse(R"({"field":null,"copies":0,"probes":0})"));
  // "all" selects the whole text, so the seven characters of "bonjour" give [0,7].
  EXPECT_EQ(h.sim(2, "text_field", json::parse(R"({"set":{"text":"bonjour","selection":"all"}})"))["value"]["field"],
            json::parse(R"({"text":"bonjour","selection":[0,7],"password":false,"terminal":false})"));
  // An impossible selection and a delay given as a string are both answered with ok false.
  EXPECT_EQ(h.sim(3, "text_field", json::parse(R"({"set":{"text":"x","selection":[2,1]}})"))["ok"], false);
  EXPECT_EQ(h.sim(4, "text_field", json::parse(R"({"probe":{"delay_ms":"soon"}})"))["ok"], false);

  // down and up add and remove codes, and the reply lists what is still held; a code of 256 is
  // refused.
  EXPECT_EQ(h.sim(5, "held_keys", json::parse(R"({"down":[162,164]})"))["value"], json::parse(R"({"held":[162,164]})"));
  EXPECT_EQ(h.sim(6, "held_keys", json::parse(R"({"up":[164]})"))["value"], json::parse(R"({"held":[162]})"));
  EXPECT_EQ(h.sim(7, "held_keys", json::parse(R"({"down":[256]})"))["ok"], false);

  EXPECT_EQ(h.sim(8, "clipboard", json::parse(R"({"set":{"text":"hé"}})"))["ok"], true);
  // Setting plain text yields these four formats, in this order and with these sizes.
  EXPECT_EQ(h.sim(9, "clipboard_formats")["value"], json::parse(R"([
    {"id":13,"name":"text/plain;charset=utf-8","size":6},
    {"id":16,"name":"CF_LOCALE","size":4},
    {"id":1,"name":"CF_TEXT","size":3},
    {"id":7,"name":"CF_OEMTEXT","size":3}])"));
  // Explicit formats replace the text ones. Raw bytes take their size from their count, size with
  // fill gives five bytes, and a name the simulation doesn't know is given its own id.
  // hold_open_ms keeps the clipboard held, so the next read fails.
  EXPECT_EQ(h.sim(10, "clipboard_formats", json::parse(R"({"set":[{"name":"CF_DIB","bytes":[1,2]},
                                                                   {"name":"Mine","size":5,"fill":7}],
                                                           "hold_open_ms":60000})"))["value"],
            json::parse(R"([{"id":8,"name":"CF_DIB","size":2},{"id":49152,"name":"Mine","size":5}])"));
  EXPECT_EQ(h.sim(11, "clipboard_formats")["error"], "Access is denied.") << "held open by another program";

  // Setting the foreground window echoes back the same record.
  json kitty = json::parse(R"({"title":"~","process":"kitty","pid":7,"elevated":false,"exe_path":"/usr/bin/kitty"})");
  EXPECT_EQ(h.sim(12, "foreground", {{"set", kitty}})["value"], kitty);
  // finish() ends the child, which must exit with success.
  EXPECT_TRUE(h.finish().success());
}

}  // namespace
}  // namespace korva::crosslang_actions
