// Dictation on a real X11 desktop: tools/korva-ipc with --platform linux on the
// Xvfb display :99 that scripts/ci-services starts, the sphinx stand-in model
// with a phrase list, and the microphone "korva_mic", which hears what is
// played into the sink "korva_voice". Shortcut taps come from xdotool as a
// person's keys would, the text goes into a GTK entry that has the focus, and
// the clipboard is read back with xclip. Without the display the tests skip,
// in CI they fail.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "live_harness.h"
#include "platform/tests/x11_test_support.h"
#include "testing/standin_models.h"

namespace korva::dictation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ipc::testing::LiveHarness;
using nlohmann::json;
using platform::linux_impl::x11::testing::DisplayLock;
using platform::linux_impl::x11::testing::EntryWindow;
using platform::linux_impl::x11::testing::input_on_display;
using platform::linux_impl::x11::testing::on_display;
using platform::linux_impl::x11::testing::output_on_display;
using V = std::vector<std::string>;

constexpr const char* kSentence = "i would like a cup of coffee";

// What a command prints (nothing when it cannot run).
std::string command_output(const std::string& program, std::vector<std::string> args) {
  SpawnOptions o;
  o.program = program;
  o.args = std::move(args);
  auto child = spawn(o);
  if (!child) return {};
  child->close_stdin();
  std::string out;
  int fd = child->take_stdout();
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  (void)child->wait_for(*real_clock(), 10s);
  return out;
}

bool has_pulse_source(const std::string& name) {
  return command_output("pactl", {"list", "short", "sources"}).find("\t" + name + "\t") != std::string::npos;
}

// The harness runs with a configuration folder of its own, where the sound
// server's client would look for its address and cookie: it is handed this
// process's.
std::map<std::string, std::string> harness_env() {
  std::map<std::string, std::string> env{{"DISPLAY", ":99"}};
  const std::string info = command_output("pactl", {"info"});
  const std::string key = "Server String: ";
  if (auto at = info.find(key); at != std::string::npos) {
    const auto end = info.find('\n', at);
    env["PULSE_SERVER"] = info.substr(at + key.size(), end - at - key.size());
  }
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  const fs::path cookie = (config ? fs::path(config) : fs::path(home ? home : "/") / ".config") / "pulse" / "cookie";
  if (fs::exists(cookie)) env["PULSE_COOKIE"] = cookie.string();
  return env;
}

