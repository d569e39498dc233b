#include "platform/linux/x11_input.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/scrnsaver.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "base/log.h"

namespace korva::platform::linux_impl::x11 {

namespace {

constexpr std::string_view kTarget = "korva_app_lib::platform::x11";
// Injected keys not seen again by then are taken as lost.
constexpr auto kPendingLife = std::chrono::seconds(2);

// One input handed to a tap, answered by the tap's pump, or a session signal
// (which nobody waits for).
struct Delivery {
  RawInput input;
  std::optional<SessionSignal> signal;
  bool done = false;
  Verdict verdict = Verdict::Pass;
};

bool covers(std::uint32_t wanted, std::uint32_t vk) {
  if (wanted == vk) return true;
  switch (wanted) {
    case 0x10: return vk == 0xA0 || vk == 0xA1;
    case 0x11: return vk == 0xA2 || vk == 0xA3;
    case 0x12: return vk == 0xA4 || vk == 0xA5;
    default: return false;
  }
}

}  // namespace

struct X11Input::TapLine {
  explicit TapLine(KeySink& s) : sink(s) {}
  KeySink& sink;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::shared_ptr<Delivery>> queue;
  bool removed = false;
  std::vector<SwallowTarget> swallowable;  // under X11Input::mu_
};

X11Input::X11Input(std::string display, std::chrono::milliseconds hook_timeout)
    : display_(std::move(display)), hook_timeout_(hook_timeout) {}

X11Input::~X11Input() {
  logind_.reset();  // its thread posts to the taps
  {
    std::lock_guard lock(mu_);
    for (auto& line : taps_) {
      std::lock_guard line_lock(line->mu);
      line->removed = true;
      line->cv.notify_all();
    }
  }
  loop_.reset();
}

std::expected<void, std::string> X11Input::start() {
  std::lock_guard lock(start_mu_);
  if (loop_ && !loop_->broken()) return {};
  loop_.reset();
  auto connection = Connection::open(display_);
  if (!connection) return std::unexpected(connection.error());
  ::Display* d = (*connection)->display();
  int event_base = 0, error_base = 0;
  if (!XQueryExtension(d, "XInputExtension", &xi_opcode_, &event_base, &error_base))
    return std::unexpected(std::string("the X server has no XInput extension"));
  int major = 2, minor = 2;
  if (XIQueryVersion(d, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2))
    return std::unexpected(fmt::format("the X server's XInput is {}.{}; raw key events need 2.2", major, minor));
  setup(**connection);
  loop_ = std::make_shared<LoopThread>("x11-input", std::move(*connection),
                                       [this](Connection& c, XEvent& e) { on_event(c, e); });
  if (!logind_) logind_ = std::make_unique<LogindSignals>([this](SessionSignal s) { post_signal(s); });
  return {};
}

void X11Input::setup(Connection& c) {
  ::Display* d = c.display();
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {0};
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XISetMask(bits, XI_RawButtonPress);
  XISetMask(bits, XI_RawButtonRelease);
  // Only for the repeat flag: a key press that reaches the root window.
  XISetMask(bits, XI_KeyPress);
  (void)c.checked([&] { XISelectEvents(d, c.root(), &mask, 1); });
  // Keys held through a grab repeat as presses alone, each one a repeat.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(d, True, &supported);
  xtest_devices_.clear();
  int count = 0;
  if (XIDeviceInfo* devices = XIQueryDevice(d, XIAllDevices, &count)) {
    for (int i = 0; i < count; ++i) {
      if (devices[i].name && std::strstr(devices[i].name, "XTEST")) xtest_devices_.insert(devices[i].deviceid);
    }
    XIFreeDeviceInfo(devices);
  }
  // The screen saver's start and end stand for the session being locked and
  // unlocked; without the extension no session signal comes.
  int saver_event_base = 0, saver_error_base = 0;
  screen_saver_event_ = -1;
  if (XScreenSaverQueryExtension(d, &saver_event_base, &saver_error_base) &&
      c.checked([&] { XScreenSaverSelectInput(d, c.root(), ScreenSaverNotifyMask); })) {
    screen_saver_event_ = saver_event_base + ScreenSaverNotify;
  }
  keymap_.load(c);
  resync_state(c);
}

void X11Input::resync_state(Connection& c) {
  char keys[32] = {0};
  XQueryKeymap(c.display(), keys);
  Window root = None, child = None;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned pointer = 0;
  XQueryPointer(c.display(), c.root(), &root, &child, &rx, &ry, &wx, &wy, &pointer);
  std::lock_guard lock(mu_);
  for (unsigned kc = 0; kc < 256; ++kc) {
    keycode_down_[kc] = (keys[kc / 8] >> (kc % 8)) & 1;
    auto key = pc_key_of_keycode(kc, keymap_.symbol(kc, 0));
    keycode_vk_[kc] = key ? key->vk : 0;
  }
  for (unsigned b = 1; b <= 5; ++b) button_down_[b] = pointer & (Button1Mask << (b - 1));
}

std::shared_ptr<LoopThread> X11Input::loop() {
  std::lock_guard lock(start_mu_);
  return loop_;
}

std::shared_ptr<X11Input::TapLine> X11Input::add_tap(KeySink& sink) {
  auto line = std::make_shared<TapLine>(sink);
  std::lock_guard lock(mu_);
  taps_.push_back(line);
  return line;
}

void X11Input::remove_tap(const std::shared_ptr<TapLine>& line) {
  {
    std::lock_guard lock(mu_);
    std::erase(taps_, line);
  }
  {
    std::lock_guard line_lock(line->mu);
    line->removed = true;
    line->queue.clear();
    line->cv.notify_all();
  }
  if (auto thread = loop()) thread->post([this](Connection& c) { regrab(c); });
}

// The tasks below hold this object by address: the thread is its own and is
// joined when it goes, and a last reference dropped on that thread would make
// it join itself.
void X11Input::set_swallowable(TapLine& line, std::vector<SwallowTarget> targets) {
  {
    std::lock_guard lock(mu_);
    if (line.swallowable == targets) return;
    line.swallowable = std::move(targets);
  }
  // Never waited for: the watcher may be waiting for this tap's answer.
  if (auto thread = loop()) thread->post([this](Connection& c) { regrab(c); });
}

std::expected<void, std::string> X11Input::rearm() {
  if (auto started = start(); !started) return started;
  auto thread = loop();
  if (!thread) return std::unexpected(std::string("the X11 input thread is not running"));
  auto done = std::make_shared<bool>(false);
  // Longer than the watcher waits for a tap, so a watcher waiting for the
  // caller's own tap gets to it.
  thread->call(
      [this, done](Connection& c) {
        setup(c);
        key_grabs_.clear();
        button_grabs_.clear();
        grabbed_keycodes_.clear();
        grabbed_buttons_.clear();
        active_key_grab_.reset();
        active_button_grab_.reset();
        (void)c.checked([&] {
          XUngrabKey(c.display(), AnyKey, AnyModifier, c.root());
          XUngrabButton(c.display(), AnyButton, AnyModifier, c.root());
        });
        regrab(c);
        *done = true;
      },
      hook_timeout_ * 2 + std::chrono::milliseconds(500));
  if (!*done) return std::unexpected(std::string("the X11 input thread did not answer"));
  return {};
}

void X11Input::regrab(Connection& c) {
  std::vector<SwallowTarget> targets;
  {
    std::lock_guard lock(mu_);
    for (const auto& line : taps_) targets.insert(targets.end(), line->swallowable.begin(), line->swallowable.end());
  }
  const ModifierMasks& masks = keymap_.masks();
  std::set<std::pair<unsigned, unsigned>> keys;
  std::set<std::pair<unsigned, unsigned>> buttons;
  for (const SwallowTarget& t : targets) {
    std::vector<unsigned> mods =
        t.any_modifiers ? std::vector<unsigned>{AnyModifier} : lock_variants(x_modifiers(t.modifiers, masks), masks);
    if (t.button) {
      if (auto n = x_button_number(*t.button, t.x_button))
        for (unsigned m : mods) buttons.insert({*n, m});
      continue;
    }
    for (int kc = keymap_.min_keycode(); kc <= keymap_.max_keycode(); ++kc) {
      auto key = pc_key_of_keycode(static_cast<unsigned>(kc), keymap_.symbol(static_cast<unsigned>(kc), 0));
      if (!key || key->vk != t.vk) continue;
      for (unsigned m : mods) keys.insert({static_cast<unsigned>(kc), m});
    }
  }
  ::Display* d = c.display();
  for (const auto& g : key_grabs_) {
    if (!keys.contains(g)) (void)c.checked([&] { XUngrabKey(d, static_cast<int>(g.first), g.second, c.root()); });
  }
  for (const auto& g : button_grabs_) {
    if (!buttons.contains(g)) (void)c.checked([&] { XUngrabButton(d, g.first, g.second, c.root()); });
  }
  std::set<std::pair<unsigned, unsigned>> held_keys;
  for (const auto& g : keys) {
    if (key_grabs_.contains(g)) {
      held_keys.insert(g);
      continue;
    }
    auto grabbed = c.checked(
        [&] { XGrabKey(d, static_cast<int>(g.first), g.second, c.root(), False, GrabModeAsync, GrabModeSync); });
    if (grabbed) {
      held_keys.insert(g);
    } else {
      log::warn(kTarget, "cannot withhold key code {} with modifiers 0x{:x}: {}", g.first, g.second, grabbed.error());
    }
  }
  std::set<std::pair<unsigned, unsigned>> held_buttons;
  for (const auto& g : buttons) {
    if (button_grabs_.contains(g)) {
      held_buttons.insert(g);
      continue;
    }
    auto grabbed = c.checked([&] {
      XGrabButton(d, g.first, g.second, c.root(), False, ButtonPressMask | ButtonReleaseMask, GrabModeSync,
                  GrabModeAsync, None, None);
    });
    if (grabbed) {
      held_buttons.insert(g);
    } else {
      log::warn(kTarget, "cannot withhold button {} with modifiers 0x{:x}: {}", g.first, g.second, grabbed.error());
    }
  }
  key_grabs_ = std::move(held_keys);
  button_grabs_ = std::move(held_buttons);
  grabbed_keycodes_.clear();
  for (const auto& g : key_grabs_) grabbed_keycodes_.insert(g.first);
  grabbed_buttons_.clear();
  for (const auto& g : button_grabs_) grabbed_buttons_.insert(g.first);
}

void X11Input::on_event(Connection& c, XEvent& e) {
  const SteadyTime received = std::chrono::steady_clock::now();
  auto moved_at = [&](Time server) { return server_times_.to_steady(static_cast<std::uint32_t>(server), received); };
  switch (e.type) {
    case GenericEvent: {
      XGenericEventCookie* cookie = &e.xcookie;
      if (cookie->extension != xi_opcode_ || !XGetEventData(c.display(), cookie)) return;
      switch (cookie->evtype) {
        case XI_RawKeyPress:
        case XI_RawKeyRelease: {
          const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
          on_key(static_cast<unsigned>(raw->detail), cookie->evtype == XI_RawKeyPress, raw->sourceid, false,
                 moved_at(raw->time));
          break;
        }
        case XI_RawButtonPress:
        case XI_RawButtonRelease: {
          const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
          on_button(static_cast<unsigned>(raw->detail), cookie->evtype == XI_RawButtonPress, false,
                    moved_at(raw->time));
          break;
        }
        case XI_KeyPress: {
          // The first press came as a raw event already; only its repeats are news.
          const auto* key = static_cast<const XIDeviceEvent*>(cookie->data);
          if (key->flags & XIKeyRepeat)
            on_key(static_cast<unsigned>(key->detail), true, key->sourceid, false, moved_at(key->time));
          break;
        }
        default: break;
      }
      XFreeEventData(c.display(), cookie);
      return;
    }
    case KeyPress:
    case KeyRelease: on_core_key(c, e.xkey, moved_at(e.xkey.time)); return;
    case ButtonPress:
    case ButtonRelease: on_core_button(c, e.xbutton, moved_at(e.xbutton.time)); return;
    case MappingNotify:
      XRefreshKeyboardMapping(&e.xmapping);
      keymap_.load(c);
      resync_state(c);
      regrab(c);
      return;
    default:
      if (screen_saver_event_ >= 0 && e.type == screen_saver_event_) {
        const auto& saver = reinterpret_cast<const XScreenSaverNotifyEvent&>(e);
        if (saver.state == ScreenSaverOn) post_signal(SessionSignal::Lock);
        if (saver.state == ScreenSaverOff) post_signal(SessionSignal::Unlock);
      }
      return;
  }
}

void X11Input::post_signal(SessionSignal signal) {
  std::vector<std::shared_ptr<TapLine>> taps;
  {
    std::lock_guard lock(mu_);
    taps = taps_;
  }
  for (auto it = taps.rbegin(); it != taps.rend(); ++it) {
    auto d = std::make_shared<Delivery>();
    d->signal = signal;
    std::lock_guard lock((*it)->mu);
    if ((*it)->removed) continue;
    (*it)->queue.push_back(std::move(d));
    (*it)->cv.notify_all();
  }
}

RawInput X11Input::key_input(unsigned keycode, bool down, std::optional<int> source) {
  RawInput input;
  input.down = down;
  if (auto key = pc_key_of_keycode(keycode, keymap_.symbol(keycode, 0))) {
    input.vk = key->vk;
    input.scan = key->scan;
    input.extended = key->extended;
  }
  // Our own injections come from the XTest device (events through a grab say
  // not where they came from).
  if (!source || xtest_devices_.contains(*source)) {
    std::lock_guard lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    while (!pending_.empty() && now - pending_.front().at > kPendingLife) pending_.pop_front();
    auto match = std::find_if(pending_.begin(), pending_.end(),
                              [&](const Pending& p) { return p.keycode == keycode && p.key.down == down; });
    if (match != pending_.end()) {
      input.vk = match->key.vk;
      if (match->key.scan != 0) input.scan = match->key.scan;
      input.tag = match->key.tag;
      pending_.erase(pending_.begin(), match + 1);
    }
  }
  return input;
}

std::optional<Verdict> X11Input::on_key(unsigned keycode, bool down, std::optional<int> source, bool through_grab,
                                        SteadyTime at) {
  if (keycode >= 256) return std::nullopt;
  bool repeat = false;
  {
    std::lock_guard lock(mu_);
    // A release of a key that is not down reports nothing new.
    if (!keycode_down_[keycode] && !down) return std::nullopt;
    repeat = down && keycode_down_[keycode];
    keycode_down_[keycode] = down;
  }
  // A repeat is no injection of ours to match: only the first press came from XTest.
  RawInput input = key_input(keycode, down, repeat ? std::optional<int>(-1) : source);
  input.at = at;
  if (down && !repeat && input.vk < 256) {
    std::lock_guard lock(mu_);
    ++vk_presses_[input.vk];
  }
  Verdict verdict = deliver(input);
  if (!through_grab && down && grabbed_keycodes_.contains(keycode)) key_verdicts_[keycode] = verdict;
  return verdict;
}

void X11Input::on_button(unsigned number, bool down, bool through_grab, SteadyTime at) {
  auto button = mouse_button_of(number);
  if (!button || number >= 32) return;  // the wheel
  {
    std::lock_guard lock(mu_);
    if (button_down_[number] == down) return;
    button_down_[number] = down;
    if (down) ++button_presses_[number];
  }
  RawInput input{.button = button->button, .x_button = button->x_button, .down = down, .at = at};
  Verdict verdict = deliver(input);
  if (!through_grab && down && grabbed_buttons_.contains(number)) button_verdicts_[number] = verdict;
}

void X11Input::on_core_key(Connection& c, const XKeyEvent& e, SteadyTime at) {
  const unsigned keycode = e.keycode;
  const bool down = e.type == KeyPress;
  if (active_key_grab_) {
    // The keyboard is ours until the swallowed key goes up: every transition
    // comes this way meanwhile.
    on_key(keycode, down, std::nullopt, true, at);
    if (!down && keycode == *active_key_grab_) active_key_grab_.reset();
    return;
  }
  if (!down) return;
  // A grabbed combination was pressed and the keyboard waits for our answer.
  Verdict verdict = Verdict::Pass;
  if (auto it = key_verdicts_.find(keycode); it != key_verdicts_.end()) {
    verdict = it->second;
    key_verdicts_.erase(it);
  } else if (auto answer = on_key(keycode, true, std::nullopt, true, at)) {
    // No raw event told of this press first: the taps hear of it now.
    verdict = *answer;
  }
  if (verdict == Verdict::Swallow) {
    XAllowEvents(c.display(), AsyncKeyboard, CurrentTime);
    active_key_grab_ = keycode;
  } else {
    XAllowEvents(c.display(), ReplayKeyboard, CurrentTime);
  }
  XFlush(c.display());
}

void X11Input::on_core_button(Connection& c, const XButtonEvent& e, SteadyTime at) {
  const unsigned number = e.button;
  const bool down = e.type == ButtonPress;
  if (active_button_grab_) {
    on_button(number, down, true, at);
    if (!down && number == *active_button_grab_) active_button_grab_.reset();
    return;
  }
  if (!down) return;
  Verdict verdict = Verdict::Pass;
  if (auto it = button_verdicts_.find(number); it != button_verdicts_.end()) {
    verdict = it->second;
    button_verdicts_.erase(it);
  }
  if (verdict == Verdict::Swallow) {
    XAllowEvents(c.display(), AsyncPointer, CurrentTime);
    active_button_grab_ = number;
  } else {
    XAllowEvents(c.display(), ReplayPointer, CurrentTime);
  }
  XFlush(c.display());
}

Verdict X11Input::deliver(const RawInput& input) {
  std::vector<std::shared_ptr<TapLine>> taps;
  {
    std::lock_guard lock(mu_);
    taps = taps_;
  }
  // Newest first: input one tap swallows reaches no older one.
  for (auto it = taps.rbegin(); it != taps.rend(); ++it) {
    TapLine* line = it->get();
    auto d = std::make_shared<Delivery>();
    d->input = input;
    std::unique_lock lock(line->mu);
    if (line->removed) continue;
    line->queue.push_back(d);
    line->cv.notify_all();
    line->cv.wait_for(lock, hook_timeout_, [&] { return d->done || line->removed; });
    if (d->done && d->verdict == Verdict::Swallow) return Verdict::Swallow;
  }
  return Verdict::Pass;
}

HeldModifierKeys X11Input::held_modifiers() {
  std::lock_guard lock(mu_);
  HeldModifierKeys held;
  for (unsigned kc = 0; kc < 256; ++kc) {
    if (!keycode_down_[kc]) continue;
    switch (keycode_vk_[kc]) {
      case 0x5B: held.win_left = true; break;
      case 0x5C: held.win_right = true; break;
      case 0xA0: held.shift_left = true; break;
      case 0xA1: held.shift_right = true; break;
      case 0xA2: held.ctrl_left = true; break;
      case 0xA3: held.ctrl_right = true; break;
      case 0xA4: held.alt_left = true; break;
      case 0xA5: held.alt_right = true; break;
      default: break;
    }
  }
  return held;
}

X11Input::PressCounts X11Input::press_counts() {
  std::lock_guard lock(mu_);
  PressCounts counts;
  counts.keys = vk_presses_;
  counts.buttons = button_presses_;
  return counts;
}

bool X11Input::button_down(unsigned number) {
  std::lock_guard lock(mu_);
  return number < button_down_.size() && button_down_[number];
}

void X11Input::expect_injected(std::span<const InjectedKey> keys, std::span<const unsigned> keycodes) {
  std::lock_guard lock(mu_);
  const auto now = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < keys.size() && i < keycodes.size(); ++i) pending_.push_back({keycodes[i], keys[i], now});
}

