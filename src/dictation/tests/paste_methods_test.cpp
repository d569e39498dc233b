// The text output by each method, on the stand-in desktop and a stepping
// clock: the key sequences with their waits and errors, the clipboard before,
// during and after a paste, the settings around the method, the elevated
// foreground window, and the person's own paste program.
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <future>
#include <sstream>

#include "dictation/external_script.h"
#include "dictation/key_sequences.h"
#include "dictation/paste.h"
#include "output_fixture.h"
#include "platform/sim/sim_key_injector.h"

namespace korva::dictation {
namespace {

using namespace std::chrono_literals;

using testing::AutoAdvance;
using testing::SteppingClock;
using M = settings::PasteMethod;
using Keys = std::vector<testing::Key>;

// The injector's records as (key, down, ms since the clock's start).
Keys timeline(const platform::sim::SimKeyInjector& keys, const SteppingClock& clock) {
  // Each record becomes the key's name, whether it went down, and the milliseconds since the
  // clock's start, so whole sequences can be compared together with their timing.
  Keys out;
  for (const auto& e : keys.injected())
    out.push_back({testing::key_name(e.vk), e.down,
                   std::chrono::duration_cast<std::chrono::milliseconds>(e.at - clock.start()).count()});
  return out;
}

TEST(KeySequences, ChordsAndSubmitKeysGoOutInOrderWithTheChordsWait) {
  struct Chord {
    M method;
    Keys keys;
  };
  // In every chord the keys go down and the paste key comes up at 0 ms; the modifiers are released
  // 100 ms later, the innermost first.
  const std::vector<Chord> chords = {
      {M::CtrlV, {{"Ctrl", true, 0}, {"V", true, 0}, {"V", false, 0}, {"Ctrl", false, 100}}},
      {M::ShiftInsert, {{"Shift", true, 0}, {"Insert", true, 0}, {"Insert", false, 0}, {"Shift", false, 100}}},
      {M::CtrlShiftV,
       {{"Ctrl", true, 0}, {"Shift", true, 0}, {"V", true, 0}, {"V", false, 0}, {"Shift", false, 100},
        {"Ctrl", false, 100}}},
  };
  for (const Chord& c : chords) {
    SCOPED_TRACE(paste_method_log_name(c.method));
    SteppingClock clock;
    // The injector shares the clock on the stack without owning it: the deleter does nothing, so
    // the shared_ptr never frees it.
    platform::sim::SimKeyInjector keys(std::shared_ptr<Clock>(&clock, [](Clock*) {}));
    {
      // The driver moves the clock to each sleeper's wake-up, so the 100 ms hold ends without real
      // waiting; its scope closes and its thread is joined before the timeline is read.
      AutoAdvance driver(clock);
      ASSERT_TRUE(send_paste_chord(keys, clock, c.method));
    }
    EXPECT_EQ(timeline(keys, clock), c.keys);
    EXPECT_TRUE(keys.held().empty());
  }
  // Methods without a chord are refused before any key is sent.
  for (M other : {M::Direct, M::None, M::ExternalScript}) {
    SteppingClock clock;
    platform::sim::SimKeyInjector keys;
    EXPECT_EQ(send_paste_chord(keys, clock, other).error(), "Invalid paste method for clipboard paste");
    EXPECT_TRUE(keys.injected().empty());
  }

  using S = settings::AutoSubmitKey;
  // The submit keys are sent without any wait, so the modifier wraps Return with nothing in
  // between.
  const std::vector<std::pair<S, std::vector<std::string>>> submits = {
      {S::Enter, {"Return+", "Return-"}},
      {S::CtrlEnter, {"Ctrl+", "Return+", "Return-", "Ctrl-"}},
      {S::CmdEnter, {"Meta+", "Return+", "Return-", "Meta-"}},
  };
  for (const auto& [key, expected] : submits) {
    platform::sim::SimKeyInjector keys;
    ASSERT_TRUE(send_auto_submit(keys, key));
    std::vector<std::string> sent;
    for (const auto& e : keys.injected()) sent.push_back(testing::key_name(e.vk) + (e.down ? "+" : "-"));
    EXPECT_EQ(sent, expected);
  }
}

TEST(KeySequences, TheFirstFailingStepEndsTheSequenceWithItsOwnText) {
  struct Case {
    // A paste chord and a submit key are brought to one signature so that both run through the
    // same loop.
    std::function<std::expected<void, std::string>(platform::KeyInjector&, Clock&)> run;
    std::vector<std::string> texts;  // the text of each step, in order
  };
  auto chord = [](M m) {
    return [m](platform::KeyInjector& k, Clock& c) { return send_paste_chord(k, c, m); };
  };
  auto submit = [](settings::AutoSubmitKey s) {
    return [s](platform::KeyInjector& k, Clock&) { return send_auto_submit(k, s); };
  };
  const std::vector<Case> cases = {
      {chord(M::CtrlV), {"Failed to press modifier key", "Failed to click V key", "Failed to release modifier key"}},
      {chord(M::ShiftInsert), {"Failed to press Shift key", "Failed to click Insert key", "Failed to release Shift key"}},
      {chord(M::CtrlShiftV),
       {"Failed to press modifier key", "Failed to press Shift key", "Failed to click V key",
        "Failed to release Shift key", "Failed to release modifier key"}},
      {submit(settings::AutoSubmitKey::Enter), {"Failed to press Return key", "Failed to release Return key"}},
      {submit(settings::AutoSubmitKey::CtrlEnter),
       {"Failed to press Control key", "Failed to press Return key", "Failed to release Return key",
        "Failed to release Control key"}},
      {submit(settings::AutoSubmitKey::CmdEnter),
       {"Failed to press Meta/Cmd key", "Failed to press Return key", "Failed to release Return key",
        "Failed to release Meta/Cmd key"}},
  };
  for (const Case& c : cases) {
    for (std::size_t k = 0; k < c.texts.size(); ++k) {
      // A refusal that lasts, and one of that step alone: either way the
      // sequence ends with the step's text, and once the system takes keys
      // again nothing the sequence pressed is left down.
      for (bool lasting : {true, false}) {
        SCOPED_TRACE(c.texts[k] + (lasting ? " (lasting)" : " (once)"));
        SteppingClock clock;
        platform::sim::SimKeyInjector keys;
        // nullopt keeps refusing from step k onward, while 1 refuses only step k itself.
        keys.fail_from(k, "refused", lasting ? std::nullopt : std::optional<std::size_t>(1));
        std::expected<void, std::string> sent;
        {
          AutoAdvance driver(clock);
          sent = c.run(keys, clock);
        }
        ASSERT_FALSE(sent);
        // The error is the step's own text, a colon, and the injector's message.
        EXPECT_EQ(sent.error(), c.texts[k] + ": refused");
        // When the first step is refused, nothing at all is recorded.
        if (k == 0) {
          EXPECT_TRUE(keys.injected().empty());
        }
        // Only a single refusal lets the releases that follow get through; a lasting refusal would
        // refuse them too, so held keys are checked only in that case.
        if (!lasting) {
          EXPECT_TRUE(keys.held().empty());
        }
      }
    }
  }
}

TEST(KeySequences, KeysLeftDownByAFailedStepGoUpInReverseOrder) {
  // Control+Shift+V whose V is refused: Shift goes up before Control, and
  // nothing else is sent after the refusal.
  SteppingClock clock;
  platform::sim::SimKeyInjector keys;
  // Step 2 of Control+Shift+V is the click of V, and it is refused once.
  keys.fail_from(2, "refused", 1);
  {
    AutoAdvance driver(clock);
    ASSERT_FALSE(send_paste_chord(keys, clock, M::CtrlShiftV));
  }
  std::vector<std::string> sent;
  for (const auto& e : keys.injected()) sent.push_back(testing::key_name(e.vk) + (e.down ? "+" : "-"));
  // V never appears, and the keys still down come up in the reverse order of their presses.
  EXPECT_EQ(sent, (std::vector<std::string>{"Ctrl+", "Shift+", "Shift-", "Ctrl-"}));
}

class PasteText : public testing::OutputFixture {
 protected:
  // What the focused application finds on the clipboard when the paste key
  // (V or Insert) goes down.
  void watch_paste_key() {
    // The callback runs for each injection and reads the clipboard at the moment V or Insert goes
    // down, which is the text the focused application would paste.
    sim_.key_injector->on_injected([this](const platform::sim::SimKeyInjector::Injected& e) {
      if (e.is_text || !e.down || (e.vk != platform::vk::kV && e.vk != platform::vk::kInsert)) return;
      auto text = sim_.clipboard->read_text();
      std::lock_guard lock(seen_mu_);
      // A failed read is stored in angle brackets so that it can be told apart from a text.
      seen_.push_back(text ? *text : "<" + text.error() + ">");
    });
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(seen_mu_);
    return seen_;
  }
  // The paste runs while the clock moves from one wake-up to the next, so its delays pass at once
  // on the fixture's clock.
  std::expected<PasteOutcome, std::string> paste(std::string text) {
    return advancing([&] { return paste_text(std::move(text), app_); });
  }
  void elevate_foreground() {
    // The foreground window belongs to pid 4242, and that process reports the administrator level.
    sim_.foreground->set_window(platform::ForegroundWindow{9, "Administrator: Setup", 4242});
    sim_.foreground->set_process(4242, platform::ProcessIdentity{"setup", platform::kAdministratorLevel});
  }