class X11Dictation : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVA_REQUIRE_X11_DISPLAY();
    if (!has_pulse_source("korva_mic")) {
      if (platform::linux_impl::x11::testing::in_ci()) FAIL() << "no PulseAudio source korva_mic (CI=true scripts/ci-services)";
      GTEST_SKIP() << "no PulseAudio source korva_mic (CI=true scripts/ci-services adds it)";
    }
    lock_.emplace();
    dir_ = fs::temp_directory_path() / ("korva-x11-road-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data" / "models");
    transcribe_testing::write_model(dir_ / "data" / "models" / "sphinx-phrases.gguf",
                                    transcribe_testing::sphinx_model({kSentence, "please open the window",
                                                                      "the weather is nice today"}));
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  void store(json settings) {
    settings["selected_model"] = "sphinx-phrases";
    settings["selected_microphone"] = "korva_mic";
    std::ofstream(dir_ / "data" / "settings_store.json") << json{{"settings", settings}};
  }
  std::unique_ptr<LiveHarness> start() {
    auto h = std::make_unique<LiveHarness>(KORVA_IPC_HARNESS, dir_ / "data", dir_ / "config",
                                           harness_env(),
                                           std::vector<std::string>{"--platform", "linux"});
    EXPECT_EQ(h->call(id(), "initialize_shortcuts")["ok"], true) << h->err();
    EXPECT_EQ(h->call(id(), "initialize_input_simulator")["ok"], true) << h->err();
    return h;
  }
  int id() { return next_id_++; }
  // Whether the clipboard gives `text` within 5 s.
  bool await_clipboard(const std::string& text) {
    for (int i = 0; i < 100; ++i) {
      if (output_on_display({"xclip", "-o", "-selection", "clipboard"}) == text) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Ctrl+Space as a person types it, a little after the last tap so that it
  // is not taken for a bounce.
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
  V phases(LiveHarness& h, std::size_t n) {
    await(h, [&] { return h.events("recording-state-event").size() >= n; });
    V out;
    for (const json& e : h.events("recording-state-event")) out.push_back(e["payload"]["phase"]);
    return out;
  }
  json complete(LiveHarness& h) {
    await(h, [&] { return !h.events("transcription-complete-event").empty(); });
    auto events = h.events("transcription-complete-event");
    return events.empty() ? json() : events.front()["payload"];
  }
  // The sentence spoken into "korva_voice", as a person would into the microphone.
  void speak() {
    const fs::path wav = dir_ / "spoken.wav";
    ASSERT_EQ(on_display({"espeak-ng", "-v", "en-us", "-s", "140", "-w", wav.string(), kSentence}), 0);
    ASSERT_EQ(on_display({"paplay", "-d", "korva_voice", wav.string()}), 0);
    std::this_thread::sleep_for(300ms);
  }

  std::optional<DisplayLock> lock_;
  fs::path dir_;
  int next_id_ = 1;
};

TEST_F(X11Dictation, CtrlSpaceFromTheKeyboardStartsAndStopsATakeWithEitherShortcutBackEnd) {
  for (const char* implementation : {"pelto_keys", "shell"}) {
    SCOPED_TRACE(implementation);
    store({{"keyboard_implementation", implementation}});
    auto h = start();
    std::this_thread::sleep_for(300ms);  // the back-end's grabs go in on its own thread
    tap();
    EXPECT_EQ(phases(*h, 2), (V{"started", "locked"})) << h->err();
    tap();
    EXPECT_EQ(phases(*h, 3), (V{"started", "locked", "stopped"})) << h->err();
    (void)complete(*h);
    EXPECT_TRUE(h->finish().success());
  }
}

TEST_F(X11Dictation, ASpokenSentenceIsTypedIntoTheFocusedEntryAndTheClipboardComesBack) {
  struct Case {
    bool reliable_paste;
    const char* settle_line;  // in the log when the paste watched the reads
  };
  for (const Case& c : {Case{false, nullptr}, Case{true, "[reliable-paste] settling: reads went quiet"}}) {
    SCOPED_TRACE(c.reliable_paste ? "reliable paste" : "plain paste");
    store({{"reliable_paste", c.reliable_paste}});
    EntryWindow window(KORVA_X11_ENTRY_WINDOW);
    ASSERT_TRUE(window.wait_ready()) << "the entry window did not get the focus";
    ASSERT_TRUE(input_on_display({"xclip", "-i", "-selection", "clipboard"}, "before"));
    ASSERT_TRUE(await_clipboard("before"));
    auto h = start();
    std::this_thread::sleep_for(300ms);
    tap();
    ASSERT_EQ(phases(*h, 2), (V{"started", "locked"})) << h->err();
    speak();
    tap();
    const json done = complete(*h);
    EXPECT_EQ(done["outcome"], "typed") << h->err();

    // The newest entry is this take's (the data folder keeps the earlier case's).
    json page = h->call(id(), "get_history_entries", {{"cursor", nullptr}, {"limit", 1}});
    ASSERT_EQ(page["value"]["entries"].size(), 1u) << page;
    const std::string heard = page["value"]["entries"][0]["transcription_text"];
    EXPECT_EQ(heard, kSentence) << "the stand-in recogniser misheard the spoken sentence";
    EXPECT_EQ(window.wait_text(heard, 5s), heard);
    // Reading the clipboard before the paste has settled would count as the
    // entry's reads going on.
    if (c.settle_line) EXPECT_TRUE(h->err_shows(c.settle_line)) << h->err();
    EXPECT_TRUE(await_clipboard("before"))
        << output_on_display({"xclip", "-o", "-selection", "clipboard"}).value_or("") << "\n" << h->err();
    EXPECT_TRUE(h->finish().success());
  }
}

}  // namespace
}  // namespace korva::dictation
