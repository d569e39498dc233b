// The voice commands and a refused speak take through tools/korva-ipc on a
// fresh data folder: the overview the settings page reads, the keys kept
// protected and out of every log and answer, the stored "voice" value, and a
// damaged one kept aside.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "live_harness.h"

namespace korva::online {
namespace {

namespace fs = std::filesystem;
using ipc::testing::LiveHarness;
using nlohmann::json;
using namespace std::chrono_literals;

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string, which
// json::parse in stored_voice would then reject by throwing.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Builds one simulated key event for the "keys" sim: a virtual-key code and whether the key goes
// down or up.
json key(int vk, bool down) { return json{{"vk", vk}, {"down", down}}; }
constexpr int kCtrlL = 0xA2, kAltL = 0xA4, kV = 0x56;

// Each test gets its own folder, and only start() launches the harness process. A test can
// therefore write a korva.json into data() first for the process to find.
class VoiceHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id plus the test name keeps parallel runs and separate tests apart. remove_all
    // then clears whatever an earlier run with the same id and name left behind.
    dir_ = fs::temp_directory_path() / ("korva-voice-ipc-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(data());
  }
  void TearDown() override {
    // The harness is destroyed before its folder is removed. The error_code overload keeps a
    // failed removal from throwing out of TearDown.
    h_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path data() const { return dir_ / "data"; }
  void start() { h_ = std::make_unique<LiveHarness>(KORVA_IPC_HARNESS, data(), dir_ / "config"); }
  // Request ids start at 1 and rise by one per call. The sim calls below also take next_id_++, so
  // sim and command requests never share an id.
  json call(const std::string& cmd, const json& args = json::object()) { return h_->call(next_id_++, cmd, args); }
  // Fetches the voice overview and records a non-fatal failure when ok is not true. It returns
  // only the "transcription" part.
  json transcription() {
    json answer = call("korva_get_voice");
    EXPECT_EQ(answer["ok"], true) << answer;
    return answer["value"]["transcription"];
  }
  // Reads "voice" from korva.json on disk; the tests call it only after finish().
  json stored_voice() { return json::parse(read_file(data() / "korva.json"))["voice"]; }

  fs::path dir_;
  std::unique_ptr<LiveHarness> h_;
  int next_id_ = 1;
};

TEST_F(VoiceHarness, AKeyIsSavedTrimmedAndProtectedAndNeverShown) {
  start();
  json t = transcription();
  EXPECT_EQ(t["online"]["provider"], "openai");
  EXPECT_EQ(t["uses"], "none");
  EXPECT_EQ(t["online_problem"], "missing_api_key");

  // The count is taken first, so the save must add exactly one memory-changed event to whatever
  // start() already sent.
  std::size_t events = h_->events("korva://memory-changed").size();
  EXPECT_EQ(call("korva_set_transcription_key", {{"provider", "groq"}, {"key", "  gsk  "}})["ok"], true);
  EXPECT_EQ(h_->events("korva://memory-changed").size(), events + 1);
  EXPECT_TRUE(h_->err_shows("INFO korva_app_lib::korva::voice::commands: korva voice: Groq key saved\n")) << h_->err();
  t = transcription();
  // With no online choice saved, the provider follows the saved Groq key. Model and base_url stay
  // null, so default_model shows the Groq default.
  EXPECT_EQ(t["online"], (json{{"provider", "groq"}, {"model", nullptr}, {"base_url", nullptr}}));
  EXPECT_EQ(t["default_model"], "whisper-large-v3-turbo");
  EXPECT_EQ(t["mode"], "auto");
  EXPECT_FALSE(t["local_ready"]);
  EXPECT_EQ(t["uses"], "online");
  EXPECT_EQ(t["online_problem"], nullptr);
  EXPECT_EQ(t["keys"], (json{{"openai", false}, {"groq", true}, {"custom", false}}));
  // The settings page reads the key back as saved: trimmed.
  EXPECT_EQ(call("get_app_settings")["value"]["post_process_api_keys"]["groq"], "gsk");
  // The get_app_settings answer is the newest raw line at this point. It is the one line allowed
  // to hold the key in clear, and the scan below skips it.
  std::size_t settings_answer = h_->raw_lines.size() - 1;

  // Three spaces trim to nothing, which removes the key rather than saving an empty one.
  EXPECT_EQ(call("korva_set_transcription_key", {{"provider", "groq"}, {"key", "   "}})["ok"], true);
  EXPECT_TRUE(h_->err_shows("korva voice: Groq key removed\n")) << h_->err();
  EXPECT_EQ(transcription()["keys"]["groq"], false);
  EXPECT_EQ(call("get_app_settings")["value"]["post_process_api_keys"]["groq"], "")
      << "the post-processing provider groq loses its key too";
  // The key is saved again so the store holds one at finish and its protected form can be checked
  // on disk.
  EXPECT_EQ(call("korva_set_transcription_key", {{"provider", "groq"}, {"key", "  gsk  "}})["ok"], true);
  EXPECT_TRUE(h_->finish().success());

  // After finish(), the key text is searched for in the whole error log and in every raw line
  // except the settings answer.
  EXPECT_EQ(h_->err().find("gsk"), std::string::npos) << "no log line holds the key";
  for (std::size_t i = 0; i < h_->raw_lines.size(); ++i) {
    if (i != settings_answer) {
      EXPECT_EQ(h_->raw_lines[i].find("gsk"), std::string::npos) << h_->raw_lines[i];
    }
  }
  std::string store = read_file(data() / "settings_store.json");
  EXPECT_EQ(store.find("gsk"), std::string::npos);
  std::string groq = json::parse(store)["settings"]["post_process_api_keys"]["groq"];
  EXPECT_TRUE(groq.starts_with("korva-protected:v1:")) << groq;
}

// A custom choice with a blank model and an empty base_url is accepted but stored with both as
// null. The missing server then surfaces as missing_endpoint.
TEST_F(VoiceHarness, AChoiceIsStoredCleanedAndItsProblemShown) {
  start();
  EXPECT_EQ(call("korva_set_online_transcription",
                 {{"choice", {{"provider", "custom"}, {"model", "  "}, {"base_url", ""}}}})["ok"],
            true);
  EXPECT_EQ(transcription()["online_problem"], "missing_endpoint");
  // Unknown variants are refused with an error naming the argument, the command and the accepted
  // values. The stored value checked at the end shows neither azure nor sometimes.
  EXPECT_EQ(call("korva_set_online_transcription", {{"choice", {{"provider", "azure"}}}})["error"],
            "invalid args `choice` for command `korva_set_online_transcription`: unknown variant `azure`, expected "
            "one of `openai`, `groq`, `custom`");
  EXPECT_EQ(call("korva_set_transcription_mode", {{"mode", "sometimes"}})["error"],
            "invalid args `mode` for command `korva_set_transcription_mode`: unknown variant `sometimes`, expected "
            "one of `local`, `online`, `auto`");
  // fr_CA is kept only as its language, fr, both as the effective language and in the stored
  // value.
  EXPECT_EQ(call("korva_set_spoken_language", {{"language", "fr_CA"}})["ok"], true);
  EXPECT_EQ(call("korva_get_voice")["value"]["effective_spoken_language"], "fr");
  EXPECT_TRUE(h_->finish().success());
  EXPECT_EQ(stored_voice(), json::parse(R"({"spoken_language":"fr","transcription":null,)"
                                        R"("online":{"provider":"custom","model":null,"base_url":null}})"));
}

// korva.json is seeded with transcription online and no key is ever saved, so nothing can
// transcribe. The Ctrl+Alt+V take must therefore be refused before anything records.
TEST_F(VoiceHarness, ASpeakTakeThatNothingCanTranscribeIsRefusedAndRecordsNothing) {
  std::ofstream(data() / "korva.json") << R"({"voice":{"transcription":"online"}})";
  start();
  ASSERT_EQ(call("initialize_shortcuts")["ok"], true);
  json keys = h_->sim(next_id_++, "keys",
                      {{"events", {key(kCtrlL, true), key(kAltL, true), key(kV, true), key(kV, false),
                                   key(kAltL, false), key(kCtrlL, false)}}});
  // The V down and up are swallowed as the shortcut; the modifiers pass through.
  ASSERT_EQ(keys["value"], json::parse(R"(["passed","passed","swallowed","swallowed","passed","passed"])")) << keys;
  EXPECT_TRUE(h_->err_shows("INFO korva_app_lib::korva::voice: korva speak: refused, nothing can transcribe "
                            "(missing_api_key)\n"))
      << h_->err();
  // The pause gives a recording that started anyway time to show in the microphone sim, which must
  // report no streams and no builds.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(h_->sim(next_id_++, "microphone")["value"], (json{{"running_streams", 0}, {"builds", 0}}));
  EXPECT_TRUE(h_->finish().success());
  EXPECT_EQ(h_->events("recording-state-event").size(), 0u);
  EXPECT_EQ(h_->events("show-overlay").size(), 0u);
  EXPECT_EQ(h_->err().find("take starts"), std::string::npos);
}

// The damaged value has "online" without "provider", which makes the whole voice value unreadable.
// Its valid spoken_language de is dropped, and the effective language falls back to the memory's
// user_language, it.
TEST_F(VoiceHarness, ADamagedVoiceValueSurvivesInTheCopyAside) {
  const std::string damaged = R"({"online":{"model":"mine","base_url":"http://x"},"spoken_language":"de"})";
  std::ofstream(data() / "korva.json") << R"({"data":{"user_language":"it"},"voice":)" << damaged << "}";
  start();
  json voice = call("korva_get_voice")["value"];
  EXPECT_EQ(voice["spoken_language"], nullptr) << "the whole value reads as the defaults";
  EXPECT_EQ(voice["effective_spoken_language"], "it");
  // Setting a mode writes a fresh voice value; the damaged one must already be in its copy aside.
  EXPECT_EQ(call("korva_set_transcription_mode", {{"mode", "local"}})["ok"], true);
  EXPECT_TRUE(h_->finish().success());

  std::vector<fs::path> copies;
  // Exactly one file may start with korva.json.voice-corrupt-, and it must hold the damaged value
  // unchanged.
  for (const auto& e : fs::directory_iterator(data()))
    if (e.path().filename().string().starts_with("korva.json.voice-corrupt-")) copies.push_back(e.path());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(json::parse(read_file(copies[0])), json::parse(damaged));
  EXPECT_EQ(stored_voice(), json::parse(R"({"spoken_language":null,"transcription":"local","online":null})"));
  EXPECT_TRUE(h_->err_shows("korva voice: the stored voice settings cannot be read; kept a copy in"));
}

}  // namespace
}  // namespace korva::online
