// The X11 back-ends against a real X server (Xvfb :99 with openbox): the key
// source and its taps, the key state, key and text injection, global shortcuts
// and the focused window, with a GTK entry window as the focused application
// and xdotool as the person's keyboard and mouse.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_desktop.h"
#include "x11_test_support.h"

namespace korva::platform::linux_impl::x11 {
namespace {

using namespace std::chrono_literals;
using testing::DisplayLock;
using testing::EntryWindow;
using testing::on_display;

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 3s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

int xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  return on_display(std::move(args));
}

// A sink pumped on its own thread, as a key listener pumps its tap.
class RecordingSink final : public KeySink {
 public:
  RecordingSink(KeySource& source, std::function<Verdict(const RawInput&)> answer) : answer_(std::move(answer)) {
    auto tap = source.open(*this);
    if (!tap) throw std::runtime_error(tap.error().message);
    tap_ = std::move(*tap);
    thread_ = std::thread([this] {
      while (running_) tap_->pump(5ms);
    });
  }
  ~RecordingSink() override {
    running_ = false;
    thread_.join();
  }
  Verdict on_input(const RawInput& input) override {
    Verdict v = answer_(input);
    std::lock_guard lock(mu_);
    seen_.push_back({input, v});
    return v;
  }
  void on_signal(SessionSignal signal) override {
    std::lock_guard lock(mu_);
    signals_.push_back(signal);
  }
  KeyTap& tap() { return *tap_; }
  std::vector<SessionSignal> signals() {
    std::lock_guard lock(mu_);
    return signals_;
  }
  struct Seen {
    RawInput input;
    Verdict verdict;
  };
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    seen_.clear();
  }
  // Whether a transition of `vk` with `down` was seen, and what it was answered.
  std::optional<Seen> find(std::uint32_t vk, bool down) {
    std::lock_guard lock(mu_);
    for (const Seen& s : seen_)
      if (!s.input.button && s.input.vk == vk && s.input.down == down) return s;
    return std::nullopt;
  }

 private:
  std::function<Verdict(const RawInput&)> answer_;
  std::unique_ptr<KeyTap> tap_;
  std::atomic<bool> running_{true};
  std::mutex mu_;
  std::vector<Seen> seen_;
  std::vector<SessionSignal> signals_;
  std::thread thread_;
};

class X11Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVA_REQUIRE_X11_DISPLAY();
    lock_.emplace();
    desktop_ = make_x11_backends(testing::kTestDisplay);
  }
  std::unique_ptr<EntryWindow> entry() {
    auto w = std::make_unique<EntryWindow>(KORVA_X11_ENTRY_WINDOW);
    if (!w->wait_ready()) ADD_FAILURE() << "the entry window did not get the focus";
    return w;
  }

  std::optional<DisplayLock> lock_;
  X11Backends desktop_;
};