// ---- the key source ----

namespace {

class X11KeyTap final : public KeyTap {
 public:
  X11KeyTap(std::shared_ptr<X11Input> input, std::shared_ptr<X11Input::TapLine> line)
      : input_(std::move(input)), line_(std::move(line)) {}
  ~X11KeyTap() override { input_->remove_tap(line_); }

  void pump(std::chrono::milliseconds max_wait) override;
  std::expected<void, std::string> rearm() override { return input_->rearm(); }
  void set_swallowable(std::vector<SwallowTarget> targets) override {
    input_->set_swallowable(*line_, std::move(targets));
  }

 private:
  std::shared_ptr<X11Input> input_;
  std::shared_ptr<X11Input::TapLine> line_;
};

}  // namespace

void X11KeyTap::pump(std::chrono::milliseconds max_wait) {
  auto& line = *line_;
  std::unique_lock lock(line.mu);
  line.cv.wait_for(lock, max_wait, [&] { return !line.queue.empty() || line.removed; });
  while (!line.queue.empty()) {
    std::shared_ptr<Delivery> d = line.queue.front();
    line.queue.pop_front();
    lock.unlock();
    Verdict verdict = Verdict::Pass;
    if (d->signal) {
      line.sink.on_signal(*d->signal);
    } else {
      verdict = line.sink.on_input(d->input);
    }
    lock.lock();
    d->verdict = verdict;
    d->done = true;
    line.cv.notify_all();
  }
}

