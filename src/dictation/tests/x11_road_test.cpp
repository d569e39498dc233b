// Dictation on a real X11 desktop: tools/korva-ipc with --platform linux on the
// Xvfb display :99 that scripts/ci-services starts, the sphinx stand-in model
// with a phrase list, and the microphone "korva_mic", which hears what is
// played into the sink "korva_voice". Shortcut taps come from xdotool as a
// person's keys would, the text goes into a GTK entry that has the focus, and
// the clipboard is read back with xclip. Without the display the tests skip,
// in CI they fail.
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dictation/key_sequences.h"
#include "dictation/window_integrity.h"
#include "live_harness.h"
#include "platform/tests/x11_test_support.h"
#include "testing/standin_models.h"
// Last: Xlib's macros (None, Bool, ...) would rename the names of the others.
#include "platform/linux/x11_desktop.h"
#include "platform/linux/x11_foreground.h"
#include "platform/linux/x11_injector.h"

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

// What a command printed and how it ended (no status when it could not start
// or did not end within `limit`).
struct Ran {
  std::string out;
  std::optional<ExitStatus> status;
};
Ran run_command(const SpawnOptions& o, std::chrono::seconds limit) {
  Ran ran;
  auto child = spawn(o);
  if (!child) return ran;
  child->close_stdin();
  int fd = child->take_stdout();
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) ran.out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  if (auto status = child->wait_for(*real_clock(), limit)) ran.status = *status;
  return ran;
}