  std::mutex seen_mu_;
  std::vector<std::string> seen_;
};

TEST_F(PasteText, CtrlVPastesTheTextAndPutsTheOldTextBackAfterTheSecondDelay) {
  ASSERT_TRUE(sim_.clipboard->write_text("old"));
  watch_paste_key();
  auto pasted = paste("hello");
  ASSERT_TRUE(pasted) << pasted.error();
  EXPECT_FALSE(pasted->blocked_by_elevation);
  EXPECT_EQ(seen(), std::vector<std::string>{"hello"});
  // Written at once, the chord after paste_delay_ms (60), Control held 100 ms,
  // the old text back paste_delay_after_ms (60) after the chord.
  EXPECT_EQ(injected(), (Keys{{"Ctrl", true, 60}, {"V", true, 60}, {"V", false, 60}, {"Ctrl", false, 160}}));
  // The change at 0 ms is the setup's write. "hello" follows at once, and "old" returns at 220 ms:
  // 60 ms before the chord, Control released at 160, then 60 ms more.
  EXPECT_EQ(clipboard_changes(),
            (std::vector<std::pair<long long, std::string>>{{0, "old"}, {0, "hello"}, {220, "old"}}));
  EXPECT_TRUE(logged_line("Using paste method: CtrlV, delay before: 60ms, delay after: 60ms"));
}

TEST_F(PasteText, TheClipboardGetsBackWhatItHeldOrIsClearedAgain) {
  const platform::ClipboardImage image{1, 1, {9, 8, 7, 6}};
  struct Case {
    const char* what;
    std::function<void()> before;
    std::string after;
    bool image_line;
  };
  // Each case fills the clipboard before the paste, and `after` is how the last change reads;
  // "<empty>" means the clipboard was cleared again.
  const std::vector<Case> cases = {
      {"text", [&] { (void)sim_.clipboard->write_text("old"); }, "old", false},
      {"an empty text counts as empty", [&] { (void)sim_.clipboard->write_text(""); }, "<empty>", false},
      {"a picture", [&] { (void)sim_.clipboard->write_image(image); }, "<image 1x1>", true},
      {"nothing", [&] { (void)sim_.clipboard->clear(); }, "<empty>", false},
      {"neither text nor picture",
       [&] { sim_.clipboard->set_formats({{"application/x-other", {1, 2, 3}}}); }, "<empty>", false},
  };
  set([](settings::AppSettings& s) { s.paste_method = M::ShiftInsert; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The log is cleared for each case so that the image line is checked for that case alone.
    log_->clear();
    c.before();
    ASSERT_TRUE(paste("hello"));
    EXPECT_EQ(clipboard_changes().back().second, c.after);
    EXPECT_EQ(logged_line("Restoring image to clipboard"), c.image_line);
    if (c.image_line) {
      // The restored picture matches the original byte for byte.
      EXPECT_EQ(sim_.clipboard->read_image().value(), image);
    }
  }
}

TEST_F(PasteText, AFailedChordStillRestoresTheClipboardAndAFailedWriteRestoresNothing) {
  ASSERT_TRUE(sim_.clipboard->write_text("old"));
  // Control goes down, and the click of V (step 1) is refused from then on.
  sim_.key_injector->fail_from(1, "no display");
  auto pasted = paste("hello");
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error(), "Failed to click V key: no display");
  // The old text is back even though the chord failed.
  EXPECT_EQ(sim_.clipboard->read_text().value(), "old");
  sim_.key_injector->fail_from(0, std::nullopt);

  // When clipboard access is refused, the paste fails with that message, and the old text is
  // neither replaced nor restored.
  sim_.clipboard->fail_access("clipboard locked");
  auto refused = paste("hello");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "clipboard locked");
  sim_.clipboard->fail_access(std::nullopt);
  EXPECT_EQ(sim_.clipboard->read_text().value(), "old");
  EXPECT_EQ(injected().size(), 1u) << "only the first chord's Control went out";
}

TEST_F(PasteText, NoneWithCopyToClipboardInjectsNothingAndLeavesTheText) {
  set([](settings::AppSettings& s) {
    // With None, no key is sent even though auto-submit is on, and the pasted text stays on the
    // clipboard in place of the old one.
    s.paste_method = M::None;
    s.clipboard_handling = settings::ClipboardHandling::CopyToClipboard;
    s.auto_submit = true;
  });
  ASSERT_TRUE(sim_.clipboard->write_text("old"));
  auto pasted = paste("hello");
  ASSERT_TRUE(pasted);
  EXPECT_TRUE(injected().empty());
  EXPECT_EQ(sim_.clipboard->read_text().value(), "hello");
  EXPECT_TRUE(logged_line("PasteMethod::None selected - skipping paste action"));
}

TEST_F(PasteText, ATrailingSpaceIsAppendedOnceToWhatEveryMethodOutputs) {
  watch_paste_key();
  set([](settings::AppSettings& s) {
    s.append_trailing_space = true;
    s.clipboard_handling = settings::ClipboardHandling::CopyToClipboard;
  });
  ASSERT_TRUE(paste("ends with space "));
  // A text that already ends in a space still gets one more, so it ends in two spaces.
  EXPECT_EQ(seen(), std::vector<std::string>{"ends with space  "});
  EXPECT_EQ(sim_.clipboard->read_text().value(), "ends with space  ") << "the copy is the same text";

  set([](settings::AppSettings& s) { s.paste_method = M::Direct; });
  // The earlier records are taken away so that only the direct method's output is compared.
  sim_.key_injector->take_injected();
  ASSERT_TRUE(paste("typed."));
  // The direct method types the text, trailing space included, as a single text event at the
  // current time, with no delay.
  EXPECT_EQ(injected(), (Keys{{"text:typed. ", false, now_ms()}}));
}

TEST_F(PasteText, ARawPasteOutputsTheTextUnchangedWhateverTheSettingsSay) {
  set([](settings::AppSettings& s) {
    s.paste_method = M::Direct;
    s.append_trailing_space = true;
    s.auto_submit = true;
    s.clipboard_handling = settings::ClipboardHandling::CopyToClipboard;
  });
  ASSERT_TRUE(sim_.clipboard->write_text("old"));
  {
    // The scope turns raw paste on while it lives: no trailing space, no submit key and no copy,
    // so the clipboard still holds "old".
    RawPasteScope raw;
    EXPECT_TRUE(raw_paste_active());
    ASSERT_TRUE(paste("Hallo"));
  }
  EXPECT_FALSE(raw_paste_active());
  EXPECT_EQ(injected(), (Keys{{"text:Hallo", false, 0}}));
  EXPECT_EQ(sim_.clipboard->read_text().value(), "old");
}

TEST_F(PasteText, AutoSubmitFollowsAfterFiftyMillisecondsAndItsFailureOnlyWarns) {
  set([](settings::AppSettings& s) {
    s.paste_method = M::Direct;
    s.auto_submit = true;
    s.auto_submit_key = settings::AutoSubmitKey::CtrlEnter;
  });
  ASSERT_TRUE(paste("go"));
  // The text is typed at 0 ms, and the Control+Return chord follows 50 ms later with no hold.
  EXPECT_EQ(injected(), (Keys{{"text:go", false, 0},
                              {"Ctrl", true, 50},
                              {"Return", true, 50},
                              {"Return", false, 50},
                              {"Ctrl", false, 50}}));

  // Step 1, the press of Control for the submit key, is refused; the paste still succeeds and only
  // a warning is logged.
  sim_.key_injector->fail_from(1, "refused");
  auto pasted = paste("again");
  EXPECT_TRUE(pasted);
  EXPECT_TRUE(logged_line("Paste succeeded, but auto-submit failed: Failed to press Control key: refused"));
}

TEST_F(PasteText, AnElevatedForegroundWindowIsReportedWhateverThePasteDid) {
  elevate_foreground();
  set([](settings::AppSettings& s) {
    s.auto_submit = true;
    s.clipboard_handling = settings::ClipboardHandling::CopyToClipboard;
  });
  auto pasted = paste("secret");
  ASSERT_TRUE(pasted);
  EXPECT_TRUE(pasted->blocked_by_elevation);
  // Everything still ran: chord, submit key and copy.
  EXPECT_EQ(injected().size(), 6u);
  EXPECT_EQ(sim_.clipboard->read_text().value(), "secret");

  // A refusal from the very first key still ends in success, with the elevation flag set and the
  // failure logged.
  sim_.key_injector->fail_from(0, "blocked by the system");
  auto failed = paste("secret");
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->blocked_by_elevation);
  EXPECT_TRUE(logged_line("Paste into an elevated window failed: Failed to press modifier key: blocked by the system"));

