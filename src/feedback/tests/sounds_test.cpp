// The feedback sounds over the simulated output: the three occasions (the
// readiness wait's start sound, the stop sound, the test command) with the
// switch, the themes, the device choice and every failure, then the gain and
// the bound on a device that stops taking audio.
#include "feedback/sounds.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "audio/audio_commands.h"
#include "audio/tests/recording_fixture.h"
#include "base/log.h"

namespace korva::feedback {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using settings::AppSettings;
using settings::SoundTheme;

// Checks the feedback sounds end to end over a simulated audio output and a recording fixture.
// deps() gives the sounds the fixture's settings cell, a data folder that a flag can make fail,
// the build's resource root and a simulated output. wire() then attaches the sounds to the
// recording services and to an audio command context. run() drives one occasion to its end, and
// plays() and sound_lines() read back what reached the output and the log, for comparison against
// the plays and lines each case expects.
const fs::path kResourceRoot = KORVA_RESOURCE_ROOT;

// Built-in theme files sit under resources/ of the resource root: theme_file("pop_start.wav") is
// <root>/resources/pop_start.wav, which sound_file_path must return for the Pop start sound.
fs::path theme_file(std::string_view name) { return kResourceRoot / "resources" / name; }

// Where a sound is asked for.
struct Occasion {
  enum Kind { Start, Stop, Test } kind = Start;
  std::string test_type;  // the test command's argument
};
const Occasion kStart{Occasion::Start, ""};
const Occasion kStop{Occasion::Stop, ""};
// Start and Stop take no argument; only the test occasion carries one, passed on as the test
// command's type string.
Occasion test_of(std::string type) { return {Occasion::Test, std::move(type)}; }

// One play seen by the output; a nullopt device means the play went to the default device.
struct ExpectedPlay {
  std::optional<std::string> device;
  fs::path file;
  // Defaulted equality lets EXPECT_EQ compare whole vectors of plays.
  bool operator==(const ExpectedPlay&) const = default;
};
// Printer for gtest failure messages; a default-device play prints as <default>.
std::ostream& operator<<(std::ostream& os, const ExpectedPlay& p) {
  return os << (p.device ? *p.device : "<default>") << " " << p.file;
}

class FeedbackSoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pid and test name keep the folder apart per process and per test, so parallel runs never
    // share custom sound files; remove_all first clears anything left from an earlier run.
    dir_ = fs::temp_directory_path() / ("korva-sounds-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Each test gets a fresh in-memory sink, removed again in TearDown, so sound_lines() sees only
    // this test's lines.
    log_ = std::make_shared<log::MemorySink>();
    sink_id_ = log::add_sink(log_);
    // Besides Headset, the listing holds an unnamed device and a repeated name, so name lookups
    // run over both; cases that need another listing replace it.
    f_.output->set_devices({std::string("Speakers"), std::nullopt, std::string("Headset"), std::string("Speakers")});
    // Defaults for every case: feedback on with the Pop theme; cases change these through the
    // settings cell before wire().
    f_.settings->value.audio_feedback = true;
    f_.settings->value.sound_theme = SoundTheme::Pop;
  }
  void TearDown() override {
    // A Start occasion opens the microphone stream through the manager, so it is stopped before
    // the log sink and the folder go away.
    if (f_.manager) f_.manager->stop_microphone_stream();
    log::remove_sink(sink_id_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  SoundDeps deps() {
    SoundDeps d;
    auto cell = f_.settings;
    // Captures the cell, not the fixture, so each read returns the settings as they stand at the
    // moment of the play.
    d.get_settings = [cell] { return cell->get(); };
    // Reads data_dir_fails_ on every call, so flipping the flag after FeedbackSounds is built
    // still changes what it resolves.
    d.resolve_data_dir = [this]() -> std::expected<fs::path, std::string> {
      if (data_dir_fails_) return std::unexpected(std::string("no data folder"));
      return dir_;
    };
    d.resolve_resource = [](std::string_view relative) -> std::expected<fs::path, std::string> {
      return kResourceRoot / relative;
    };
    // output_ stays null unless a test supplies its own output (the stalled-device test does);
    // then the sounds play there instead of on the fixture's output.
    d.output = output_ ? output_ : f_.output;
    return d;
  }

  // The recording manager and the audio commands with the sounds attached.
  void wire() {
    // The services get the sounds before the manager is created from them, so the manager's
    // readiness wait can play the start sound; the context then gets the same sounds for the stop
    // and test commands.
    sounds_.emplace(deps());
    auto services = f_.services();
    attach_sounds(*sounds_, services);
    f_.manager = audio::AudioRecordingManager::create(services);
    ctx_.manager = f_.manager;
    ctx_.output = f_.output;
    attach_sounds(*sounds_, ctx_);
  }

  // One occasion, to its end.
  void run(const Occasion& o, std::size_t expected_events) {
    switch (o.kind) {
      case Occasion::Start: {
        // The start sound belongs to the readiness wait, so this occasion runs a real take: start
        // it, feed the microphone through a live pump, wait for the first audio, then close the
        // take with the manager's cancel generation.
        auto take = f_.manager->start_take("transcribe", 0);
        ASSERT_TRUE(take) << take.error().display();
        audio::testing::RecordingFixture::LivePump microphone(f_.host, "a");
        f_.manager->wait_for_first_audio(std::move(*take));
        f_.manager->finish_take("transcribe", f_.manager->cancel_generation());
        break;
      }
      case Occasion::Stop: {
        const auto began = std::chrono::steady_clock::now();
        ctx_.play_stop_sound();
        // The stop sound is not waited for; wait here until what is expected happened.
        const auto deadline = began + 5s;
        // Example: a case expecting one play and one line waits until plays plus sound lines reach
        // 2 and no play is still running, or until 5 s pass; a case expecting nothing passes the
        // count at once and only waits out a running play.
        while (std::chrono::steady_clock::now() < deadline &&
               (f_.output->plays().size() + sound_lines().size() < expected_events || f_.output->playing() > 0))
          std::this_thread::sleep_for(2ms);
        std::this_thread::sleep_for(50ms);  // room for anything unexpected
        break;
      }
      case Occasion::Test:
        // Unlike the stop occasion, no wait follows; the expectations are read as soon as this
        // returns.
        audio::play_test_sound(ctx_, o.test_type);
        break;
    }
  }

  // Lines of the sounds and of the audio commands, as "LEVEL text".
  std::vector<std::string> sound_lines() const {
    std::vector<std::string> out;
    for (const auto& l : log_->lines()) {
      // Only the sounds' target and the audio commands' target count, so lines from the recording
      // manager never enter the comparisons.
      if (l.target != kSoundsTarget && l.target != "korva_app_lib::commands::audio") continue;
      out.push_back(std::string(log::level_name(l.level)) + " " + l.message);
    }
    return out;
  }

  std::vector<ExpectedPlay> plays() const {
    std::vector<ExpectedPlay> out;
    // Volume, samples and peak are dropped; the table only compares where each play went and which
    // file it played.
    for (const auto& p : f_.output->plays()) out.push_back({p.device, p.name});
    return out;
  }

  audio::testing::RecordingFixture f_;
  std::shared_ptr<platform::sim::SimAudioOutput> output_;  // none: the fixture's
  audio::AudioContext ctx_;
  std::optional<FeedbackSounds> sounds_;
  fs::path dir_;
  // Read by the data-folder resolver in deps() on each call; true makes it return the error "no
  // data folder".
  bool data_dir_fails_ = false;
  std::shared_ptr<log::MemorySink> log_;
  int sink_id_ = 0;
};

TEST_F(FeedbackSoundsTest, ThemeFilesAndUnresolvableFolders) {
  // Built straight from deps(), without wire(), since only path resolution is checked.
  FeedbackSounds sounds(deps());
  struct Case {
    SoundTheme theme;
    SoundType type;
    fs::path path;
  };
  const Case cases[] = {
      {SoundTheme::Marimba, SoundType::Start, theme_file("marimba_start.wav")},
      {SoundTheme::Marimba, SoundType::Stop, theme_file("marimba_stop.wav")},
      {SoundTheme::Pop, SoundType::Start, theme_file("pop_start.wav")},
      {SoundTheme::Pop, SoundType::Stop, theme_file("pop_stop.wav")},
      {SoundTheme::Custom, SoundType::Start, dir_ / "custom_start.wav"},
      {SoundTheme::Custom, SoundType::Stop, dir_ / "custom_stop.wav"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sounds.sound_file_path(c.theme, c.type), c.path) << c.path;
    // The built-in files are made by the build.
    if (c.theme != SoundTheme::Custom) {
      EXPECT_TRUE(fs::is_regular_file(c.path)) << c.path;
    }
  }

  // The sounds object already exists; its resolver reads this flag on the call, so the custom
  // theme now resolves to no path.
  data_dir_fails_ = true;
  EXPECT_EQ(sounds.sound_file_path(SoundTheme::Custom, SoundType::Start), std::nullopt);
  // A copy of the dependencies whose resource resolver fails, so the built-in themes also resolve
  // to no path.
  SoundDeps no_resources = deps();
  no_resources.resolve_resource = [](std::string_view) -> std::expected<fs::path, std::string> {
    return std::unexpected(std::string("no resource folder"));
  };
  EXPECT_EQ(FeedbackSounds(no_resources).sound_file_path(SoundTheme::Pop, SoundType::Stop), std::nullopt);
  // Neither unresolvable folder writes a sounds or audio-command log line.
  EXPECT_TRUE(sound_lines().empty());
}

TEST_F(FeedbackSoundsTest, OccasionsSwitchDevicesAndFailures) {
  const fs::path pop_start = theme_file("pop_start.wav");
  const fs::path pop_stop = theme_file("pop_stop.wav");
  const fs::path custom_start = dir_ / "custom_start.wav";
  const fs::path custom_stop = dir_ / "custom_stop.wav";
  // The debug line of a play sent to the default device; in failures that get as far as the device
  // it comes before the error line.
  const std::string kDefaultLine = "DEBUG Using default device";
  using Lines = std::vector<std::string>;
  using Plays = std::vector<ExpectedPlay>;
  struct Case {
    const char* name;
    Occasion occasion;
    std::function<void(AppSettings&)> settings;
    std::function<void(platform::sim::SimAudioOutput&)> output;
    bool data_dir_fails = false;
    Plays plays;
    Lines lines;
  };
  auto off = [](AppSettings& s) { s.audio_feedback = false; };
  // Returns a settings edit that selects an output device; the "Default" and "default" cases below
  // show that the name match is case-sensitive.
  auto device = [](std::optional<std::string> d) { return [d](AppSettings& s) { s.selected_output_device = d; }; };
  auto custom = [](AppSettings& s) { s.sound_theme = SoundTheme::Custom; };
  // Each case gives the occasion, an optional settings edit, an optional output change, whether
  // the data folder fails, then the exact plays and sound lines expected, in order. Switching
  // feedback off silences start and stop but not the test command, a wrongly cased or empty test
  // type only warns, and a failed device listing is an error with no fall back to the default
  // device.
  const Case cases[] = {
      {"switch off: no start sound", kStart, off, {}, false, {}, {}},
      {"switch off: no stop sound", kStop, off, {}, false, {}, {}},
      {"switch off: the test sound plays", test_of("stop"), off, {}, false, {{std::nullopt, pop_stop}}, {kDefaultLine}},
      {"start sound on the default device", kStart, {}, {}, false, {{std::nullopt, pop_start}}, {kDefaultLine}},
      {"stop sound on the default device", kStop, {}, {}, false, {{std::nullopt, pop_stop}}, {kDefaultLine}},
      {"\"Default\" is the default device", test_of("start"), device("Default"), {}, false,
       {{std::nullopt, pop_start}}, {kDefaultLine}},
      {"\"default\" is looked up as a name", test_of("start"), device("default"), {}, false,
       {{std::nullopt, pop_start}}, {"WARN Device 'default' not found, using default device"}},
      {"an empty name is looked up too", kStart, device(""), {}, false,
       {{std::nullopt, pop_start}}, {"WARN Device '' not found, using default device"}},
      {"a listed name plays there", kStart, device("Headset"), {}, false, {{"Headset", pop_start}}, {}},
      {"a failed listing fails the sound; the default is not tried", kStart, device("Headset"),
       [](platform::sim::SimAudioOutput& o) { o.fail_listing("host down"); }, false, {},
       {"ERROR Failed to play sound '" + pop_start.string() + "': host down"}},
      {"no output device at all", test_of("stop"), {},
       [](platform::sim::SimAudioOutput& o) {
         // No listed devices and no default device either, so even the default route fails.
         o.set_devices({});
         o.set_has_default(false);
       },
       false, {},
       {kDefaultLine, "ERROR Failed to play sound '" + pop_stop.string() + "': no default output device is available"}},
      {"custom theme without its start file", kStart, custom, {}, false, {},
       {kDefaultLine, "ERROR Failed to play sound '" + custom_start.string() + "': Failed to open " +
                          custom_start.string() + ": No such file or directory"}},
      {"custom theme without its stop file", kStop, custom, {}, false, {},
       {kDefaultLine, "ERROR Failed to play sound '" + custom_stop.string() + "': Failed to open " +
                          custom_stop.string() + ": No such file or directory"}},
      {"custom theme, folder unresolvable: start", kStart, custom, {}, true, {}, {}},
      {"custom theme, folder unresolvable: test", test_of("stop"), custom, {}, true, {}, {}},
      {"marimba theme", test_of("start"), [](AppSettings& s) { s.sound_theme = SoundTheme::Marimba; }, {}, false,
       {{std::nullopt, theme_file("marimba_start.wav")}}, {kDefaultLine}},
      {"test sound type in another case", test_of("Start"), {}, {}, false, {}, {"WARN Unknown sound type: Start"}},
      {"empty test sound type", test_of(""), {}, {}, false, {}, {"WARN Unknown sound type: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case restarts from a fresh fixture, output, log sink and folder, so no case's plays,
    // lines or settings reach the next one.
    TearDown();
    f_ = audio::testing::RecordingFixture();
    SetUp();
    // Edits apply on top of SetUp's defaults and before wire(), so the sounds are built over them.
    if (c.settings) f_.settings->update(c.settings);
    if (c.output) c.output(*f_.output);
    data_dir_fails_ = c.data_dir_fails;
    wire();
    // The expected count lets the stop occasion end its wait as soon as everything expected has
    // arrived.
    run(c.occasion, c.plays.size() + c.lines.size());
    EXPECT_EQ(plays(), c.plays);
    EXPECT_EQ(sound_lines(), c.lines);
  }
}

TEST_F(FeedbackSoundsTest, AFileTheDecoderDoesNotKnowFailsWithItsText) {
  // The custom theme points at a file of plain text, so opening it succeeds and decoding fails.
  f_.settings->value.sound_theme = SoundTheme::Custom;
  std::ofstream(dir_ / "custom_start.wav") << "this is not a sound";
  wire();
  sounds_->play_start_sound(SoundTheme::Custom);
  EXPECT_TRUE(f_.output->plays().empty());
  auto lines = sound_lines();
  // Only the second line is checked: it carries the decoder's own message after the fixed prefix.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].starts_with("ERROR Failed to play sound '" + (dir_ / "custom_start.wav").string() +
                                   "': Not a supported audio or video file: "))
      << lines[1];
}

// The gain is applied unclamped; a silent sound still takes its time.
TEST_F(FeedbackSoundsTest, VolumeIsTheLinearGain) {
  wire();
  const fs::path pop_start = theme_file("pop_start.wav");
  // Unit, half, double and silent volume, each played from the same file.
  for (float volume : {1.0f, 0.5f, 2.0f, 0.0f}) {
    f_.settings->value.audio_feedback_volume = volume;
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(sounds_->play_feedback_sound(pop_start));
    // Each play blocks for at least the file's 90 ms length.
    EXPECT_GE(std::chrono::steady_clock::now() - began, 90ms) << volume;
  }
  auto p = f_.output->plays();
  ASSERT_EQ(p.size(), 4u);
  // 90 ms decoded at 16 kHz.
  EXPECT_EQ(p[0].samples, 1440u);
  EXPECT_EQ(p[0].sample_rate, 16000u);
  // At unit volume the file peaks near 0.5, so the doubled play peaks near 1.0, which shows no
  // clamp is applied.
  EXPECT_NEAR(p[0].peak, 0.5f, 0.02f);
  EXPECT_EQ(p[1].volume, 0.5f);
  // The peak scales linearly: volume 0.5 halves it, 2.0 doubles it and 0.0 gives exactly zero.
  EXPECT_FLOAT_EQ(p[1].peak, p[0].peak / 2);
  EXPECT_FLOAT_EQ(p[2].peak, p[0].peak * 2);
  EXPECT_EQ(p[3].peak, 0.0f);
}

// A device that stops taking audio holds a play for the sound's length plus
// the margin, then the play ends with the error line. The stop sound never
// holds its caller at all.
TEST_F(FeedbackSoundsTest, ADeviceThatStopsTakingAudioEndsThePlayAtTheBound) {
  // The simulated output sleeps on this fake clock, so the test moves time itself and reaches the
  // bound without five real seconds passing.
  auto clock = std::make_shared<FakeClock>();
  output_ = std::make_shared<platform::sim::SimAudioOutput>(clock);
  // A stalled output accepts the play but never takes its audio.
  output_->set_stalled(true);
  wire();
  const fs::path pop_start = theme_file("pop_start.wav");
  // The blocking play runs on its own thread, since it only returns once the clock passes the
  // bound.
  auto play = std::async(std::launch::async, [&] { sounds_->play_sound_blocking(pop_start); });
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (clock->sleepers() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  // One sleeper means the play is now waiting on the bound.
  ASSERT_EQ(clock->sleepers(), 1);
  // 90 ms of sound and 5000 ms of margin.
  EXPECT_EQ(play_limit(90ms), 5090ms);
  // One millisecond short of 5090 ms the play is still held; the next millisecond releases it.
  clock->advance(5089ms);
  EXPECT_EQ(play.wait_for(30ms), std::future_status::timeout);
  clock->advance(1ms);
  ASSERT_EQ(play.wait_for(5s), std::future_status::ready);
  // First the default-device line, then the error once the bound is reached.
  EXPECT_EQ(sound_lines(), (std::vector<std::string>{"DEBUG Using default device",
                                                     "ERROR Failed to play sound '" + pop_start.string() +
                                                         "': the output device stopped taking audio"}));

  sounds_->play_stop_sound();  // returns while its sound is stuck
  const auto later = std::chrono::steady_clock::now() + 5s;
  while (clock->sleepers() == 0 && std::chrono::steady_clock::now() < later) std::this_thread::sleep_for(1ms);
  // The stop sound's play is running on the stalled output, although its caller has already
  // returned.
  ASSERT_EQ(output_->playing(), 1);
  // Passing the whole 5090 ms bound ends the stuck stop sound, which adds its own default-device
  // and error lines, four lines in all.
  clock->advance(5090ms);
  while (sound_lines().size() < 4 && std::chrono::steady_clock::now() < later) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(sound_lines().size(), 4u);
  EXPECT_EQ(sound_lines()[3], "ERROR Failed to play sound '" + theme_file("pop_stop.wav").string() +
                                  "': the output device stopped taking audio");
}

}  // namespace
}  // namespace korva::feedback
