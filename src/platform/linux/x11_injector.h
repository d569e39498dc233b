// Key events and typed text sent to the X server through XTest, as if from a
// keyboard, on a connection of its own (thread-safe).
//
// Virtual keys go out on the key code that carries their key symbol. Text
// goes out character by character: a character the layout gives without a
// modifier (when none is held and the first layout is active) on its own key,
// every other one, like a virtual key with no X key symbol (0xE8, which masks
// menus), on a spare key code (one with no symbol) mapped to it for the
// moment. Spare key codes keep their symbols for later use and get their empty
// mapping back when the injector goes.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/display.h"
#include "platform/linux/x11_connection.h"

namespace korva::platform::linux_impl::x11 {

// The symbol a spare key code carries for a virtual key that has none.
inline constexpr unsigned long kVoidSymbol = 0xFFFFFF;

struct VirtualKeyEvent {
  std::uint32_t vk = 0;
  bool down = false;
};

class XTestInjector {
 public:
  // Connects to `display` (empty: DISPLAY) on first use.
  explicit XTestInjector(std::string display);
  ~XTestInjector();

  // Sends the events in order. `before_send` gets the key code of each event
  // once they are known and before any is sent (the key source records its
  // own injections there). The error names the display's problem or the key.
  std::expected<void, std::string> keys(std::span<const VirtualKeyEvent> events,
                                        const std::function<void(std::span<const unsigned>)>& before_send = {});
  std::expected<void, std::string> text(std::string_view utf8);
  std::optional<ScreenPoint> cursor_position();
  // The keys down now (XQueryKeymap), by key code, and the pointer's button
  // and modifier state (XQueryPointer).
  std::expected<std::array<char, 32>, std::string> keys_down();
  std::expected<unsigned, std::string> pointer_state();
  // The key codes whose PC key is `vk` (a generic Shift, Control or Alt code
  // names both sides).
  std::expected<std::vector<unsigned>, std::string> keycodes_of_vk(std::uint32_t vk);

 private:
  // Connects (once) and takes in mapping changes; the error when there is no display.
  std::expected<Connection*, std::string> ready();
  // The key code that gives `keysym` now, mapping a spare one when needed;
  // `in_use` are spare codes the caller has taken already. 0 when no spare is free.
  unsigned spare_for(unsigned long keysym, const std::vector<unsigned>& in_use);
  std::expected<void, std::string> send(std::span<const std::pair<unsigned, bool>> events);

  const std::string display_;
  std::mutex mu_;
  std::unique_ptr<Connection> connection_;
  std::string connect_error_;
  Keymap keymap_;
  // Spare key codes now mapped by us, to their symbol, and when each was last used.
  std::map<unsigned, unsigned long> spare_symbols_;
  std::map<unsigned, std::uint64_t> spare_used_;
  std::uint64_t use_counter_ = 0;
};

}  // namespace korva::platform::linux_impl::x11