  // Methods that send no keys do not ask.
  sim_.key_injector->fail_from(0, std::nullopt);
  set([](settings::AppSettings& s) { s.paste_method = M::None; });
  // None sends no keys, so the foreground window is not checked and the flag stays false.
  EXPECT_FALSE(paste("x")->blocked_by_elevation);
}

TEST_F(PasteText, AReliablePasteThatCannotStartFallsBackToThePlainPasteWithOneWarning) {
  set([](settings::AppSettings& s) { s.reliable_paste = true; });
  // When the clipboard owner cannot be created, the reliable paste gives way to the plain one with
  // a single warning, and the timing matches the Ctrl+V test.
  sim_.clipboard->fail_create_owner("CreateWindowEx failed: out of windows");
  ASSERT_TRUE(sim_.clipboard->write_text("old"));
  ASSERT_TRUE(paste("hello"));
  const auto lines = log_->lines();
  auto warnings = std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.level == log::Level::Warn; });
  EXPECT_EQ(warnings, 1);
  EXPECT_TRUE(logged_line(
      "Reliable paste unavailable (CreateWindowEx failed: out of windows); falling back to legacy paste"));
  EXPECT_EQ(injected(), (Keys{{"Ctrl", true, 60}, {"V", true, 60}, {"V", false, 60}, {"Ctrl", false, 160}}));
  EXPECT_EQ(clipboard_changes().back(), (std::pair<long long, std::string>{220, "old"}));
}