TEST_F(X11Desktop, TheTapSeesEveryKeyAndButtonAndWithholdsOnlyGrabbedCombinations) {
  auto window = entry();
  std::atomic<bool> swallow{true};
  RecordingSink sink(*desktop_.key_source, [&](const RawInput& in) {
    return !in.button && in.vk == 0x41 && swallow ? Verdict::Swallow : Verdict::Pass;
  });
  sink.tap().set_swallowable({{.vk = 0x41, .modifiers = 0x1}});  // shift+A
  std::this_thread::sleep_for(300ms);                             // the grab goes in on the watcher's thread

  ASSERT_EQ(xdotool({"type", "--delay", "20", "ab"}), 0);
  EXPECT_EQ(window->wait_text("ab"), "ab") << "plain A is not grabbed: the sink cannot withhold it";
  ASSERT_TRUE(eventually([&] { return sink.find(0x42, false).has_value(); }));
  auto a = sink.find(0x41, true);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->input.scan, 0x1Eu);
  EXPECT_EQ(a->input.tag, 0u);

  // The grabbed combination: withheld while the sink swallows it, handed on when it passes.
  ASSERT_EQ(xdotool({"key", "shift+a"}), 0);
  ASSERT_TRUE(eventually([&] { return sink.find(0xA0, false).has_value(); }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(window->text(), "ab");
  swallow = false;
  ASSERT_EQ(xdotool({"key", "shift+a"}), 0);
  EXPECT_EQ(window->wait_text("abA"), "abA");

  sink.clear();
  // A side button: the window manager opens a menu (and grabs the keyboard)
  // for a right click on the desktop.
  ASSERT_EQ(xdotool({"click", "8"}), 0);
  ASSERT_TRUE(eventually([&] {
    auto s = sink.seen();
    return s.size() >= 2 && s[0].input.button == MouseButton::X && s[0].input.x_button == 1 && s[0].input.down &&
           !s[1].input.down;
  }));
}

TEST_F(X11Desktop, InjectedKeysComeBackWithTheirTagAndTheMenuMaskTypesNothing) {
  auto window = entry();
  RecordingSink sink(*desktop_.key_source, [](const RawInput&) { return Verdict::Pass; });
  constexpr std::uint32_t kTag = 0x6B6F7276;
  const InjectedKey mask[] = {{.vk = 0xE8, .down = true, .tag = kTag}, {.vk = 0xE8, .down = false, .tag = kTag}};
  EXPECT_EQ(desktop_.key_source->inject(mask), 2u);
  ASSERT_TRUE(eventually([&] { return sink.find(0xE8, false).has_value(); }));
  EXPECT_EQ(sink.find(0xE8, true)->input.tag, kTag);
  const InjectedKey b[] = {{.vk = 0x42, .down = true, .tag = kTag}, {.vk = 0x42, .down = false, .tag = kTag}};
  EXPECT_EQ(desktop_.key_source->inject(b), 2u);
  EXPECT_EQ(window->wait_text("b"), "b") << "the menu mask typed something";
  ASSERT_TRUE(eventually([&] { return sink.find(0x42, false).has_value(); }));
  EXPECT_EQ(sink.find(0x42, true)->input.tag, kTag);
  // The person's own keys carry no tag.
  ASSERT_EQ(xdotool({"key", "c"}), 0);
  ASSERT_TRUE(eventually([&] { return sink.find(0x43, true).has_value(); }));
  EXPECT_EQ(sink.find(0x43, true)->input.tag, 0u);
  EXPECT_EQ(desktop_.key_source->physical_modifiers(), HeldModifierKeys{});
}

TEST_F(X11Desktop, AKeyHeldThroughItsGrabRepeatsAndEveryInputCarriesWhenItHappened) {
  auto window = entry();
  constexpr std::uint32_t kF12 = 0x7B;
  RecordingSink sink(*desktop_.key_source, [](const RawInput& in) {
    return !in.button && in.vk == kF12 ? Verdict::Swallow : Verdict::Pass;
  });
  sink.tap().set_swallowable({{.vk = kF12}});
  std::this_thread::sleep_for(300ms);  // the grab goes in on the watcher's thread
  auto presses = [&] {
    std::size_t n = 0;
    for (const auto& s : sink.seen()) n += !s.input.button && s.input.vk == kF12 && s.input.down;
    return n;
  };
  const SteadyTime before = std::chrono::steady_clock::now();
  ASSERT_EQ(xdotool({"keydown", "F12"}), 0);
  // Held until the server repeats it: each repeat reaches the tap as a press.
  const bool repeated = eventually([&] { return presses() >= 3; }, 10s);
  ASSERT_EQ(xdotool({"keyup", "F12"}), 0);
  ASSERT_TRUE(repeated) << presses() << " presses of a held F12";
  ASSERT_TRUE(eventually([&] { return sink.find(kF12, false).has_value(); }));
  const SteadyTime after = std::chrono::steady_clock::now();
  EXPECT_EQ(window->text(), "") << "the swallowed key and its repeats reached the window";

  // Every input carries the server's moment of it, in order, inside the span
  // of the test (a millisecond of rounding aside).
  std::optional<SteadyTime> last;
  for (const auto& s : sink.seen()) {
    if (s.input.button || s.input.vk != kF12) continue;
    ASSERT_TRUE(s.input.at.has_value()) << "an F12 input without its time";
    EXPECT_GE(*s.input.at, before - 1ms);
    EXPECT_LE(*s.input.at, after);
    if (last) {
      EXPECT_GE(*s.input.at, *last);
    }
    last = s.input.at;
  }
  // The release came after the press by at least the repeat delay.
  EXPECT_GT(*sink.find(kF12, false)->input.at, *sink.find(kF12, true)->input.at);
}

TEST_F(X11Desktop, TheScreenSaverLocksAndUnlocksTheTaps) {
  RecordingSink sink(*desktop_.key_source, [](const RawInput&) { return Verdict::Pass; });
  // A key makes sure the watcher runs before the saver is switched on.
  ASSERT_EQ(xdotool({"key", "shift"}), 0);
  ASSERT_TRUE(eventually([&] { return sink.find(0xA0, false).has_value(); }));
  auto connection = Connection::open(testing::kTestDisplay);
  ASSERT_TRUE(connection) << connection.error();
  ::Display* d = (*connection)->display();
  // The saver goes off again whatever happens: the other tests read the screen.
  struct SaverOff {
    ::Display* d;
    ~SaverOff() {
      XForceScreenSaver(d, ScreenSaverReset);
      XSync(d, False);
    }
  } saver_off{d};
  XForceScreenSaver(d, ScreenSaverActive);
  XSync(d, False);
  ASSERT_TRUE(eventually([&] { return !sink.signals().empty(); }, 5s)) << "no signal when the saver came on";
  XForceScreenSaver(d, ScreenSaverReset);
  XSync(d, False);
  ASSERT_TRUE(eventually([&] { return sink.signals().size() >= 2; }, 5s)) << "no signal when the saver went off";
  EXPECT_EQ(sink.signals(), (std::vector<SessionSignal>{SessionSignal::Lock, SessionSignal::Unlock}));
  // A re-arm, as the listener makes after the unlock, leaves the tap hearing keys.
  ASSERT_TRUE(sink.tap().rearm()) << "re-arm failed";
  sink.clear();
  ASSERT_EQ(xdotool({"key", "x"}), 0);
  EXPECT_TRUE(eventually([&] { return sink.find(0x58, false).has_value(); }));
}

// logind's signals on a bus of the test's own, standing in for the system bus.
// libdbus reads the system bus's address once per process, so this test needs
// a process of its own (ctest runs each test alone).
TEST_F(X11Desktop, ASleepAndASessionLockFromLogindReachTheTaps) {
  SpawnOptions o;
  o.program = "dbus-daemon";
  o.args = {"--session", "--nofork", "--print-address",
            "--address=unix:path=/tmp/korva-logind-" + std::to_string(::getpid())};
  auto daemon = spawn(o);
  ASSERT_TRUE(daemon) << daemon.error();
  std::string address;
  {
    int fd = daemon->take_stdout();
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') address += c;
    ::close(fd);
  }
  ASSERT_FALSE(address.empty()) << "the bus daemon gave no address";
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  struct Unset {
    ~Unset() { ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }
  } unset;

  RecordingSink sink(*desktop_.key_source, [](const RawInput&) { return Verdict::Pass; });
  auto send = [&](std::vector<std::string> signal) {
    SpawnOptions sender;
    sender.program = "dbus-send";
    sender.args = {"--bus=" + address, "--type=signal"};
    sender.args.insert(sender.args.end(), signal.begin(), signal.end());
    if (auto child = spawn(sender)) (void)child->wait_for(*real_clock(), 5s);
  };
  // Sent until heard: the watcher joins the bus on a thread of its own.
  auto send_until_heard = [&](const std::vector<std::string>& signal) {
    const std::size_t before = sink.signals().size();
    return eventually(
        [&] {
          send(signal);
          return eventually([&] { return sink.signals().size() > before; }, 500ms);
        },
        10s);
  };
  const std::string login1 = "/org/freedesktop/login1";
  const std::string session = "/org/freedesktop/login1/session/_31";
  ASSERT_TRUE(send_until_heard({login1, "org.freedesktop.login1.Manager.PrepareForSleep", "boolean:false"}));
  ASSERT_TRUE(send_until_heard({session, "org.freedesktop.login1.Session.Lock"}));
  // Going to sleep is no news for the taps; only coming back is.
  send({login1, "org.freedesktop.login1.Manager.PrepareForSleep", "boolean:true"});
  ASSERT_TRUE(send_until_heard({session, "org.freedesktop.login1.Session.Unlock"}));
  // A signal sent again before the first one was heard may come twice.
  std::vector<SessionSignal> got = sink.signals();
  got.erase(std::unique(got.begin(), got.end()), got.end());
  EXPECT_EQ(got, (std::vector<SessionSignal>{SessionSignal::Resume, SessionSignal::Lock, SessionSignal::Unlock}));
  daemon->kill();
}

TEST_F(X11Desktop, KeyStateSeesAHeldKeyAndAClickBetweenQueries) {
  KeyState& state = *desktop_.key_state;
  EXPECT_EQ(state.key(0x10), (KeyStateReading{false, false}));  // watching begins
  EXPECT_EQ(state.button(MouseButton::Left), (KeyStateReading{false, false}));
  ASSERT_EQ(xdotool({"keydown", "shift"}), 0);
  ASSERT_TRUE(eventually([&] { return state.key(0xA0).down; }));
  EXPECT_EQ(state.key(0x10), (KeyStateReading{true, true}));
  EXPECT_EQ(state.key(0x10), (KeyStateReading{true, false}));
  EXPECT_FALSE(state.key(0xA1).down) << "the right Shift is up";
  ASSERT_EQ(xdotool({"keyup", "shift"}), 0);
  EXPECT_TRUE(eventually([&] { return !state.key(0x10).down; }));

  ASSERT_EQ(xdotool({"click", "1"}), 0);
  KeyStateReading click;
  ASSERT_TRUE(eventually([&] {
    click = state.button(MouseButton::Left);
    return click.pressed_since_last_query;
  }));
  EXPECT_FALSE(click.down);
  EXPECT_EQ(state.button(MouseButton::Left), (KeyStateReading{false, false}));
}

TEST_F(X11Desktop, KeyStateTypingLeavesOutModifiersAndLockKeys) {
  auto window = entry();  // the letter goes somewhere harmless
  KeyState& state = *desktop_.key_state;
  EXPECT_FALSE(state.typed_since_last_query());  // watching begins
  ASSERT_EQ(xdotool({"key", "shift", "ctrl", "alt", "Caps_Lock", "Caps_Lock"}), 0);
  // The last key below is seen by the watcher before the typing count is
  // read, so modifiers that came first are surely counted already.
  ASSERT_TRUE(eventually([&] { return state.key(0x14).pressed_since_last_query; }));
  EXPECT_FALSE(state.typed_since_last_query());
  ASSERT_EQ(xdotool({"key", "x"}), 0);
  EXPECT_TRUE(eventually([&] { return state.typed_since_last_query(); }));
  EXPECT_FALSE(state.typed_since_last_query());
}

TEST_F(X11Desktop, TextAndKeysReachTheFocusedEntry) {
  auto window = entry();
  KeyInjector& keys = *desktop_.key_injector;
  ASSERT_TRUE(keys.text("Grüße, 世界! A&b").has_value());
  EXPECT_EQ(window->wait_text("Grüße, 世界! A&b"), "Grüße, 世界! A&b");
  // Control+A selects everything; the typed text replaces it.
  ASSERT_TRUE(keys.key(0x11, KeyDirection::Press).has_value());
  ASSERT_TRUE(keys.key(0x41, KeyDirection::Click).has_value());
  ASSERT_TRUE(keys.key(0x11, KeyDirection::Release).has_value());
  ASSERT_TRUE(keys.text("x").has_value());
  EXPECT_EQ(window->wait_text("x"), "x");
  // A held Shift does not change what is typed.
  ASSERT_EQ(xdotool({"keydown", "shift"}), 0);
  ASSERT_TRUE(keys.text("yz").has_value());
  ASSERT_EQ(xdotool({"keyup", "shift"}), 0);
  EXPECT_EQ(window->wait_text("xyz"), "xyz");

  ASSERT_EQ(xdotool({"mousemove", "321", "123"}), 0);
  EXPECT_EQ(keys.cursor_position(), (ScreenPoint{321, 123}));
}

TEST_F(X11Desktop, AShortcutFiresOncePerPressAndReleaseAndIsRefusedWhenHeldElsewhere) {
  GlobalShortcutService& service = *desktop_.global_shortcuts;
  std::mutex mu;
  std::vector<ShortcutState> fired;
  auto shortcut = *parse_global_shortcut("ctrl+alt+k");
  ASSERT_TRUE(service.register_shortcut(shortcut, [&](const GlobalShortcut& s, ShortcutState state, std::optional<SteadyTime>) {
    EXPECT_EQ(s, shortcut);
    std::lock_guard lock(mu);
    fired.push_back(state);
  }).has_value());
  EXPECT_TRUE(service.is_registered(shortcut));
  auto count = [&] {
    std::lock_guard lock(mu);
    return fired.size();
  };
  // Held long enough to repeat: still one press.
  ASSERT_EQ(xdotool({"keydown", "ctrl+alt+k"}), 0);
  std::this_thread::sleep_for(800ms);
  ASSERT_EQ(xdotool({"keyup", "k", "keyup", "alt", "keyup", "ctrl"}), 0);
  ASSERT_TRUE(eventually([&] { return count() >= 2; }));
  std::this_thread::sleep_for(100ms);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(fired, (std::vector<ShortcutState>{ShortcutState::Pressed, ShortcutState::Released}));
  }
  // With Num Lock on the combination still fires.
  ASSERT_EQ(xdotool({"key", "Num_Lock"}), 0);
  ASSERT_EQ(xdotool({"key", "ctrl+alt+k"}), 0);
  ASSERT_EQ(xdotool({"key", "Num_Lock"}), 0);
  EXPECT_TRUE(eventually([&] { return count() == 4; }));

  // Another program's service cannot have it, and its refusal leaves nothing behind.
  X11Backends other = make_x11_backends(testing::kTestDisplay);
  auto refused = other.global_shortcuts->register_shortcut(shortcut, [](const GlobalShortcut&, ShortcutState, std::optional<SteadyTime>) {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message.find("refused"), std::string::npos) << refused.error().message;
  EXPECT_FALSE(other.global_shortcuts->is_registered(shortcut));

  ASSERT_TRUE(service.unregister(shortcut).has_value());
  EXPECT_FALSE(service.unregister(shortcut).has_value());
  ASSERT_EQ(xdotool({"key", "ctrl+alt+k"}), 0);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(count(), 4u);
  // Released, the other service may take it now.
  EXPECT_TRUE(other.global_shortcuts->register_shortcut(shortcut, [](const GlobalShortcut&, ShortcutState, std::optional<SteadyTime>) {}).has_value());
}

TEST_F(X11Desktop, TheFocusedWindowNamesItsProcess) {
  auto window = entry();
  std::optional<ForegroundWindow> front;
  ASSERT_TRUE(eventually([&] {
    front = desktop_.foreground->foreground_window();
    return front && front->title == "korva test entry";
  })) << (front ? front->title : "no window");
  ASSERT_TRUE(front->pid.has_value());
  EXPECT_EQ(*front->pid, window->pid());
  auto identity = desktop_.foreground->process_identity(*front->pid);
  ASSERT_TRUE(identity.has_value()) << identity.error().message;
  EXPECT_EQ(identity->name.rfind("x11_entry_windo", 0), 0u) << identity->name;
}

TEST_F(X11Desktop, TheWindowListShowsTheEntryWithItsPlaceAndProgramUntilItGoes) {
  std::uint64_t id = 0;
  {
    auto window = entry();
    id = *window->wait_ready();
    ASSERT_EQ(xdotool({"windowmove", std::to_string(id), "200", "150"}), 0);
    std::optional<WindowInfo> info;
    ASSERT_TRUE(eventually([&] {
      info = desktop_.foreground->window_info(id);
      return info && info->rect && info->rect->left >= 190 && info->rect->left <= 210;
    })) << (info && info->rect ? std::to_string(info->rect->left) : "no window");
    EXPECT_EQ(info->title, "korva test entry");
    EXPECT_FALSE(info->minimised);
    EXPECT_GT(info->rect->right - info->rect->left, 300) << "the entry window is 400 pixels wide";
    ASSERT_TRUE(info->exe_path.has_value());
    EXPECT_TRUE(info->exe_path->ends_with("/x11_entry_window")) << *info->exe_path;

    auto listed = desktop_.foreground->visible_windows();
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.front().id, id) << "the focused window is on top";
    ASSERT_EQ(xdotool({"windowminimize", std::to_string(id)}), 0);
    EXPECT_TRUE(eventually([&] {
      auto now = desktop_.foreground->visible_windows();
      return std::none_of(now.begin(), now.end(), [&](const WindowInfo& w) { return w.id == id; });
    })) << "a minimised window is not listed";
    EXPECT_TRUE(desktop_.foreground->window_info(id)->minimised);
  }
  EXPECT_TRUE(eventually([&] { return !desktop_.foreground->window_info(id).has_value(); })) << "gone";
}

