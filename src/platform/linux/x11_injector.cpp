#include "platform/linux/x11_injector.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <thread>

#include <fmt/format.h>

namespace korva::platform::linux_impl::x11 {

namespace {

// A pause between two runs of text that reuse spare key codes, so that the
// receiving programs have read the keys of the first run with its mapping.
constexpr auto kRemapPause = std::chrono::milliseconds(20);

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

XTestInjector::XTestInjector(std::string display) : display_(std::move(display)) {}

XTestInjector::~XTestInjector() {
  std::lock_guard lock(mu_);
  if (!connection_ || connection_->broken()) return;
  ::Display* d = connection_->display();
  (void)connection_->checked([&] {
    for (const auto& [keycode, symbol] : spare_symbols_) {
      KeySym none = NoSymbol;
      XChangeKeyboardMapping(d, static_cast<int>(keycode), 1, &none, 1);
    }
  });
}

std::expected<Connection*, std::string> XTestInjector::ready() {
  if (connection_ && connection_->broken()) connection_.reset();
  if (!connection_) {
    auto opened = Connection::open(display_);
    if (!opened) return std::unexpected(opened.error());
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension((*opened)->display(), &event_base, &error_base, &major, &minor))
      return std::unexpected(std::string("the X server has no XTest extension"));
    connection_ = std::move(*opened);
  }
  // Another program may have changed the mapping since the last call.
  ::Display* d = connection_->display();
  while (XPending(d) > 0) {
    XEvent e;
    XNextEvent(d, &e);
  }
  keymap_.load(*connection_);
  for (auto it = spare_symbols_.begin(); it != spare_symbols_.end();) {
    if (keymap_.symbol(it->first, 0) != it->second) {
      spare_used_.erase(it->first);
      it = spare_symbols_.erase(it);
    } else {
      ++it;
    }
  }
  return connection_.get();
}

unsigned XTestInjector::spare_for(unsigned long keysym, const std::vector<unsigned>& in_use) {
  auto taken = [&](unsigned kc) { return std::find(in_use.begin(), in_use.end(), kc) != in_use.end(); };
  for (const auto& [keycode, symbol] : spare_symbols_) {
    if (symbol == keysym) {
      spare_used_[keycode] = ++use_counter_;
      return keycode;
    }
  }
  unsigned chosen = 0;
  for (unsigned kc : keymap_.spare_keycodes()) {
    if (!taken(kc)) {
      chosen = kc;
      break;
    }
  }
  if (chosen == 0) {
    // The least recently used of ours that this batch does not need.
    std::uint64_t oldest = ~std::uint64_t{0};
    for (const auto& [keycode, symbol] : spare_symbols_) {
      if (taken(keycode)) continue;
      if (spare_used_[keycode] < oldest) {
        oldest = spare_used_[keycode];
        chosen = keycode;
      }
    }
  }
  if (chosen == 0) return 0;
  // The symbol on both shift levels: alone, a letter would stand for its
  // lower and upper case, so "G" would type "g", and a held Shift would turn
  // "y" into "Y".
  KeySym symbols[2] = {keysym, keysym};
  XChangeKeyboardMapping(connection_->display(), static_cast<int>(chosen), 2, symbols, 1);
  keymap_.set_spare(chosen, keysym);
  spare_symbols_[chosen] = keysym;
  spare_used_[chosen] = ++use_counter_;
  return chosen;
}

std::expected<void, std::string> XTestInjector::send(std::span<const std::pair<unsigned, bool>> events) {
  ::Display* d = connection_->display();
  auto sent = connection_->checked([&] {
    for (const auto& [keycode, down] : events) XTestFakeKeyEvent(d, keycode, down ? True : False, CurrentTime);
  });
  if (!sent) return std::unexpected(fmt::format("XTest refused a key event: {}", sent.error()));
  return {};
}

std::expected<void, std::string> XTestInjector::keys(std::span<const VirtualKeyEvent> events,
                                                     const std::function<void(std::span<const unsigned>)>& before_send) {
  std::lock_guard lock(mu_);
  auto c = ready();
  if (!c) return std::unexpected(c.error());
  std::vector<unsigned> keycodes;
  std::vector<unsigned> spares;
  for (const VirtualKeyEvent& e : events) {
    std::optional<unsigned long> keysym = keysym_of_vk(e.vk);
    unsigned kc = keysym ? keymap_.keycode_of(*keysym) : 0;
    if (kc == 0) {
      kc = spare_for(keysym.value_or(kVoidSymbol), spares);
      if (kc == 0) return std::unexpected(fmt::format("no spare key code left for virtual key 0x{:02X}", e.vk));
      spares.push_back(kc);
    }
    keycodes.push_back(kc);
  }
  if (before_send) before_send(keycodes);
  std::vector<std::pair<unsigned, bool>> out;
  for (std::size_t i = 0; i < events.size(); ++i) out.emplace_back(keycodes[i], events[i].down);
  return send(out);
}

std::expected<void, std::string> XTestInjector::text(std::string_view utf8) {
  std::lock_guard lock(mu_);
  auto c = ready();
  if (!c) return std::unexpected(c.error());
  ::Display* d = connection_->display();
  XkbStateRec state{};
  bool plain = false;
  if (XkbGetState(d, XkbUseCoreKbd, &state) == Success) {
    // Num Lock changes no character key; any other modifier or layout would.
    const unsigned held = state.mods & ~keymap_.masks().num_lock;
    plain = held == 0 && state.group == 0;
  }
  std::vector<std::pair<unsigned, bool>> run;
  std::vector<unsigned> run_spares;
  for (char32_t cp : utf8_codepoints(utf8)) {
    std::optional<unsigned long> keysym = keysym_of_codepoint(cp);
    if (!keysym) continue;
    unsigned kc = plain ? keymap_.keycode_of(*keysym, true) : 0;
    if (kc == 0) {
      kc = spare_for(*keysym, run_spares);
      if (kc == 0) {
        // Every spare key code carries a character of this run: send it,
        // let the programs read it, and map again.
        if (auto sent = send(run); !sent) return sent;
        run.clear();
        run_spares.clear();
        std::this_thread::sleep_for(kRemapPause);
        kc = spare_for(*keysym, run_spares);
        if (kc == 0) return std::unexpected(std::string("the keyboard has no spare key code to type with"));
      }
      run_spares.push_back(kc);
    }
    run.emplace_back(kc, true);
    run.emplace_back(kc, false);
  }
  if (run.empty()) return {};
  return send(run);
}

std::optional<ScreenPoint> XTestInjector::cursor_position() {
  std::lock_guard lock(mu_);
  auto c = ready();
  if (!c) return std::nullopt;
  Window root = None, child = None;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(connection_->display(), connection_->root(), &root, &child, &rx, &ry, &wx, &wy, &mask))
    return std::nullopt;
  return ScreenPoint{rx, ry};
}