TEST(InputJobs, FailWithoutTheSimulatorAndWhenTheMainThreadIsGone) {
  shell::App app = shell::App::create();
  std::thread loop([&] { app.run(); });
  // Before the input simulator is set up, a job fails with kInputNotInitialized.
  auto no_simulator = run_input_job(app, [](platform::KeyInjector&) -> std::expected<void, std::string> { return {}; });
  EXPECT_EQ(no_simulator.error(), kInputNotInitialized);
  app.exit(0);
  loop.join();
  // Once the loop has exited, no thread is left to take the request, and the job fails with that
  // message.
  auto gone = run_input_job(app, [](platform::KeyInjector&) -> std::expected<void, std::string> { return {}; });
  EXPECT_EQ(gone.error(), "Main thread dropped the input request");
}

// ---- The person's own paste program ---------------------------------------------

class ExternalScript : public PasteText {
 protected:
  // An executable shell script in the test's folder.
  std::string script(const std::string& name, const std::string& body) {
    // The script gets a /bin/sh first line, is made executable with mode 0755, and its path is
    // returned.
    std::filesystem::path path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path.string();
  }
  void use(const std::string& path) {
    set([&](settings::AppSettings& s) {
      s.paste_method = M::ExternalScript;
      s.external_script_path = path;
    });
  }
  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(ExternalScript, TheTextArrivesAsOneArgumentThatNoShellReads) {
  // The script writes its argument count and its first argument into "got" in its own folder.
  const std::string path = script("record.sh", "printf '%s|%s' \"$#\" \"$1\" > \"$(dirname \"$0\")/got\"");
  use(path);
  set([](settings::AppSettings& s) { s.append_trailing_space = true; });
  elevate_foreground();  // the program is not a key sender: no check
  // The text holds shell syntax, so any shell that read it would create "pwned".
  const std::string text = "it's $(touch pwned) `id` \"quoted\"; rm -rf /tmp/nothing\nline two";
  auto pasted = paste(text);
  ASSERT_TRUE(pasted) << pasted.error();
  EXPECT_FALSE(pasted->blocked_by_elevation);
  // "1|" shows that the whole text, its trailing space included, arrived as one argument.
  EXPECT_EQ(read("got"), "1|" + text + " ");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "pwned"));
  // Both the test folder and the working folder are checked for the marker.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  EXPECT_TRUE(logged_line("Pasting via external script: " + path));
}

