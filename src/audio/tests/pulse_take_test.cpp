// Takes on a real sound server: tools/korva-ipc with --platform linux on the
// Xvfb display :99 and the PulseAudio daemon that scripts/ci-services starts.
// The test makes a microphone of its own (a remap source of the sine sink's
// monitor) and unplugs it by unloading its module, as a USB microphone goes
// away; Ctrl+Space comes from xdotool. Without the display or the daemon the
// tests skip, in CI they fail.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "live_harness.h"
#include "platform/tests/pulse_test_support.h"
#include "platform/tests/x11_test_support.h"
#include "testing/standin_models.h"

namespace korva::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ipc::testing::LiveHarness;
using nlohmann::json;
using platform::linux_host::testing::command_output;
using platform::linux_host::testing::DefaultSourceSwitch;
using platform::linux_host::testing::OwnMicrophone;
using platform::linux_impl::x11::testing::DisplayLock;
using platform::linux_impl::x11::testing::on_display;

// The harness has a configuration folder of its own, where the sound server's
// client would look for its address and cookie: it is handed this process's.
std::map<std::string, std::string> harness_env() {
  std::map<std::string, std::string> env{{"DISPLAY", ":99"}};
  const std::string info = command_output("pactl info");
  const std::string key = "Server String: ";
  if (auto at = info.find(key); at != std::string::npos) {
    const auto end = info.find('\n', at);
    env["PULSE_SERVER"] = info.substr(at + key.size(), end == std::string::npos ? end : end - at - key.size());
  }
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  const fs::path cookie = (config ? fs::path(config) : fs::path(home ? home : "/") / ".config") / "pulse" / "cookie";
  if (fs::exists(cookie)) env["PULSE_COOKIE"] = cookie.string();
  return env;
}

// The names of the sources that the harness's record streams capture now
// (other tests may record at the same time).
std::vector<std::string> korva_capture_sources(const LiveHarness& h) {
  json sources = json::parse(command_output("pactl -f json list short sources"), nullptr, false);
  json outputs = json::parse(command_output("pactl -f json list source-outputs"), nullptr, false);
  std::vector<std::string> out;
  if (!sources.is_array() || !outputs.is_array()) return out;
  for (const json& o : outputs) {
    const json& props = o.value("properties", json::object());
    if (props.value("media.name", "") != "korva capture" ||
        props.value("application.process.id", "") != std::to_string(h.pid()))
      continue;
    for (const json& s : sources) {
      if (s.value("index", -1) == o.value("source", -2)) out.push_back(s.value("name", ""));
    }
  }
  return out;
}

class PulseTakes : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVA_REQUIRE_X11_DISPLAY();
    platform::linux_host::PulseAudioHost host;
    if (auto why = platform::linux_host::testing::pulse_unavailable(host)) {
      if (platform::linux_host::testing::in_ci()) FAIL() << *why;
      GTEST_SKIP() << *why;
    }
    if (command_output("pactl list short sources").find("\tkorva_mic\t") == std::string::npos) {
      if (platform::linux_host::testing::in_ci()) FAIL() << "no PulseAudio source korva_mic (CI=true scripts/ci-services)";
      GTEST_SKIP() << "no PulseAudio source korva_mic (CI=true scripts/ci-services adds it)";
    }
    lock_.emplace();
    dir_ = fs::temp_directory_path() / ("korva-audio-pulse-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data" / "models");
    auto model = transcribe_testing::script_model("hello there", "en");
    model.set("standin.caps.streaming", gguf_write::Value::boolean(false));
    transcribe_testing::write_model(dir_ / "data" / "models" / "mine.gguf", model);
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  void store(json settings) {
    settings["selected_model"] = "mine";
    settings["onboarding_completed"] = true;
    std::ofstream(dir_ / "data" / "settings_store.json") << json{{"settings", settings}};
  }
  std::unique_ptr<LiveHarness> start() {
    auto h = std::make_unique<LiveHarness>(KORVA_IPC_HARNESS, dir_ / "data", dir_ / "config", harness_env(),
                                           std::vector<std::string>{"--platform", "linux"});
    EXPECT_EQ(h->call(id(), "initialize_shortcuts")["ok"], true) << h->err();
    EXPECT_EQ(h->call(id(), "initialize_input_simulator")["ok"], true) << h->err();
    std::this_thread::sleep_for(300ms);  // the back-end's grabs go in on its own thread
    return h;
  }
  int id() { return next_id_++; }

  void tap() {
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(on_display({"xdotool", "key", "ctrl+space"}), 0);
  }
  // Waits (20 s at most) until `done` holds, reading what the harness says.
  template <class Pred>
  bool await(LiveHarness& h, Pred done) {
    for (int i = 0; i < 400; ++i) {
      if (done()) return true;
      (void)h.call(id(), "is_recording");
      std::this_thread::sleep_for(50ms);
    }
    return done();
  }
  std::size_t count(LiveHarness& h, std::string_view event, std::string_view phase) {
    std::size_t n = 0;
    for (const json& e : h.events(event)) {
      if (phase.empty() || e["payload"]["phase"] == phase) ++n;
    }
    return n;
  }
  // Starts take `n` and gives the sources its stream captures once it runs.
  std::vector<std::string> start_take(LiveHarness& h, std::size_t n) {
    tap();
    EXPECT_TRUE(await(h, [&] { return count(h, "recording-state-event", "started") >= n; })) << h.err();
    std::vector<std::string> sources;
    await(h, [&] {
      sources = korva_capture_sources(h);
      return !sources.empty();
    });
    return sources;
  }
  void stop_take(LiveHarness& h, std::size_t n) {
    tap();
    EXPECT_TRUE(await(h, [&] { return count(h, "recording-state-event", "stopped") >= n; })) << h.err();
    EXPECT_TRUE(await(h, [&] { return count(h, "transcription-complete-event", "") >= n; })) << h.err();
  }
  // The notices raised so far that say the take records from the default
  // microphone in place of `name`.
  std::size_t notices_naming(LiveHarness& h, const std::string& name) {
    std::size_t n = 0;
    for (const json& e : h.events("notices-changed")) {
      const json& raised = e["payload"]["raised"];
      if (raised.is_object() && raised["code"] == "MicrophoneFallback" && raised["detail"].is_string() &&
          raised["detail"].get<std::string>().find(name) != std::string::npos)
        ++n;
    }
    return n;
  }

  std::optional<DisplayLock> lock_;
  fs::path dir_;
  int next_id_ = 1;
};