// What a command prints (nothing when it cannot run).
std::string command_output(const std::string& program, std::vector<std::string> args) {
  SpawnOptions o;
  o.program = program;
  o.args = std::move(args);
  return run_command(o, 10s).out;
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

// A PulseAudio daemon of a test's own, on a socket in a short folder of its
// own (a socket's path must be short), started only when asked: until then no
// sound server answers there. Its microphone "korva_mic" hears a null sink,
// remapped as scripts/ci-services does; the daemon keeps what it writes in
// the folder and takes clients without a cookie.
class LateSoundServer {
 public:
  // Without a microphone the server has only its sink, whose monitor is no
  // microphone for korva.
  explicit LateSoundServer(bool with_microphone = true) : with_microphone_(with_microphone) {
    char made[] = "/tmp/korva-pa-XXXXXX";
    if (::mkdtemp(made) != nullptr) dir_ = made;
  }
  ~LateSoundServer() {
    if (daemon_ && !daemon_->reaped()) {
      ::kill(daemon_->pid(), SIGTERM);
      if (!daemon_->wait_for(*real_clock(), 10s)) daemon_->kill();
    }
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  LateSoundServer(const LateSoundServer&) = delete;
  LateSoundServer& operator=(const LateSoundServer&) = delete;

  std::string address() const { return "unix:" + (dir_ / "native").string(); }

  // Starts the daemon and waits (30 s at most) until it answers.
  bool start() {
    if (dir_.empty()) return false;
    for (const char* sub : {"home", "run", "config"}) fs::create_directories(dir_ / sub);
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    SpawnOptions o;
    o.program = "pulseaudio";
    o.args = {"-n", "--daemonize=no", "--use-pid-file=no", "--system=false", "--exit-idle-time=-1",
              "--log-target=file:" + (dir_ / "pulseaudio.log").string(),
              "--load=module-native-protocol-unix socket=" + (dir_ / "native").string() + " auth-anonymous=1",
              "--load=module-null-sink sink_name=late_voice"};
    if (with_microphone_)
      o.args.push_back("--load=module-remap-source master=late_voice.monitor source_name=korva_mic "
                       "source_properties=device.description=korva_mic");
    o.set_env = {{"HOME", (dir_ / "home").string()},
                 {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
                 {"XDG_CONFIG_HOME", (dir_ / "config").string()}};
    o.unset_env = {"PULSE_SERVER", "PULSE_COOKIE"};
    o.pipe_stdin = false;
    o.pipe_stdout = false;
    o.pipe_stderr = false;
    auto child = spawn(o);
    if (!child) return false;
    daemon_ = std::move(*child);
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < give_up && !daemon_->try_wait()) {
      SpawnOptions ask;
      ask.program = "pactl";
      ask.args = {"-s", address(), "info"};
      if (auto ran = run_command(ask, 10s); ran.status && ran.status->success()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

 private:
  bool with_microphone_;
  fs::path dir_;
  std::optional<Child> daemon_;
};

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

  void store(json settings, const std::string& model = "sphinx-phrases") {
    settings["selected_model"] = model;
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
  // Waits (`limit` at most) until `done` holds, reading what the harness says.
  template <class Pred>
  bool await(LiveHarness& h, Pred done, std::chrono::seconds limit = 20s) {
    for (auto i = limit / 50ms; i > 0; --i) {
      if (done()) return true;
      (void)h.call(id(), "is_recording");
      std::this_thread::sleep_for(50ms);
    }
    return done();
  }
  // Taps until the notices change after line `from` (30 s at most): the
  // shortcut's grab goes in on a thread of its own, and a take that cannot
  // start leaves nothing to stop.
  bool tap_until_notices_change(LiveHarness& h, std::size_t from) {
    return await(h, [&] {
      if (!h.events("notices-changed", from).empty()) return true;
      tap();
      std::this_thread::sleep_for(400ms);
      return false;
    }, 30s);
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
  void speak(const std::string& sentence = kSentence, const std::string& voice = "en-us", int speed = 140) {
    const fs::path wav = dir_ / "spoken.wav";
    ASSERT_EQ(on_display({"espeak-ng", "-v", voice, "-s", std::to_string(speed), "-w", wav.string(), sentence}), 0);
    ASSERT_EQ(on_display({"paplay", "-d", "korva_voice", wav.string()}), 0);
    std::this_thread::sleep_for(300ms);
  }
  // The sentence spoken into "korva_voice" with its loudest sample at `peak_dbfs`, as into a quiet or a
  // loud microphone; how long after the playback began the live text first showed a word (none when
  // it showed none while the sentence played).
  std::optional<std::chrono::milliseconds> speak_watching_preview(LiveHarness& h, const std::string& sentence,
                                                                  const std::string& voice, int speed, int peak_dbfs) {
    const fs::path said = dir_ / "said.wav", wav = dir_ / "spoken.wav";
    EXPECT_EQ(on_display({"espeak-ng", "-v", voice, "-s", std::to_string(speed), "-w", said.string(), sentence}), 0);
    EXPECT_EQ(on_display({"sox", said.string(), wav.string(), "gain", "-n", std::to_string(peak_dbfs)}), 0);
    const std::size_t before = h.lines.size();
    SpawnOptions o;
    o.program = "paplay";
    o.args = {"-d", "korva_voice", wav.string()};
    auto player = spawn(o);
    EXPECT_TRUE(player.has_value());
    if (!player) return std::nullopt;
    player->close_stdin();
    const auto started = std::chrono::steady_clock::now();
    std::optional<std::chrono::milliseconds> shown;
    for (bool playing = true; playing;) {
      playing = !player->wait_for(*real_clock(), 50ms).has_value();
      (void)h.call(id(), "is_recording");
      const auto events = h.events("stream-text-event", before);
      if (shown) continue;
      for (const json& e : events) {
        if (e["payload"]["committed"] != "" || e["payload"]["tentative"] != "") {
          shown = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
          break;
        }
      }
    }
    std::this_thread::sleep_for(300ms);
    return shown;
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

// korva-ipc on the desktop, its sound server's address a socket where none
// answers (as on a machine without a desktop sound server). The start says
// so; a take cannot record and keeps that reason, rather than asking for a
// microphone to be connected, which could not help. A sound server started
// there later answers the next take, whose stream opens on its microphone and
// clears the notice at once, not only once a take has pasted.
TEST_F(X11Dictation, WithoutASoundServerATakeKeepsTheReasonAndAServerStartedLaterClearsIt) {
  LateSoundServer server;
  store({});
  std::map<std::string, std::string> env = harness_env();
  env["PULSE_SERVER"] = server.address();
  env.erase("PULSE_COOKIE");
  auto h = std::make_unique<LiveHarness>(KORVA_IPC_HARNESS, dir_ / "data", dir_ / "config", env,
                                         std::vector<std::string>{"--platform", "linux"});
  ASSERT_EQ(h->call(id(), "initialize_shortcuts")["ok"], true) << h->err();
  const json no_server = {{"code", "NoMicrophone"}, {"level", "error"}, {"source", "dictation"}, {"detail", "no_sound_server"}};
  EXPECT_EQ(h->call(id(), "get_active_notices")["value"], json::array({no_server})) << h->err();

  // Tapped until the take's failure is told.
  std::size_t from = h->lines.size();
  ASSERT_TRUE(tap_until_notices_change(*h, from)) << h->err();
  for (const json& e : h->events("notices-changed", from)) {
    EXPECT_EQ(e["payload"]["raised"], no_server) << h->err();
    EXPECT_EQ(e["payload"]["notices"], json::array({no_server}));
  }
  EXPECT_TRUE(h->events("recording-state-event").empty());

  ASSERT_TRUE(server.start()) << "pulseaudio did not start";
  from = h->lines.size();
  tap();
  EXPECT_EQ(phases(*h, 2), (V{"started", "locked"})) << h->err();
  ASSERT_TRUE(await(*h, [&] { return !h->events("notices-changed", from).empty(); })) << h->err();
  EXPECT_EQ(h->events("notices-changed", from).back()["payload"]["notices"], json::array()) << h->err();
  EXPECT_EQ(h->call(id(), "get_active_notices")["value"], json::array());
  tap();
  EXPECT_EQ(phases(*h, 3), (V{"started", "locked", "stopped"})) << h->err();
  (void)complete(*h);
  EXPECT_TRUE(h->finish().success());
}

// A sound server that answers but has no microphone at all (only its sink's
// monitor, which korva never records), with the chosen microphone missing or
// none chosen: the take's notice names that reason, which the pages word as
// "No audio input device was detected. Please connect a microphone...",
// rather than the recorder's text saying it a second time.
TEST_F(X11Dictation, ASoundServerWithoutAMicrophoneGivesTheReasonOnce) {
  LateSoundServer server(false);
  ASSERT_TRUE(server.start()) << "pulseaudio did not start";
  std::map<std::string, std::string> env = harness_env();
  env["PULSE_SERVER"] = server.address();
  env.erase("PULSE_COOKIE");
  const json no_microphone = {
      {"code", "NoMicrophone"}, {"level", "error"}, {"source", "dictation"}, {"detail", "no_input_device"}};
  for (bool chosen : {true, false}) {
    SCOPED_TRACE(chosen ? "the chosen microphone is missing" : "none chosen");
    store({});
    if (!chosen) {
      json stored = json::parse(std::ifstream(dir_ / "data" / "settings_store.json"));
      stored["settings"]["selected_microphone"] = nullptr;
      std::ofstream(dir_ / "data" / "settings_store.json") << stored;
    }
    auto h = std::make_unique<LiveHarness>(KORVA_IPC_HARNESS, dir_ / "data", dir_ / "config", env,
                                           std::vector<std::string>{"--platform", "linux"});
    ASSERT_EQ(h->call(id(), "initialize_shortcuts")["ok"], true) << h->err();
    EXPECT_EQ(h->call(id(), "get_active_notices")["value"], json::array()) << h->err();

    std::size_t from = h->lines.size();
    ASSERT_TRUE(tap_until_notices_change(*h, from)) << h->err();
    EXPECT_EQ(h->events("notices-changed", from).front()["payload"]["raised"], no_microphone) << h->err();
    EXPECT_EQ(h->call(id(), "get_active_notices")["value"], json::array({no_microphone})) << h->err();
    EXPECT_TRUE(h->events("recording-state-event").empty());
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
    if (c.settle_line) {
      EXPECT_TRUE(h->err_shows(c.settle_line)) << h->err();
    }
    EXPECT_TRUE(await_clipboard("before"))
        << output_on_display({"xclip", "-o", "-selection", "clipboard"}).value_or("") << "\n" << h->err();
    EXPECT_TRUE(h->finish().success());
  }
}

// What `korva --transcribe-file` prints as the text of `wav` with the model
// `model_file` (a process of its own, with a data folder of its own holding
// only that model), or the reason it gave none.
std::string file_transcription(const fs::path& folder, const fs::path& model_file, const fs::path& wav) {
  const fs::path data = folder / "xdg" / "com.quellmar.korva";
  fs::create_directories(data / "models");
  std::error_code ec;
  fs::copy_file(model_file, data / "models" / model_file.filename(), fs::copy_options::skip_existing, ec);
  SpawnOptions o;
  o.program = KORVA_BIN;
  o.args = {"--transcribe-file", wav.string(), "--model", model_file.stem().string(), "--json"};
  o.set_env = {{"XDG_DATA_HOME", (folder / "xdg").string()}, {"HOME", (folder / "home").string()}};
  const Ran ran = run_command(o, 120s);
  if (!ran.status || !ran.status->exited || ran.status->code != 0) return "(failed: " + ran.out + ")";
  json record = json::parse(ran.out, nullptr, false);
  if (record.is_discarded() || !record.contains("text")) return "(unreadable: " + ran.out + ")";
  return record["text"];
}

// Dictation with the general English model, spoken into the microphone, typed
// into the focused entry: each take's text is exactly what a transcription of
// its saved recording in a fresh korva process gives, for several sentences,
// voices and speeds and one long passage, and spoken into a quiet and a loud
// microphone, where the live text shows words while the sentence is spoken.
// The live pass and the file run meet the same samples from the same start,
// whatever the worker heard before.
TEST_F(X11Dictation, EveryTypedTakeIsTheFileTranscriptionOfItsRecording) {
  struct Row {
    const char* sentence;
    const char* voice;
    int speed;
    // Spoken at this loudest level, watching how soon the live text shows words.
    std::optional<int> peak_dbfs = {};
  };
  const Row rows[] = {
      {kSentence, "en-us", 140},
      {"please send the report to my manager by friday", "en-gb", 175},
      {"the meeting starts at three o'clock tomorrow", "en+f3", 130},
      {"can you call me back in ten minutes", "en-us+m3", 190},
      {"open the door and turn on the lights", "en-us", 115},
      {"this morning i walked to the station and took the early train into the city where i met an old friend "
       "for breakfast and we talked about our plans for the summer holidays by the sea with both of our families",
       "en-us", 150},
      // A quiet microphone and one driven to the top.
      {"please send the report to my manager by friday", "en-us", 150, -30},
      {"can you call me back in ten minutes", "en-gb", 150, -1},
  };
  const fs::path general = dir_ / "data" / "models" / "sphinx-general.gguf";
  transcribe_testing::write_model(general, transcribe_testing::sphinx_model());
  store({}, "sphinx-general");
  EntryWindow window(KORVA_X11_ENTRY_WINDOW);
  ASSERT_TRUE(window.wait_ready()) << "the entry window did not get the focus";
  auto h = start();
  std::this_thread::sleep_for(300ms);
  std::string typed;
  std::size_t takes = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.voice) + " " + std::to_string(row.speed) + ": " + row.sentence);
    tap();
    ASSERT_TRUE(await(*h, [&] { return h->events("recording-state-event").size() >= 3 * takes + 2; })) << h->err();
    if (row.peak_dbfs) {
      const auto preview = speak_watching_preview(*h, row.sentence, row.voice, row.speed, *row.peak_dbfs);
      // The decoding starts after the first half second of speech, however quiet, so words show while
      // the sentence still plays (how soon depends on the machine's load; the library's tests count
      // the samples).
      ASSERT_TRUE(preview.has_value()) << "no live text while the sentence played\n" << h->err();
      std::printf("[ preview  ] %d dBFS: live words %.2f s after the playback began\n", *row.peak_dbfs,
                  static_cast<double>(preview->count()) / 1000.0);
    } else {
      speak(row.sentence, row.voice, row.speed);
    }
    tap();
    ++takes;
    // On a loaded machine the live pass may fall behind the speech; the text still has to come.
    ASSERT_TRUE(await(*h, [&] { return h->events("transcription-complete-event").size() >= takes; }, 180s))
        << h->err();
    const json done = h->events("transcription-complete-event").back()["payload"];
    EXPECT_EQ(done["outcome"], "typed") << h->err();
    json page = h->call(id(), "get_history_entries", {{"cursor", nullptr}, {"limit", 1}});
    ASSERT_EQ(page["value"]["entries"].size(), 1u) << page;
    const json entry = page["value"]["entries"][0];
    const std::string heard = entry["transcription_text"];
    typed += heard;
    EXPECT_EQ(window.wait_text(typed, 5s), typed);
    const std::string file =
        file_transcription(dir_, general, dir_ / "data" / "recordings" / entry["file_name"].get<std::string>());
    std::printf("[ take     ] %.2f s, text after %.2f s: \"%s\"\n", done["audio_seconds"].get<double>(),
                done["wait_seconds"].get<double>(), heard.c_str());
    EXPECT_FALSE(heard.empty());
    EXPECT_EQ(heard, file) << "typed and file texts differ";
  }
  EXPECT_TRUE(h->finish().success());
}

// Without an X server the harness stops before anything starts and says why.
TEST(X11HarnessStart, WithoutAnXServerTheLinuxPlatformStopsAtOnce) {
  struct Case {
    std::optional<std::string> display;  // none: DISPLAY unset
    std::string reason;
  };
  const fs::path dir = fs::temp_directory_path() / ("korva-x11-start-" + std::to_string(::getpid()));
  for (const Case& c : {Case{std::nullopt, "no X display: DISPLAY is not set"},
                        Case{":97", "cannot open X display \":97\""}}) {
    SCOPED_TRACE(c.reason);
    SpawnOptions o;
    o.program = KORVA_IPC_HARNESS;
    o.args = {"--data-dir", (dir / "data").string(), "--platform", "linux"};
    if (c.display) {
      o.set_env["DISPLAY"] = *c.display;
    } else {
      o.unset_env = {"DISPLAY"};
    }
    auto child = spawn(o);
    ASSERT_TRUE(child.has_value()) << child.error();
    child->close_stdin();
    std::string err;
    int fd = child->take_stderr();
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) err.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    auto status = child->wait_for(*real_clock(), 20s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited && status->code == 1) << status->display();
    EXPECT_EQ(err, "korva-ipc: --platform linux needs an X server: " + c.reason + "\n");
  }
  EXPECT_FALSE(fs::exists(dir / "data")) << "nothing started";
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// What this process sees of the focused window, as one JSON line:
// {"pid":…, "name":…, "level":…, "elevated":…, "typed":…}; with `type`, the
// text is then typed through XTest into whatever has the focus ("typed": the
// injector's answer, "ok" or its error).
json focused_window_report(const std::string& type = {}) {
  platform::linux_impl::x11::X11Foreground foreground(":99");
  json out = json::object();
  auto window = foreground.foreground_window();
  if (window && window->pid) {
    out["pid"] = *window->pid;
    if (auto identity = foreground.process_identity(*window->pid)) {
      out["name"] = identity->name;
      out["level"] = identity->privilege_level;
    }
  }
  out["elevated"] = focused_window_integrity(foreground);
  if (!type.empty()) {
    platform::linux_impl::x11::XTestInjector injector(":99");
    auto typed = injector.text(type);
    out["typed"] = typed ? std::string("ok") : typed.error();
  }
  return out;
}

// What a process of the user "nobody" sees of the focused window. The look
// runs in a forked copy of this process that drops to that user first, so it
// needs no path to this program (a build tree in a private folder is closed
// to that user). The copy writes one JSON line into a pipe and ends.
std::optional<json> focused_window_report_as_nobody(const std::string& type = {}) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(fds[0]);
    constexpr uid_t kNobody = 65534;
    int code = 1;
    if (::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
        ::setresuid(kNobody, kNobody, kNobody) == 0) {
      // Past this point the copy is "nobody"; anything it reports goes to standard error.
      try {
        const std::string line = focused_window_report(type).dump() + "\n";
        code = write_all(fds[1], line.data(), line.size()) ? 0 : 1;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "the look as nobody failed: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "the look as nobody failed\n");
      }
    }
    if (code != 0) std::fprintf(stderr, "the look as nobody did not report (errno %d)\n", errno);
    ::_exit(code);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  // The pipe ends a moment before the copy can be reaped.
  int status = 0;
  pid_t reaped = 0;
  while ((reaped = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  if (reaped != pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return std::nullopt;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  json report = json::parse(out, nullptr, false);
  if (report.is_discarded()) return std::nullopt;
  return report;
}

// The focused window's process and its owner: a root-owned window is more
// privileged than a look by another user, yet X11 hands that user's typed
// keys to it, so it is not taken as elevated for that user either.
TEST(X11Elevation, TheFocusedWindowOfRootTakesTheKeysOfAnotherUserAndIsNotElevated) {
  KORVA_REQUIRE_X11_DISPLAY();
  if (::geteuid() != 0) GTEST_SKIP() << "the window must be root's, and the look of another user needs root to start";
  DisplayLock lock;
  EntryWindow window(KORVA_X11_ENTRY_WINDOW);
  ASSERT_TRUE(window.wait_ready()) << "the entry window did not get the focus";

  // The entry window has the focus; on a loaded machine the window manager may
  // still be handing it over when the window says so.
  json as_root = focused_window_report();
  for (int i = 0; i < 50 && as_root.value("pid", json()) != json(window.pid()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    as_root = focused_window_report();
  }
  EXPECT_EQ(as_root["pid"], window.pid());
  EXPECT_TRUE(as_root["name"].get<std::string>().starts_with("x11_entry_windo")) << as_root;
  EXPECT_EQ(as_root["level"], platform::kAdministratorLevel);
  EXPECT_EQ(as_root["elevated"], false);

  std::optional<json> as_nobody = focused_window_report_as_nobody("typed by nobody");
  ASSERT_TRUE(as_nobody.has_value()) << "the look as nobody did not answer";
  EXPECT_EQ((*as_nobody)["pid"], window.pid());
  EXPECT_EQ((*as_nobody)["level"], platform::kAdministratorLevel);
  EXPECT_EQ((*as_nobody)["typed"], "ok") << *as_nobody;
  EXPECT_EQ(window.wait_text("typed by nobody"), "typed by nobody") << "the keys of another user reach root's window";
  EXPECT_EQ((*as_nobody)["elevated"], false) << *as_nobody;
}

// The display's key injector with one call refused, sending nothing, as a
// display that refuses a key would.
class RefusingOneCall final : public platform::KeyInjector {
 public:
  RefusingOneCall(std::shared_ptr<platform::KeyInjector> inner, int refused) : inner_(std::move(inner)), refused_(refused) {}
  std::expected<void, std::string> key(std::uint32_t vk, platform::KeyDirection direction) override {
    if (calls_++ == refused_) return std::unexpected(std::string("refused"));
    return inner_->key(vk, direction);
  }
  std::expected<void, std::string> text(std::string_view text) override { return inner_->text(text); }
  std::optional<platform::ScreenPoint> cursor_position() override { return inner_->cursor_position(); }

 private:
  std::shared_ptr<platform::KeyInjector> inner_;
  int refused_;
  int calls_ = 0;
};

// A paste chord or an auto-submit whose step fails on the display leaves no
// key down there, so the person's next keystrokes are not shortcuts.
TEST(X11KeySequences, AFailedStepLeavesNoKeyDownOnTheDisplay) {
  KORVA_REQUIRE_X11_DISPLAY();
  DisplayLock lock;
  auto backends = platform::linux_impl::x11::make_x11_backends(":99");
  platform::linux_impl::x11::XTestInjector look(":99");
  auto before = look.keys_down();
  ASSERT_TRUE(before) << before.error();
  using M = settings::PasteMethod;
  using S = settings::AutoSubmitKey;
  struct Case {
    const char* what;
    std::function<std::expected<void, std::string>(platform::KeyInjector&)> run;
    int refused;  // the call that fails
  };
  const std::vector<Case> cases = {
      {"Ctrl+V, V refused", [](auto& k) { return send_paste_chord(k, *real_clock(), M::CtrlV); }, 1},
      {"Ctrl+Shift+V, V refused", [](auto& k) { return send_paste_chord(k, *real_clock(), M::CtrlShiftV); }, 2},
      {"Ctrl+Shift+V, Shift's release refused", [](auto& k) { return send_paste_chord(k, *real_clock(), M::CtrlShiftV); }, 3},
      {"Shift+Insert, Insert refused", [](auto& k) { return send_paste_chord(k, *real_clock(), M::ShiftInsert); }, 1},
      {"Meta+Return, Return's press refused", [](auto& k) { return send_auto_submit(k, S::CmdEnter); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RefusingOneCall keys(backends.key_injector, c.refused);
    auto sent = c.run(keys);
    ASSERT_FALSE(sent);
    EXPECT_NE(sent.error().find(": refused"), std::string::npos) << sent.error();
    auto after = look.keys_down();
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(*after, *before) << "a key the sequence pressed is still down";
    // Whatever happened, the next case and the next test start with the keys up.
    for (std::uint32_t vk : {platform::vk::kControl, platform::vk::kShift, platform::vk::kMeta})
      (void)backends.key_injector->key(vk, platform::KeyDirection::Release);
  }
}

}  // namespace
}  // namespace korva::dictation