TEST_F(ExternalScript, FailuresNameTheProgramAndItsExitCode) {
  const std::string failing = script("fail.sh", "exit 1");
  use(failing);
  // A normal exit shows its code as Some(1), and a process ended by a signal shows None.
  EXPECT_EQ(paste("x").error(), "External script '" + failing + "' failed with exit code Some(1)");

  const std::string killed = script("killed.sh", "kill -9 $$");
  use(killed);
  EXPECT_EQ(paste("x").error(), "External script '" + killed + "' failed with exit code None");

  const std::string missing = (dir_ / "missing.sh").string();
  use(missing);
  auto not_there = paste("x");
  ASSERT_FALSE(not_there);
  // A program that cannot be started gives this prefix followed by the system's text.
  EXPECT_TRUE(not_there.error().starts_with("Failed to execute external script '" + missing + "': "))
      << not_there.error();

  set([](settings::AppSettings& s) { s.external_script_path = std::nullopt; });
  // An unset path and an empty path get the same error.
  EXPECT_EQ(paste("x").error(), "External script path is not configured");
  set([](settings::AppSettings& s) { s.external_script_path = ""; });
  EXPECT_EQ(paste("x").error(), "External script path is not configured");
}

TEST_F(ExternalScript, AProgramThatHangsIsKilledAtTheTimeLimit) {
  // The script records its pid and then replaces itself with sleep, so the recorded pid is the
  // process that hangs.
  const std::string path = script("hang.sh", "echo $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 600");
  use(path);
  // paste_text runs without the driver, so only this test moves the clock.
  auto pasted = std::async(std::launch::async, [&] { return paste_text("x", app_); });
  // This waits up to about five real seconds for the script to write its pid.
  for (int i = 0; i < 5000 && read("pid").empty(); ++i) std::this_thread::sleep_for(1ms);
  const pid_t pid = std::stoi(read("pid"));
  // Twenty-nine seconds stay under the 30 s limit.
  clock_->advance(29s);
  EXPECT_EQ(pasted.wait_for(100ms), std::future_status::timeout) << "not before the limit";
  // The paste fixes its deadline just after the program starts; on a busy
  // machine that can be after the advance above, which only moves the limit
  // later. Time goes on a second at a time until the paste gives up.
  for (int second = 0; second < 40 && pasted.wait_for(50ms) != std::future_status::ready; ++second)
    clock_->advance(1s);
  ASSERT_EQ(pasted.wait_for(5s), std::future_status::ready) << "never killed";
  auto result = pasted.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "External script '" + path + "' did not finish within 30 s and was killed");
  // ESRCH from a signal-0 probe means no process with that pid remains.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH) << "killed and reaped";
}

