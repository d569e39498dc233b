// The cost of the listener's work per key event against the cost of the bare
// channel send it ends in. The listener runs inside the desktop's input path
// for every keystroke, so it must stay within a small multiple of the send.
//
// Both loops push the same script of events (typing with and without held
// modifiers, a registered hotkey that is swallowed) and drain the receiver at
// the same cadence.
#include <array>
#include <memory>

#include <benchmark/benchmark.h>

#include "base/channel.h"
#include "shortcut/listener_hooks.h"

namespace {

using korva::channel;
using korva::shortcut::KeyEvent;
using korva::shortcut::BlockingHotkeys;
using korva::shortcut::ListenerHooks;
using korva::shortcut::parse_hotkey;
namespace platform = korva::platform;

// A key source whose physical state follows the passed input, as a system's
// does, at the cost of a plain read.
class PlainSource final : public platform::KeySource {
 public:
  std::expected<std::unique_ptr<platform::KeyTap>, platform::TapError> open(platform::KeySink&) override {
    return std::unexpected(platform::TapError{});
  }
  platform::HeldModifierKeys physical_modifiers() override { return held; }
  std::size_t inject(std::span<const platform::InjectedKey> keys) override { return keys.size(); }

  void follow(const platform::RawInput& in, platform::Verdict v) {
    if (v == platform::Verdict::Swallow) return;
    if (in.vk == 0xA2) held.ctrl_left = in.down;
    if (in.vk == 0xA0) held.shift_left = in.down;
    if (in.vk == 0x5B) held.win_left = in.down;
  }
  platform::HeldModifierKeys held;
};

platform::RawInput key(std::uint32_t vk, std::uint32_t scan, bool down) {
  return platform::RawInput{.vk = vk, .scan = scan, .down = down};
}

// Ctrl+A, Shift+B, plain C, Win+Z (registered: swallowed with a menu mask),
// a registered Ctrl+Shift+Space.
const std::array<platform::RawInput, 22> kScript{
    key(0xA2, 0x1D, true),  key(0x41, 0x1E, true),  key(0x41, 0x1E, false), key(0xA2, 0x1D, false),
    key(0xA0, 0x2A, true),  key(0x42, 0x30, true),  key(0x42, 0x30, false), key(0xA0, 0x2A, false),
    key(0x43, 0x2E, true),  key(0x43, 0x2E, false), key(0x5B, 0x5B, true),  key(0x5A, 0x2C, true),
    key(0x5A, 0x2C, false), key(0x5B, 0x5B, false), key(0xA2, 0x1D, true),  key(0xA0, 0x2A, true),
    key(0x20, 0x39, true),  key(0x20, 0x39, false), key(0xA0, 0x2A, false), key(0xA2, 0x1D, false),
    key(0xBD, 0x0C, true),  key(0xBD, 0x0C, false),
};

constexpr std::size_t kDrainEvery = 4096;

void BM_BareChannelSend(benchmark::State& state) {
  auto [tx, rx] = channel<KeyEvent>();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tx.send(KeyEvent{std::nullopt, {}, kScript[i % kScript.size()].down, {}}));
    if (++i % kDrainEvery == 0) {
      while (rx.try_recv()) {
      }
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ListenerEvent(benchmark::State& state) {
  auto blocking = std::make_shared<BlockingHotkeys>();
  for (const char* text : {"win+z", "ctrl+shift+space", "ctrl+alt+k", "f13", "ctrl+shift"}) {
    blocking->add(*parse_hotkey(text));
  }
  PlainSource source;
  auto [tx, rx] = channel<KeyEvent>();
  ListenerHooks hooks(source, std::move(tx), blocking, [](std::string_view) {});
  std::size_t i = 0;
  for (auto _ : state) {
    const platform::RawInput& in = kScript[i % kScript.size()];
    platform::Verdict v = hooks.on_input(in);
    source.follow(in, v);
    benchmark::DoNotOptimize(v);
    if (++i % kDrainEvery == 0) {
      while (rx.try_recv()) {
      }
    }
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_BareChannelSend)->Iterations(1'000'000);
BENCHMARK(BM_ListenerEvent)->Iterations(1'000'000);

}  // namespace

BENCHMARK_MAIN();