TEST(X11DisplayCheck, ADisplayThatCannotBeOpenedIsNamed) {
  auto none = check_x11_display(":97");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "cannot open X display \":97\"");
  // The back-ends connect on first use and report the same.
  X11Backends absent = make_x11_backends(":97");
  struct Sink final : KeySink {
    Verdict on_input(const RawInput&) override { return Verdict::Pass; }
    void on_signal(SessionSignal) override {}
  } sink;
  auto tap = absent.key_source->open(sink);
  ASSERT_FALSE(tap.has_value());
  EXPECT_EQ(tap.error().message, "cannot open X display \":97\"");
  EXPECT_EQ(absent.key_injector->text("x").error(), "cannot open X display \":97\"");
  EXPECT_EQ(absent.clipboard->read_text().error(), "cannot open X display \":97\"");
  EXPECT_FALSE(absent.foreground->foreground_window().has_value());
  EXPECT_FALSE(absent.global_shortcuts->register_shortcut(*parse_global_shortcut("ctrl+k"), {}).has_value());
}

// A key code left giving only VoidSymbol (a run that ended without restoring
// its keys) is spare again for the next run, so such leftovers cannot use up
// the keyboard's spare codes.
TEST(X11Keymap, AKeyCodeGivingOnlyVoidSymbolIsSpare) {
  KORVA_REQUIRE_X11_DISPLAY();
  DisplayLock lock;
  auto connection = Connection::open(testing::kTestDisplay);
  ASSERT_TRUE(connection.has_value()) << connection.error();
  ::Display* d = (*connection)->display();
  Keymap before;
  before.load(**connection);
  ASSERT_FALSE(before.spare_keycodes().empty());
  const unsigned kc = before.spare_keycodes().front();
  KeySym only_void[2] = {0xFFFFFF, 0xFFFFFF};
  XChangeKeyboardMapping(d, static_cast<int>(kc), 2, only_void, 1);
  XSync(d, False);
  Keymap after;
  after.load(**connection);
  KeySym none = NoSymbol;
  XChangeKeyboardMapping(d, static_cast<int>(kc), 1, &none, 1);
  XSync(d, False);
  EXPECT_EQ(after.symbol(kc), 0xFFFFFFul);
  EXPECT_NE(std::find(after.spare_keycodes().begin(), after.spare_keycodes().end(), kc), after.spare_keycodes().end());
}

}  // namespace
}  // namespace korva::platform::linux_impl::x11
