/*
 * Tests the audio IPC commands end to end: SetUp builds a simulated recording setup and fills a
 * shared AudioContext with its manager, backend, consent store, output device list and a temporary
 * data directory. It then registers the commands in a registry installed on a shell App. Each test
 * calls commands by name through invoke_and_wait and compares the answer's ok flag and raw JSON
 * text. Most tests then check what landed in the fixture's settings or manager. One table test
 * drives read_permission_status directly against a standalone simulated consent store.
 */
#include "audio/audio_commands.h"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "invoke_wait.h"
#include "platform/sim/sim_microphone_consent.h"
#include "recording_fixture.h"

namespace korva::audio {
namespace {

using namespace std::chrono_literals;
using J = nlohmann::json;
using platform::ConsentScope;
using PA = PermissionAccess;

using ipc::testing::Answer;

class AudioCommands : public ::testing::Test {
 protected:
  // ctx_ copies f_'s shared pointers, so f_.create() must run first. The registry and the managed
  // context must both be on app_ before any call. The directory name carries the process id so
  // that concurrent test processes never share it.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / fmt::format("korva-audio-cmd-{}", ::getpid());
    std::filesystem::create_directories(dir_);
    f_.create();
    // Two output devices, the second with no name; the output-device test expects it listed as
    // "Unknown" at index "1".
    f_.output->set_devices({std::string("Speakers"), std::nullopt});
    ctx_->manager = f_.manager;
    ctx_->backend = f_.backend;
    ctx_->consent = consent_;
    ctx_->output = f_.output;
    // The data directory hook always succeeds with the temporary directory, which is where
    // check_custom_sounds looks for files.
    ctx_->data_dir = [d = dir_]() -> std::expected<std::filesystem::path, std::string> { return d; };
    auto reg = std::make_shared<ipc::Registry>();
    register_audio_commands(*reg);
    ipc::Registry::install(app_, reg);
    app_.manage<AudioContext>(ctx_);
  }
  // The app is shut down before its data directory is deleted.
  void TearDown() override {
    app_.shutdown();
    std::filesystem::remove_all(dir_);
  }

  // The body defaults to an empty JSON object; the Answer carries the ok flag and the JSON text of
  // the result or error.
  Answer call(const std::string& cmd, J body = J::object()) {
    return ipc::testing::invoke_and_wait(app_, cmd, std::move(body));
  }

