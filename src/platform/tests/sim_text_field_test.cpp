// The focused text field of the simulated desktop: the chords and typing it
// answers against the simulated clipboard, held keys, the password flag and
// its probe, and the clipboard as the format view shows the field's copies.
#include "platform/sim/sim_text_field.h"

#include <gtest/gtest.h>

#include "platform/sim/sim_platform.h"

namespace korva::platform::sim {
namespace {

using namespace std::chrono_literals;
using Field = SimTextField::Field;
namespace cf = clipboard_format;

// These are the virtual-key codes of the letters A and C and of Backspace, used with the
// simulator's own vk constants.
constexpr std::uint32_t kCtrl = vk::kControl, kShift = vk::kShift, kA = 0x41, kC = 0x43, kBack = 0x08;

class SimTextFieldTest : public ::testing::Test {
 protected:
  // The helper presses the modifiers in order, clicks the key, then releases the modifiers in
  // reverse order, the way a person lets go of a chord.
  void chord(std::initializer_list<std::uint32_t> modifiers, std::uint32_t key) {
    for (std::uint32_t m : modifiers) ASSERT_TRUE(sim_.key_injector->key(m, KeyDirection::Press));
    ASSERT_TRUE(sim_.key_injector->key(key, KeyDirection::Click));
    for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it)
      ASSERT_TRUE(sim_.key_injector->key(*it, KeyDirection::Release));
  }
  // This needs a field to be set, because it reads through the optional field without checking it.
  std::string text() const { return sim_.text_field->field()->text; }

  // The clock is declared before sim_ so that it is built first, since sim_'s initialiser takes
  // it.
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  SimPlatform sim_ = make_sim_platform(clock_);
};

TEST_F(SimTextFieldTest, TypingSelectingCopyingAndPastingWorkAsInAnEditor) {
  sim_.text_field->set_field(Field{});
  ASSERT_TRUE(sim_.key_injector->text("bonjour"));
  // Ctrl+A selects all of "bonjour", and Ctrl+C then copies it, counting one copy.
  chord({kCtrl}, kA);
  chord({kCtrl}, kC);
  EXPECT_EQ(sim_.clipboard->read_text(), "bonjour");
  EXPECT_EQ(sim_.text_field->copies(), 1u);

  ASSERT_TRUE(sim_.clipboard->write_text("salut"));
  // The paste replaces the whole selection, so "bonjour" becomes "salut".
  chord({kCtrl}, vk::kV);  // replaces the selection
  EXPECT_EQ(text(), "salut");
  // Backspace leaves "salu". Shift+Insert then pastes "salut" after it, giving "salusalut".
  ASSERT_TRUE(sim_.key_injector->key(kBack, KeyDirection::Click));
  chord({kShift}, vk::kInsert);
  EXPECT_EQ(text(), "salusalut");

  // The copy is the system's Unicode text, with its synthesised formats.
  auto opened = sim_.clipboard->open();
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)->formats(), (std::vector<std::uint32_t>{cf::kUnicodeText, cf::kLocale, cf::kText, cf::kOemText}));
  // "salut" is 5 UTF-16 units plus a NUL, which is 6 units of 2 bytes each, so 12 bytes.
  EXPECT_EQ((*opened)->data_size(cf::kUnicodeText), 12u) << "five UTF-16 units and the NUL";
  // The first opener is still held by opened, so a second open is refused.
  EXPECT_FALSE(sim_.clipboard->open()) << "one opener at a time";
}

// The field is "ls -l" with 0 to 5 selected. The fifth value marks the field as a terminal.
TEST_F(SimTextFieldTest, ATerminalCopiesOnlyWithShiftAndHasNoSelectAll) {
  sim_.text_field->set_field(Field{"ls -l", 0, 5, false, true});
  chord({kCtrl}, kC);
  EXPECT_FALSE(sim_.clipboard->read_text());
  // Ctrl+A does nothing here, so the selection stays 0 to 5, and only Ctrl+Shift+C copies it.
  chord({kCtrl}, kA);
  chord({kCtrl, kShift}, kC);
  EXPECT_EQ(sim_.clipboard->read_text(), "ls -l");
}

