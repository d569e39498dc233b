// The key state over the scripted key source: down follows the physical
// state, "pressed since" counts presses that reached the system, per key and
// from the state's creation on.
#include "platform/sim/sim_key_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace korva::platform::sim {
namespace {

RawInput key(std::uint32_t vk, bool down) { return RawInput{.vk = vk, .down = down}; }
RawInput button(MouseButton b, bool down, std::uint16_t x = 0) { return RawInput{.button = b, .x_button = x, .down = down}; }

TEST(SimKeyState, DownNowAndPressedSinceTheLastQueryOfThatKey) {
  auto source = std::make_shared<SimKeySource>();
  source->replay_one(key(0x1B, true));
  source->replay_one(key(0x1B, false));
  SimKeyState state(source);
  // A press before watching began counts for no query.
  EXPECT_EQ(state.key(0x1B), (KeyStateReading{false, false}));

  source->replay_one(key(0xA1, true));  // right Shift
  source->replay_one(key(0xA1, true));  // auto-repeat is no new press
  EXPECT_EQ(state.key(0x10), (KeyStateReading{true, true})) << "the generic code stands for either side";
  EXPECT_EQ(state.key(0x10), (KeyStateReading{true, false}));
  EXPECT_EQ(state.key(0xA1), (KeyStateReading{true, true})) << "each key keeps its own count";
  EXPECT_EQ(state.key(0xA0), (KeyStateReading{false, false}));
  source->replay_one(key(0xA1, false));
  EXPECT_EQ(state.key(0x10), (KeyStateReading{false, false}));

  // A press and release between two queries: up now, pressed since.
  source->replay_one(button(MouseButton::Left, true));
  source->replay_one(button(MouseButton::Left, false));
  EXPECT_EQ(state.button(MouseButton::Left), (KeyStateReading{false, true}));
  EXPECT_EQ(state.button(MouseButton::Left), (KeyStateReading{false, false}));
  source->replay_one(button(MouseButton::X, true, 2));
  EXPECT_EQ(state.button(MouseButton::X, 2), (KeyStateReading{true, true}));
  EXPECT_EQ(state.button(MouseButton::X, 1), (KeyStateReading{false, false}));
}

TEST(SimKeyState, ASwallowedPressNeverReachedTheSystem) {
  auto source = std::make_shared<SimKeySource>();
  SimKeyState state(source);
  struct Swallower final : KeySink {
    Verdict on_input(const RawInput&) override { return Verdict::Swallow; }
    void on_signal(SessionSignal) override {}
  } sink;
  auto tap = source->open(sink);
  ASSERT_TRUE(tap.has_value());
  std::atomic<bool> running{true};
  std::thread pump([&] {
    while (running) (*tap)->pump(std::chrono::milliseconds(5));
  });
  source->replay_one(key(0x20, true));
  running = false;
  pump.join();
  EXPECT_EQ(state.key(0x20), (KeyStateReading{false, false}));
}

TEST(SimKeyState, TypingCountsEveryKeyButModifiersLocksAndTheMaskKey) {
  auto source = std::make_shared<SimKeySource>();
  source->replay_one(key('A', true));
  SimKeyState state(source);
  EXPECT_FALSE(state.typed_since_last_query()) << "a press before watching began";
  // Keys that never type on their own: Shift, Control, Alt on either side,
  // Caps and Num Lock, the Windows keys and the program's own mask key.
  for (std::uint32_t vk : {0x10u, 0xA1u, 0xA2u, 0x12u, 0xA5u, 0x14u, 0x90u, 0x91u, 0x5Bu, 0x5Cu, 0x5Du, 0xE8u}) {
    source->replay_one(key(vk, true));
    source->replay_one(key(vk, false));
  }
  EXPECT_FALSE(state.typed_since_last_query());
  source->replay_one(key('A', false));
  source->replay_one(key('B', true));
  EXPECT_TRUE(state.typed_since_last_query());
  EXPECT_FALSE(state.typed_since_last_query()) << "each call starts the count anew";
  source->replay_one(key(0x1B, true));
  EXPECT_TRUE(state.typed_since_last_query()) << "Escape types";
  EXPECT_TRUE(state.key(0x1B).pressed_since_last_query) << "the typing count leaves the keys' own alone";
}

}  // namespace
}  // namespace korva::platform::sim