std::expected<std::array<char, 32>, std::string> XTestInjector::keys_down() {
  std::lock_guard lock(mu_);
  auto c = ready();
  if (!c) return std::unexpected(c.error());
  std::array<char, 32> keys{};
  XQueryKeymap(connection_->display(), keys.data());
  if (connection_->broken()) return std::unexpected(std::string("the X server closed the connection"));
  return keys;
}

std::expected<unsigned, std::string> XTestInjector::pointer_state() {
  std::lock_guard lock(mu_);
  auto c = ready();
  if (!c) return std::unexpected(c.error());
  Window root = None, child = None;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(connection_->display(), connection_->root(), &root, &child, &rx, &ry, &wx, &wy, &mask);
  if (connection_->broken()) return std::unexpected(std::string("the X server closed the connection"));
  return mask;
}

std::expected<std::vector<unsigned>, std::string> XTestInjector::keycodes_of_vk(std::uint32_t vk) {
  std::lock_guard lock(mu_);
  auto c = ready();
  if (!c) return std::unexpected(c.error());
  std::vector<unsigned> out;
  for (int kc = keymap_.min_keycode(); kc <= keymap_.max_keycode(); ++kc) {
    auto key = pc_key_of_keycode(static_cast<unsigned>(kc), keymap_.symbol(static_cast<unsigned>(kc), 0));
    if (key && key->vk != 0 && covers(vk, key->vk)) out.push_back(static_cast<unsigned>(kc));
  }
  return out;
}

}  // namespace korva::platform::linux_impl::x11
