/*
 * Turns shortcut key names into X key symbols and serves each registered combination as passive
 * grabs of its key on the root window. The grabs are made and released on a loop thread that owns
 * its own connection. That thread is started lazily under start_mu_ and replaced when broken. The
 * registration list is guarded by mu_ and read both by callers and by that thread. Key events on
 * the thread find the matching registration, track whether it is held, and call its handler after
 * the lock is released.
 */
#include "platform/linux/x11_shortcuts.h"

#include <X11/XKBlib.h>

#include <array>
#include <utility>

#include <fmt/format.h>

namespace korva::platform::linux_impl::x11 {

namespace {

struct CodeSymbol {
  std::string_view code;
  unsigned long keysym;
};

// clang-format off
constexpr std::array kCodeSymbols = std::to_array<CodeSymbol>({
    {"Space", 0x0020}, {"Enter", 0xFF0D}, {"Tab", 0xFF09}, {"Escape", 0xFF1B}, {"Backspace", 0xFF08},
    {"Delete", 0xFFFF}, {"Insert", 0xFF63}, {"Home", 0xFF50}, {"End", 0xFF57}, {"PageUp", 0xFF55},
    {"PageDown", 0xFF56}, {"ArrowUp", 0xFF52}, {"ArrowDown", 0xFF54}, {"ArrowLeft", 0xFF51}, {"ArrowRight", 0xFF53},
    {"Minus", 0x002D}, {"Equal", 0x003D}, {"BracketLeft", 0x005B}, {"BracketRight", 0x005D}, {"Backslash", 0x005C},
    {"Semicolon", 0x003B}, {"Quote", 0x0027}, {"Comma", 0x002C}, {"Period", 0x002E}, {"Slash", 0x002F},
    {"Backquote", 0x0060}, {"CapsLock", 0xFFE5}, {"NumLock", 0xFF7F}, {"ScrollLock", 0xFF14}, {"PrintScreen", 0xFF61},
    {"Pause", 0xFF13}, {"ContextMenu", 0xFF67}, {"NumpadAdd", 0xFFAB}, {"NumpadSubtract", 0xFFAD},
    {"NumpadMultiply", 0xFFAA}, {"NumpadDivide", 0xFFAF}, {"NumpadDecimal", 0xFFAE}, {"NumpadEnter", 0xFF8D},
    {"NumpadEqual", 0xFFBD}, {"AudioVolumeUp", 0x1008FF13}, {"AudioVolumeDown", 0x1008FF11},
    {"AudioVolumeMute", 0x1008FF12}, {"MediaPlayPause", 0x1008FF14}, {"MediaStop", 0x1008FF15},
    {"MediaTrackNext", 0x1008FF17}, {"MediaTrackPrevious", 0x1008FF16},
});
// clang-format on

std::optional<unsigned> number_after(std::string_view code, std::string_view prefix) {
  // The prefix alone is no number, and any non-digit after it rejects the name, as "Foo" does for
  // the prefix "F".
  if (!code.starts_with(prefix) || code.size() == prefix.size()) return std::nullopt;
  unsigned n = 0;
  for (char ch : code.substr(prefix.size())) {
    if (ch < '0' || ch > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(ch - '0');
  }
  return n;
}

GlobalShortcutError error(std::string message) { return GlobalShortcutError{std::move(message)}; }

}  // namespace

// The patterned names are tried before the table: "KeyQ" gives 'q' = 0x71, "Numpad3" gives 0xFFB0
// + 3 = 0xFFB3, and "F12" gives 0xFFBE + 11 = 0xFFC9. Any other name must equal a table entry
// exactly, case included.
std::optional<unsigned long> keysym_of_shortcut_key(std::string_view code) {
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
    return static_cast<unsigned long>(code[3] - 'A' + 'a');
  if (auto d = number_after(code, "Digit"); d && *d <= 9) return static_cast<unsigned long>('0' + *d);
  if (auto n = number_after(code, "Numpad"); n && *n <= 9) return 0xFFB0ul + *n;
  if (auto f = number_after(code, "F"); f && *f >= 1 && *f <= 24) return 0xFFBEul + (*f - 1);
  for (const CodeSymbol& c : kCodeSymbols) {
    if (c.code == code) return c.keysym;
  }
  return std::nullopt;
}

X11GlobalShortcuts::X11GlobalShortcuts(std::string display) : display_(std::move(display)) {}

// Grabs are released while the loop thread and its connection still exist; only then is the thread
// dropped.
X11GlobalShortcuts::~X11GlobalShortcuts() {
  unregister_all();
  std::lock_guard lock(start_mu_);
  loop_.reset();
}

std::expected<void, std::string> X11GlobalShortcuts::start() {
  std::lock_guard lock(start_mu_);
  if (loop_ && !loop_->broken()) return {};
  loop_.reset();
  auto connection = Connection::open(display_);
  if (!connection) return std::unexpected(connection.error());
  Bool supported = False;
  // With detectable auto-repeat, a held key sends repeated presses without releases in between,
  // and on_event counts those as one press.
  XkbSetDetectableAutoRepeat((*connection)->display(), True, &supported);
  keymap_.load(**connection);
  loop_ = std::make_shared<LoopThread>("x11-shortcuts", std::move(*connection),
                                       [this](Connection& c, XEvent& e) { on_event(c, e); });
  return {};
}

std::shared_ptr<LoopThread> X11GlobalShortcuts::loop() {
  std::lock_guard lock(start_mu_);
  return loop_;
}

bool X11GlobalShortcuts::is_registered(const GlobalShortcut& shortcut) const {
  std::lock_guard lock(mu_);
  for (const Registration& r : registrations_)
    if (r.shortcut == shortcut) return true;
  return false;
}

void X11GlobalShortcuts::ungrab(Connection& c, const Registration& r) {
  (void)c.checked([&] {
    for (unsigned m : r.grabbed_mods) XUngrabKey(c.display(), static_cast<int>(r.keycode), m, c.root());
  });
}

// Validates on the caller's thread, then grabs on the loop thread and waits through call. The
// outcome is shared because the closure writes it and this thread reads it afterwards.
std::expected<void, GlobalShortcutError> X11GlobalShortcuts::register_shortcut(const GlobalShortcut& shortcut,
                                                                               ShortcutHandler handler) {
  const std::string text = global_shortcut_text(shortcut);
  if (is_registered(shortcut)) return std::unexpected(error(fmt::format("{} is already registered", text)));
  auto keysym = keysym_of_shortcut_key(shortcut.key);
  if (!keysym) return std::unexpected(error(fmt::format("{} names no key of this desktop", text)));
  if (auto started = start(); !started) return std::unexpected(error(started.error()));

  const auto no_answer = std::unexpected(error("the X11 shortcut thread did not answer"));
  auto thread = loop();
  if (!thread) return no_answer;
  auto outcome = std::make_shared<std::expected<void, GlobalShortcutError>>(no_answer);
  const bool answered = thread->call([this, outcome, shortcut, handler, text, keysym = *keysym](Connection& c) {
    // The check is repeated here because registrations run one after another on this thread, so
    // two racing registrations of one shortcut cannot both grab.
    if (is_registered(shortcut)) {
      *outcome = std::unexpected(error(fmt::format("{} is already registered", text)));
      return;
    }
    Registration r{shortcut, handler};
    r.keycode = keymap_.keycode_of(keysym);
    if (r.keycode == 0) {
      *outcome = std::unexpected(error(fmt::format("no key of this keyboard gives {}", text)));
      return;
    }
    r.mods = x_modifiers(shortcut.modifiers, keymap_.masks());
    // X matches a grab only on the exact modifier state, so each lock variant needs its own grab.
    // If one is refused, the grabs already in grabbed_mods are released, so no partial
    // registration stays.
    for (unsigned m : lock_variants(r.mods, keymap_.masks())) {
      auto grabbed = c.checked(
          [&] { XGrabKey(c.display(), static_cast<int>(r.keycode), m, c.root(), False, GrabModeAsync, GrabModeAsync); });
      if (!grabbed) {
        ungrab(c, r);
        *outcome = std::unexpected(error(fmt::format("the desktop refused {} (another program holds it): {}", text, grabbed.error())));
        return;
      }
      r.grabbed_mods.push_back(m);
    }
    // The entry becomes visible to on_event only once all its grabs are in place.
    std::lock_guard lock(mu_);
    registrations_.push_back(std::move(r));
    *outcome = {};
  });
  if (!answered) return no_answer;
  return *outcome;
}

// The entry leaves the list under mu_ first, so on_event stops firing it; the loop thread then
// releases its grabs.
std::expected<void, GlobalShortcutError> X11GlobalShortcuts::unregister(const GlobalShortcut& shortcut) {
  std::optional<Registration> removed;
  {
    std::lock_guard lock(mu_);
    for (auto it = registrations_.begin(); it != registrations_.end(); ++it) {
      if (it->shortcut == shortcut) {
        removed = std::move(*it);
        registrations_.erase(it);
        break;
      }
    }
  }
  if (!removed)
    return std::unexpected(error(fmt::format("{} is not registered", global_shortcut_text(shortcut))));
  if (auto thread = loop()) thread->call([removed](Connection& c) { ungrab(c, *removed); });
  return {};
}

void X11GlobalShortcuts::unregister_all() {
  std::vector<Registration> removed;
  {
    std::lock_guard lock(mu_);
    removed.swap(registrations_);
  }
  auto thread = loop();
  if (!thread || removed.empty()) return;
  thread->call([removed = std::move(removed)](Connection& c) {
    for (const Registration& r : removed) ungrab(c, r);
  });
}

void X11GlobalShortcuts::on_event(Connection& c, XEvent& e) {
  if (e.type == MappingNotify) {
    // Reloading the keymap keeps later registrations and the modifier masks in step with the new
    // layout.
    XRefreshKeyboardMapping(&e.xmapping);
    keymap_.load(c);
    return;
  }
  if (e.type != KeyPress && e.type != KeyRelease) return;
  const bool down = e.type == KeyPress;
  const SteadyTime at =
      server_times_.to_steady(static_cast<std::uint32_t>(e.xkey.time), std::chrono::steady_clock::now());
  // The lock bits are ignored to match the grabbed variants, and 0xFF keeps only Shift, Lock,
  // Control and Mod1–Mod5, dropping the pointer button bits. Example, with Alt on Mod1 and Num
  // Lock on Mod2: Control+Alt with Num Lock on is state 0x1C, and clearing 0x10 leaves 0x0C, which
  // equals mods.
  const unsigned ignored = LockMask | keymap_.masks().num_lock;
  std::optional<std::pair<GlobalShortcut, ShortcutHandler>> fire;
  {
    std::lock_guard lock(mu_);
    for (Registration& r : registrations_) {
      if (r.keycode != e.xkey.keycode) continue;
      if (down) {
        // A repeat of a held combination is no new press.
        if (r.pressed || (e.xkey.state & ~ignored & 0xFF) != r.mods) continue;
        r.pressed = true;
      } else {
        // The modifiers may already be up: the key's release ends the press.
        if (!r.pressed) continue;
        r.pressed = false;
      }
      // Only the first match fires. Its shortcut and handler are copied so the handler runs after
      // mu_ is released, and so it can register or unregister without deadlocking on mu_.
      fire.emplace(r.shortcut, r.handler);
      break;
    }
  }
  if (fire && fire->second)
    fire->second(fire->first, down ? ShortcutState::Pressed : ShortcutState::Released, at);
}

}  // namespace korva::platform::linux_impl::x11