X11KeySource::X11KeySource(std::shared_ptr<X11Input> input, std::shared_ptr<XTestInjector> injector)
    : input_(std::move(input)), injector_(std::move(injector)) {}

std::expected<std::unique_ptr<KeyTap>, TapError> X11KeySource::open(KeySink& sink) {
  if (auto started = input_->start(); !started)
    return std::unexpected(TapError{TapError::Part::Keyboard, started.error()});
  return std::make_unique<X11KeyTap>(input_, input_->add_tap(sink));
}

HeldModifierKeys X11KeySource::physical_modifiers() {
  if (!input_->start()) return HeldModifierKeys{};
  return input_->held_modifiers();
}

std::size_t X11KeySource::inject(std::span<const InjectedKey> keys) {
  std::vector<VirtualKeyEvent> events;
  for (const InjectedKey& k : keys) events.push_back({k.vk, k.down});
  auto sent = injector_->keys(events, [&](std::span<const unsigned> keycodes) { input_->expect_injected(keys, keycodes); });
  if (!sent) {
    log::warn(kTarget, "key injection failed: {}", sent.error());
    return 0;
  }
  return keys.size();
}

// ---- the key state ----

X11KeyState::X11KeyState(std::shared_ptr<X11Input> input, std::shared_ptr<XTestInjector> injector)
    : input_(std::move(input)), injector_(std::move(injector)) {}