TEST_F(ExternalScript, OutputIsDrainedAndKeptOnlyUpToTheCap) {
  // Far more than a pipe holds: a program whose output nobody read would block.
  const std::string path = script("chatty.sh", "head -c 2000000 /dev/zero | tr '\\0' 'a'; echo done >&2");
  use(path);
  ASSERT_TRUE(paste("x"));
  bool found = false;
  for (const std::string& line : logged("korva_app_lib::clipboard")) {
    if (!line.starts_with("External script '" + path + "' wrote (cut short): ")) continue;
    found = true;
    // The kept output is at most 16 KiB, and the 200 extra characters allow for the line's prefix.
    EXPECT_LE(line.size(), 16 * 1024 + 200u);
  }
  EXPECT_TRUE(found);
}

TEST_F(ExternalScript, ATextWithANulCharacterIsRefusedBeforeAnythingStarts) {
  const std::string path = script("marker.sh", "touch \"$(dirname \"$0\")/started\"");
  use(path);
  // Giving the length 3 keeps the NUL inside the string.
  auto pasted = paste(std::string("a\0b", 3));
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error(), "External script '" + path + "' cannot be given a text containing a NUL character");
  // The missing marker shows that the program was never started.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "started"));
}

}  // namespace
}  // namespace korva::dictation