TEST_F(PulseTakes, AnUnpluggedMicrophoneIsStoodInForByAMicrophoneKeptAsChosenAndUsedAgainOnceBack) {
  OwnMicrophone mic(fmt::format("korva_test_mic_{}", ::getpid()));
  ASSERT_TRUE(mic.plugged()) << "pactl could not load the remap source";
  // The stream stays open between takes, so a stand-in stream must itself
  // give way to the microphone coming back.
  store({{"selected_microphone", mic.name()}, {"lazy_stream_close", true}, {"audio_feedback", false}});
  auto h = start();

  // The first take records the chosen microphone, which is unplugged while
  // the take runs: the take ends with what was recorded before.
  EXPECT_EQ(start_take(*h, 1), std::vector<std::string>{mic.name()}) << h->err();
  mic.unplug();
  EXPECT_TRUE(h->err_shows("recorder failed: ")) << h->err();
  EXPECT_TRUE(korva_capture_sources(*h).empty());
  stop_take(*h, 1);
  EXPECT_TRUE(h->err_shows("Recording cut short by a microphone failure")) << h->err();

  // The next take records a microphone, not the default source (the sine
  // sink's monitor), and says which one is missing; the choice stays.
  std::vector<std::string> stand_in = start_take(*h, 2);
  ASSERT_EQ(stand_in.size(), 1u) << h->err();
  EXPECT_EQ(stand_in[0], "korva_mic");
  EXPECT_EQ(notices_naming(*h, mic.name()), 1u) << h->err();
  stop_take(*h, 2);
  EXPECT_EQ(h->call(id(), "get_app_settings")["value"]["selected_microphone"], mic.name());
  EXPECT_EQ(h->call(id(), "get_selected_microphone")["value"], mic.name());

  // Plugged in again, it records the next take.
  mic.plug();
  ASSERT_TRUE(mic.plugged());
  EXPECT_EQ(start_take(*h, 3), std::vector<std::string>{mic.name()}) << h->err();
  stop_take(*h, 3);
  EXPECT_EQ(notices_naming(*h, mic.name()), 1u);
  EXPECT_TRUE(h->finish().success());

  std::ifstream in(dir_ / "data" / "settings_store.json");
  EXPECT_EQ(json::parse(in, nullptr, false)["settings"]["selected_microphone"], mic.name());
}

TEST_F(PulseTakes, AStreamKeptOpenOnTheDefaultMicrophoneFollowsANewDefaultButNotAMonitor) {
  const std::string pid = std::to_string(::getpid());
  OwnMicrophone a("korva_test_default_a_" + pid);
  OwnMicrophone b("korva_test_default_b_" + pid);
  ASSERT_TRUE(a.plugged() && b.plugged()) << "pactl could not load the remap sources";
  DefaultSourceSwitch default_source;
  ASSERT_TRUE(default_source.set(a.name()));
  // Always on: the stream stays open between takes and is never closed for
  // being idle.
  store({{"always_on_microphone", true}, {"audio_feedback", false}});
  auto h = start();

  EXPECT_EQ(start_take(*h, 1), std::vector<std::string>{a.name()}) << h->err();
  stop_take(*h, 1);
  EXPECT_EQ(korva_capture_sources(*h), std::vector<std::string>{a.name()});

  // Another microphone becomes the default: the stream on A gives way at
  // once, and the next take records B.
  ASSERT_TRUE(default_source.set(b.name()));
  EXPECT_TRUE(await(*h, [&] { return korva_capture_sources(*h).empty(); })) << h->err();
  EXPECT_EQ(start_take(*h, 2), std::vector<std::string>{b.name()}) << h->err();
  stop_take(*h, 2);

  // A monitor of an output becomes the default: B goes on recording.
  ASSERT_TRUE(default_source.set(platform::linux_host::testing::kSineSource));
  EXPECT_EQ(start_take(*h, 3), std::vector<std::string>{b.name()}) << h->err();
  stop_take(*h, 3);
  EXPECT_EQ(korva_capture_sources(*h), std::vector<std::string>{b.name()});
  EXPECT_TRUE(h->finish().success());
}

}  // namespace
}  // namespace korva::audio