  testing::RecordingFixture f_;
  std::filesystem::path dir_;
  // consent_ and ctx_ are created when the fixture is constructed, so SetUp only has to fill ctx_
  // in.
  std::shared_ptr<platform::sim::SimMicrophoneConsentStore> consent_ =
      std::make_shared<platform::sim::SimMicrophoneConsentStore>();
  std::shared_ptr<AudioContext> ctx_ = std::make_shared<AudioContext>();
  shell::App app_ = shell::App::create();
};

TEST_F(AudioCommands, MicrophoneListLeavesOutTheMonitor) {
  // The list holds the Default entry plus Mic A and Mic B, three in all; the monitor device is not
  // listed.
  auto a = call("get_available_microphones");
  ASSERT_TRUE(a.ok) << a.text;
  auto list = J::parse(a.text);
  ASSERT_EQ(list.size(), 3u);
  // Comparing the first 50 characters as text pins the Default entry's key order, which a parsed
  // comparison would not.
  EXPECT_EQ(a.text.substr(0, 50), R"([{"index":"default","name":"Default","is_default":)");
  EXPECT_EQ(list[1]["name"], "Mic A");
  EXPECT_EQ(list[1]["is_default"], false);
  EXPECT_EQ(list[2]["name"], "Mic B");
  EXPECT_FALSE(list[1]["index"].get<std::string>().empty());

  // The monitor still answers the channel query; "DEFAULT" asks for the default.
  EXPECT_EQ(call("get_microphone_channels", {{"deviceName", "Monitor M"}}), (Answer{true, "1"}));
  EXPECT_EQ(call("get_microphone_channels", {{"deviceName", "Mic B"}}), (Answer{true, "2"}));
  EXPECT_EQ(call("get_microphone_channels", {{"deviceName", "DEFAULT"}}), (Answer{true, "1"}));
  // An unknown device name answers one channel rather than failing.
  EXPECT_EQ(call("get_microphone_channels", {{"deviceName", "nobody"}}), (Answer{true, "1"}));

  // After the host fails to list devices, the error text is a JSON string with a fixed prefix.
  f_.host->fail_listing(platform::HostError{platform::HostErrorKind::Other, "no host"});
  auto failed = call("get_available_microphones");
  EXPECT_FALSE(failed.ok);
  EXPECT_TRUE(failed.text.starts_with("\"Failed to list audio devices: ")) << failed.text;
}

TEST_F(AudioCommands, OutputDevicesStartWithTheDefaultEntry) {
  // The Default entry comes first; the other indices are strings counted from 0 over the device
  // list.
  EXPECT_EQ(call("get_available_output_devices"),
            (Answer{true, R"([{"index":"default","name":"Default","is_default":true},)"
                          R"({"index":"0","name":"Speakers","is_default":false},)"
                          R"({"index":"1","name":"Unknown","is_default":false}])"}));
  f_.output->fail_listing("host down");
  EXPECT_EQ(call("get_available_output_devices"), (Answer{false, "\"Failed to list output devices: host down\""}));
}

// Each row sets the three consent scopes, where an empty optional means unset, and names the
// expected overall access.
TEST(PermissionStatus, TableOfConsentValues) {
  using O = std::optional<std::string>;
  struct Case {
    O machine, user, desktop;
    PA overall;
  } cases[] = {
      {{}, {}, {}, PA::Unknown},
      {"Deny", {}, "Allow", PA::Denied},
      {{}, "Deny", "Allow", PA::Allowed},
      {"Allow", "Deny", {}, PA::Denied},
      {"Allow", "Allow", "Allow", PA::Allowed},
      {"Allow", {}, {}, PA::Unknown},
      {"Allow", "Allow", {}, PA::Allowed},
      {"allow ", "Allow", {}, PA::Unknown},
      {"ALLOW", "Allowed", {}, PA::Unknown},
      {"ALLOW", "allow", std::string("deny\0", 5), PA::Denied},
  };
  for (const auto& c : cases) {
    platform::sim::SimMicrophoneConsentStore store;
    store.set(ConsentScope::Machine, c.machine);
    store.set(ConsentScope::User, c.user);
    store.set(ConsentScope::UserDesktopApps, c.desktop);
    auto s = read_permission_status(&store);
    // Unset scopes print as "-" so that a failing row can be identified.
    EXPECT_EQ(s.overall_access, c.overall) << c.machine.value_or("-") << "/" << c.user.value_or("-");
    EXPECT_TRUE(s.supported);
  }
}

TEST_F(AudioCommands, PermissionStatusKeepsItsKeyOrder) {
  consent_->set(ConsentScope::Machine, "Allow");
  consent_->set(ConsentScope::User, "Deny");
  consent_->set(ConsentScope::UserDesktopApps, "Allow");
  // Compared as raw text, so the key order matters. Machine maps to device_access, User to
  // app_access and the desktop scope to desktop_app_access. Overall is allowed here even though
  // app_access is denied.
  EXPECT_EQ(call("get_windows_microphone_permission_status"),
            (Answer{true, R"({"supported":true,"overall_access":"allowed","device_access":"allowed",)"
                          R"("app_access":"denied","desktop_app_access":"allowed"})"}));
}

// Only the exact lower-case "default" clears the setting to null. "Default" and the empty string
// are stored verbatim. A getter with nothing stored answers "default".
TEST_F(AudioCommands, NameSettersStoreNullOnlyForLowerCaseDefault) {
  struct Case {
    std::string set, get;
    std::string sent;
    std::optional<std::string> stored;
  } cases[] = {
      {"set_selected_output_device", "get_selected_output_device", "default", std::nullopt},
      {"set_selected_output_device", "get_selected_output_device", "Default", "Default"},
      {"set_clamshell_microphone", "get_clamshell_microphone", "", ""},
      {"set_clamshell_microphone", "get_clamshell_microphone", "default", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.set, {{"deviceName", c.sent}}), (Answer{true, "null"}));
    auto s = f_.settings->get();
    EXPECT_EQ(c.set == "set_clamshell_microphone" ? s.clamshell_microphone : s.selected_output_device, c.stored);
    // J(...).dump() gives the quoted JSON string that the getter is expected to return.
    EXPECT_EQ(call(c.get), (Answer{true, J(c.stored.value_or("default")).dump()}));
  }
  // The microphone was never set in this test, so it reads as "default".
  EXPECT_EQ(call("get_selected_microphone"), (Answer{true, "\"default\""}));
}

