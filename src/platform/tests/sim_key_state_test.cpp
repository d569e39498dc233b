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

}  // namespace
}  // namespace korva::platform::sim