bool X11KeyState::pressed_since(std::pair<int, std::uint32_t> id,
                                const std::function<std::uint64_t(const X11Input::PressCounts&)>& count) {
  if (!input_->start()) return false;
  X11Input::PressCounts now = input_->press_counts();
  std::lock_guard lock(mu_);
  if (!at_start_) at_start_ = now;
  auto [seen, first] = seen_.try_emplace(id, count(*at_start_));
  const std::uint64_t presses = count(now);
  const bool pressed = presses > seen->second;
  seen->second = presses;
  return pressed;
}

KeyStateReading X11KeyState::key(std::uint32_t vk) {
  KeyStateReading reading;
  reading.pressed_since_last_query = pressed_since({0, vk}, [vk](const X11Input::PressCounts& c) {
    std::uint64_t n = 0;
    for (std::uint32_t code = 0; code < c.keys.size(); ++code)
      if (covers(vk, code)) n += c.keys[code];
    return n;
  });
  auto keycodes = injector_->keycodes_of_vk(vk);
  auto keys = injector_->keys_down();
  if (keycodes && keys) {
    for (unsigned kc : *keycodes) reading.down = reading.down || (((*keys)[kc / 8] >> (kc % 8)) & 1);
  }
  return reading;
}

KeyStateReading X11KeyState::button(MouseButton button, std::uint16_t x_button) {
  KeyStateReading reading;
  auto number = x_button_number(button, x_button);
  if (!number || *number >= 32) return reading;
  const unsigned n = *number;
  reading.pressed_since_last_query =
      pressed_since({1, n}, [n](const X11Input::PressCounts& c) { return c.buttons[n]; });
  if (n <= 5) {
    if (auto mask = injector_->pointer_state()) reading.down = *mask & (Button1Mask << (n - 1));
  } else {
    reading.down = input_->button_down(n);
  }
  return reading;
}

bool X11KeyState::typed_since_last_query() {
  return pressed_since({2, 0}, [](const X11Input::PressCounts& c) {
    std::uint64_t n = 0;
    for (std::uint32_t vk = 0; vk < c.keys.size(); ++vk)
      if (counts_as_typing(vk)) n += c.keys[vk];
    return n;
  });
}

}  // namespace korva::platform::linux_impl::x11