TEST_F(SimTextFieldTest, AHeldAltSpoilsTheChordUntilAKeyUpLetsItGo) {
  sim_.text_field->set_field(Field{"hello", 0, 5});
  // Key 0xA4 is held physically rather than injected. The chord therefore arrives with it still
  // down, and nothing is copied.
  sim_.key_source->set_physical(0xA4, true);
  chord({kCtrl}, kC);
  EXPECT_EQ(sim_.text_field->copies(), 0u);
  // An injected release also clears the physical down state, so the next Ctrl+C goes through.
  ASSERT_TRUE(sim_.key_injector->key(0xA4, KeyDirection::Release));
  EXPECT_FALSE(sim_.key_source->key_down(0xA4));
  chord({kCtrl}, kC);
  EXPECT_EQ(sim_.clipboard->read_text(), "hello");
}

TEST_F(SimTextFieldTest, APasswordFieldCopiesNothingAndTheProbeSaysSo) {
  // The fourth value marks the field as a password. The whole text is selected, yet Ctrl+C copies
  // nothing.
  sim_.text_field->set_field(Field{"hunter2", 0, 7, true});
  chord({kCtrl}, kC);
  EXPECT_EQ(sim_.text_field->copies(), 0u);
  EXPECT_EQ(sim_.text_field->focused_is_password(), true);
  sim_.text_field->set_field(std::nullopt);
  EXPECT_EQ(sim_.text_field->focused_is_password(), false);
  // Once the probe is made to fail, its error displays as "operation: message".
  sim_.text_field->fail_probe(AccessibilityError{AccessibilityError::Kind::Failed, "GetFocusedElement", "gone"});
  EXPECT_EQ(sim_.text_field->focused_is_password().error().display(), "GetFocusedElement: gone");
  // Each of the three focused_is_password calls counts as a probe, including the failed one.
  EXPECT_EQ(sim_.text_field->probes(), 3u);
}

// Without a field, typed text and a paste go nowhere. The field stays empty and the clipboard
// keeps "kept".
TEST_F(SimTextFieldTest, WithoutAFieldKeysReachNothing) {
  ASSERT_TRUE(sim_.clipboard->write_text("kept"));
  ASSERT_TRUE(sim_.key_injector->text("lost"));
  chord({kCtrl}, vk::kV);
  EXPECT_EQ(sim_.text_field->field(), std::nullopt);
  EXPECT_EQ(sim_.clipboard->read_text(), "kept");
}

TEST(SimClipboardFormatsTest, FormatsAreNumberedChangedOnCloseAndHeldOpenOnTheClock) {
  auto clock = std::make_shared<FakeClock>();
  SimClipboard board(clock);
  // The first registered name gets 0xC000. The second lookup differs only in case, so it returns
  // the same number.
  EXPECT_EQ(board.register_format("Custom"), 0xC000u);
  EXPECT_EQ(board.register_format("custom"), 0xC000u) << "names are registered whatever their case";
  // Formats are set by name, and "CF_DIB" maps to the predefined DIB format.
  board.set_formats({{"Custom", {1, 2}}, {"CF_DIB", {3}}});
  const std::uint64_t before = board.sequence_number();
  {
    auto opened = board.open();
    ASSERT_TRUE(opened);
    EXPECT_EQ((*opened)->formats(), (std::vector<std::uint32_t>{0xC000, cf::kDib}));
    // The board is emptied before new data is set.
    ASSERT_TRUE((*opened)->empty());
    // This is "hi" in UTF-16 little-endian followed by a two-byte NUL.
    const std::vector<std::uint8_t> hi{'h', 0, 'i', 0, 0, 0};
    EXPECT_TRUE((*opened)->set_data(cf::kUnicodeText, hi));
    EXPECT_EQ(board.sequence_number(), before) << "the change counts when the clipboard closes";
  }
  // The sequence number rises by exactly one when opened goes out of scope and the clipboard
  // closes.
  EXPECT_EQ(board.sequence_number(), before + 1);
  EXPECT_EQ(board.read_text(), "hi");

  // While the board is held open on the fake clock, open fails with the access-denied text. It
  // succeeds only after the full 100 ms has passed.
  board.hold_open_for(100ms);
  EXPECT_EQ(board.open().error(), "Access is denied.");
  clock->advance(100ms);
  EXPECT_TRUE(board.open());
}

}  // namespace
}  // namespace korva::platform::sim