TEST_F(AudioCommands, MicrophoneSettersStoreWhatTheyShould) {
  EXPECT_EQ(call("set_selected_microphone", {{"deviceName", "Mic B"}}), (Answer{true, "null"}));
  EXPECT_EQ(f_.settings->get().selected_microphone, std::optional<std::string>("Mic B"));
  EXPECT_EQ(call("set_selected_microphone", {{"deviceName", "default"}}), (Answer{true, "null"}));
  EXPECT_FALSE(f_.settings->get().selected_microphone);

  EXPECT_EQ(call("set_selected_channel", {{"channel", 1}}), (Answer{true, "null"}));
  EXPECT_EQ(f_.settings->get().selected_channel, std::optional<std::uint16_t>(1));
  // An empty body clears the channel. 65536 does not fit the uint16 setting and is refused.
  EXPECT_EQ(call("set_selected_channel", J::object()), (Answer{true, "null"}));
  EXPECT_FALSE(f_.settings->get().selected_channel);
  EXPECT_FALSE(call("set_selected_channel", {{"channel", 65536}}).ok);

  EXPECT_EQ(call("change_airpods_mode_setting", {{"enabled", true}}), (Answer{true, "null"}));
  EXPECT_TRUE(f_.settings->get().airpods_mode);
  // The AirPods setting is applied to the manager as well as stored.
  EXPECT_TRUE(f_.manager->airpods_mode());

  EXPECT_EQ(call("update_microphone_mode", {{"alwaysOn", true}}), (Answer{true, "null"}));
  EXPECT_TRUE(f_.settings->get().always_on_microphone);
  // Turning always-on on opens the input stream at once.
  EXPECT_TRUE(f_.manager->stream_open());
  EXPECT_EQ(call("get_microphone_mode"), (Answer{true, "true"}));

  // During a take the AirPods and channel changes are refused and nothing is stored.
  ASSERT_TRUE(f_.manager->start_take("transcribe", 0));
  EXPECT_EQ(call("is_recording"), (Answer{true, "true"}));
  EXPECT_EQ(call("change_airpods_mode_setting", {{"enabled", false}}),
            (Answer{false, "\"Failed to update AirPods mode: Cannot change AirPods mode while recording\""}));
  EXPECT_TRUE(f_.settings->get().airpods_mode);
  EXPECT_EQ(call("set_selected_channel", {{"channel", 0}}),
            (Answer{false, "\"Failed to update channel selection: Cannot change the input channel while recording\""}));
  // Ending the take needs the manager's current cancel generation.
  f_.manager->finish_take("transcribe", f_.manager->cancel_generation());
  EXPECT_EQ(call("is_recording"), (Answer{true, "false"}));
}

// The setting is stored even though opening the stream fails, so the stored value and the
// manager's mode (still OnDemand) disagree afterwards.
TEST_F(AudioCommands, FailedAlwaysOnOpenStillStoresTheSetting) {
  f_.host->fail_build("a", platform::HostError{platform::HostErrorKind::DeviceBusy, "busy"});
  auto a = call("update_microphone_mode", {{"alwaysOn", true}});
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.text.starts_with("\"Failed to update microphone mode: ")) << a.text;
  EXPECT_TRUE(f_.settings->get().always_on_microphone);
  EXPECT_EQ(f_.manager->mode(), MicrophoneMode::OnDemand);
}

TEST_F(AudioCommands, CustomSoundsAndTestSound) {
  EXPECT_EQ(call("check_custom_sounds"), (Answer{true, R"({"start":false,"stop":false})"}));
  // Presence depends only on the file name in the data directory; a one-byte file counts.
  std::ofstream(dir_ / "custom_start.wav") << "x";
  EXPECT_EQ(call("check_custom_sounds"), (Answer{true, R"({"start":true,"stop":false})"}));

  // The test sound asks for the current theme's file of that kind and plays it
  // to its end; the feedback switch plays no part.
  std::vector<std::pair<settings::SoundTheme, bool>> asked;
  std::vector<std::filesystem::path> played;
  // The hook records each theme and stop-flag it is asked for, so the test can check that the
  // theme is read from settings.
  ctx_->sound_file_path = [&](settings::SoundTheme theme, bool stop) -> std::optional<std::filesystem::path> {
    asked.emplace_back(theme, stop);
    return dir_ / (stop ? "custom_stop.wav" : "custom_start.wav");
  };
  ctx_->play_sound_blocking = [&](const std::filesystem::path& p) { played.push_back(p); };
  f_.settings->value.sound_theme = settings::SoundTheme::Pop;
  f_.settings->value.audio_feedback = false;
  // soundType is matched case-sensitively against "start" and "stop". Other values still answer
  // null, but resolve and play nothing.
  for (const char* wrong : {"Start", "STOP", ""}) {
    EXPECT_EQ(call("play_test_sound", {{"soundType", wrong}}), (Answer{true, "null"})) << wrong;
  }
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(played.empty());
  EXPECT_EQ(call("play_test_sound", {{"soundType", "stop"}}), (Answer{true, "null"}));
  EXPECT_EQ(call("play_test_sound", {{"soundType", "start"}}), (Answer{true, "null"}));
  EXPECT_EQ(asked, (std::vector<std::pair<settings::SoundTheme, bool>>{{settings::SoundTheme::Pop, true},
                                                                       {settings::SoundTheme::Pop, false}}));
  EXPECT_EQ(played, (std::vector<std::filesystem::path>{dir_ / "custom_stop.wav", dir_ / "custom_start.wav"}));

  // A path that cannot be resolved plays nothing.
  ctx_->sound_file_path = [](settings::SoundTheme, bool) -> std::optional<std::filesystem::path> { return std::nullopt; };
  // The play hook is left in place, so the count staying at 2 shows the unresolved path was never
  // played.
  EXPECT_EQ(call("play_test_sound", {{"soundType", "start"}}), (Answer{true, "null"}));
  EXPECT_EQ(played.size(), 2u);
}

}  // namespace
}  // namespace korva::audio
