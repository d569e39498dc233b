// The X11 back-ends' tables: X key codes to the PC keyboard's codes and back,
// characters to key symbols, modifier masks and grab variants.
#include "platform/linux/x11_keymap.h"

#include <gtest/gtest.h>

#include "platform/linux/x11_shortcuts.h"

namespace korva::platform::linux_impl::x11 {
namespace {

TEST(X11Keymap, KeyCodesGiveThePcCodesOfTheirPosition) {
  struct Case {
    std::uint32_t keycode;
    Keysym level0;
    PcKey want;
  } cases[] = {
      {38, 'a', {0x41, 0x1E, false}},           // A
      {24, 'a', {0x41, 0x10, false}},           // A on the Q position (AZERTY): the layout names it
      {65, ' ', {0x20, 0x39, false}},           // Space
      {37, 0xFFE3, {0xA2, 0x1D, false}},        // Control_L
      {105, 0xFFE4, {0xA3, 0x1D, true}},        // Control_R: extended
      {104, 0xFF8D, {0x0D, 0x1C, true}},        // KP_Enter: Return, extended
      {36, 0xFF0D, {0x0D, 0x1C, false}},        // Return
      {20, 0x00DF, {0xBD, 0x0C, false}},        // ß on the minus position: the position's code
      {49, 0x0060, {0xC0, 0x29, false}},        // grave: by position
      {133, 0xFFEB, {0x5B, 0x5B, true}},        // Super_L
      {118, 0xFF63, {0x2D, 0x52, true}},        // Insert
      {10, '1', {0x31, 0x02, false}},           // 1
      {191, 0xFFCA, {0x7C, 0x64, false}},       // F13
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keycode);
    EXPECT_EQ(pc_key_of_keycode(c.keycode, c.level0), c.want);
  }
  EXPECT_FALSE(pc_key_of_keycode(3, 'a').has_value()) << "below the evdev offset";
  EXPECT_FALSE(pc_key_of_keycode(8 + 240, 0).has_value()) << "a position no PC key has";
}

TEST(X11Keymap, VirtualKeysAndKeySymbolsMeetBothWays) {
  // What an injector sends for a virtual key reads back as that key (the
  // generic modifier codes come back as their left key).
  struct Case {
    std::uint32_t vk;
    Keysym keysym;
    std::uint32_t back;
  } cases[] = {
      {0x56, 'v', 0x56},       {0x11, 0xFFE3, 0xA2},   {0x10, 0xFFE1, 0xA0}, {0x12, 0xFFE9, 0xA4},
      {0x2D, 0xFF63, 0x2D},    {0x0D, 0xFF0D, 0x0D},   {0x5B, 0xFFEB, 0x5B}, {0x70, 0xFFBE, 0x70},
      {0x87, 0xFFD5, 0x87},    {0xBD, '-', 0xBD},      {0x60, 0xFFB0, 0x60}, {0xB3, 0x1008FF14, 0xB3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vk);
    EXPECT_EQ(keysym_of_vk(c.vk), c.keysym);
    EXPECT_EQ(vk_of_keysym(c.keysym), c.back);
  }
  EXPECT_FALSE(keysym_of_vk(0xE8).has_value()) << "the menu mask names no X key";
  EXPECT_FALSE(vk_of_keysym(0x00E9).has_value()) << "é is no key of the PC keyboard";
}

TEST(X11Keymap, CharactersBecomeKeySymbols) {
  EXPECT_EQ(keysym_of_codepoint(U'a'), Keysym{'a'});
  EXPECT_EQ(keysym_of_codepoint(U'é'), Keysym{0xE9});
  EXPECT_EQ(keysym_of_codepoint(U'€'), Keysym{0x010020AC});
  EXPECT_EQ(keysym_of_codepoint(U'😀'), Keysym{0x0101F600});
  EXPECT_EQ(keysym_of_codepoint(U'\n'), Keysym{0xFF0D});
  EXPECT_EQ(keysym_of_codepoint(U'\t'), Keysym{0xFF09});
  for (char32_t none : {char32_t{0}, char32_t{0x07}, char32_t{0x7F}, char32_t{0x85}, char32_t{0xD800}, char32_t{0x110000}})
    EXPECT_FALSE(keysym_of_codepoint(none).has_value()) << static_cast<std::uint32_t>(none);
}

TEST(X11Keymap, Utf8DecodingKeepsLineBreaksAndReplacesBrokenBytes) {
  EXPECT_EQ(utf8_codepoints("a\r\nb\rc\n"), U"a\nb\nc\n");
  EXPECT_EQ(utf8_codepoints("h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), U"hé€😀");
  // A stray continuation byte, an overlong form, a surrogate, a cut sequence.
  EXPECT_EQ(utf8_codepoints("\x80x"), U"\uFFFDx");
  EXPECT_EQ(utf8_codepoints("\xC0\xAFx"), U"\uFFFD\uFFFDx");
  EXPECT_EQ(utf8_codepoints("\xED\xA0\x80"), U"\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(utf8_codepoints("a\xE2\x82"), U"a\uFFFD\uFFFD");
}

TEST(X11Keymap, ModifierMasksFollowTheModifierMapping) {
  // Xvfb's mapping: Alt on Mod1, Num Lock on Mod2, Super on Mod4.
  std::vector<std::vector<Keysym>> standard(8);
  standard[3] = {0xFFE9, 0xFFE7};
  standard[4] = {0xFF7F};
  standard[6] = {0xFFEB, 0xFFEC};
  const ModifierMasks masks = modifier_masks(standard);
  EXPECT_EQ(masks, (ModifierMasks{.alt = 1u << 3, .super = 1u << 6, .num_lock = 1u << 4}));
  EXPECT_EQ(x_modifiers(0x2 | 0x4, masks), (1u << 2) | (1u << 3));  // control+alt
  EXPECT_EQ(x_modifiers(0x1 | 0x8, masks), 1u | (1u << 6));         // shift+super
  EXPECT_EQ(lock_variants(1u << 2, masks),
            (std::vector<unsigned>{1u << 2, (1u << 2) | 2u, (1u << 2) | (1u << 4), (1u << 2) | 2u | (1u << 4)}));
  // Without Num Lock on any modifier there are only the Caps Lock variants.
  EXPECT_EQ(lock_variants(0, modifier_masks(std::vector<std::vector<Keysym>>(8))), (std::vector<unsigned>{0u, 2u}));
}

TEST(X11Keymap, MouseButtonsByNumber) {
  EXPECT_EQ(mouse_button_of(1), (Button{MouseButton::Left, 0}));
  EXPECT_EQ(mouse_button_of(2), (Button{MouseButton::Middle, 0}));
  EXPECT_EQ(mouse_button_of(3), (Button{MouseButton::Right, 0}));
  EXPECT_EQ(mouse_button_of(9), (Button{MouseButton::X, 2}));
  for (unsigned wheel : {0u, 4u, 5u, 6u, 7u}) EXPECT_FALSE(mouse_button_of(wheel).has_value()) << wheel;
  EXPECT_EQ(x_button_number(MouseButton::X, 1), 8u);
  EXPECT_EQ(x_button_number(MouseButton::Right, 0), 3u);
  EXPECT_FALSE(x_button_number(MouseButton::X, 0).has_value());
}

TEST(X11Keymap, EveryKeyOfTheShortcutServiceHasASymbol) {
  for (std::string_view code : {"KeyA", "KeyZ", "Digit0", "Digit9", "F1", "F24", "Numpad0", "Numpad9", "Space",
                                "Enter", "ArrowLeft", "Backquote", "NumpadEnter", "NumpadEqual", "ContextMenu",
                                "MediaTrackPrevious", "AudioVolumeMute", "PrintScreen", "Pause"}) {
    auto parsed = parse_global_shortcut(code);
    ASSERT_TRUE(parsed.has_value()) << code;
    EXPECT_TRUE(keysym_of_shortcut_key(parsed->key).has_value()) << code;
  }
  EXPECT_EQ(keysym_of_shortcut_key("KeyQ"), 'q');
  EXPECT_EQ(keysym_of_shortcut_key("F5"), 0xFFC2ul);
  EXPECT_FALSE(keysym_of_shortcut_key("F25").has_value());
  EXPECT_FALSE(keysym_of_shortcut_key("Keya").has_value());
}

}  // namespace
}  // namespace korva::platform::linux_impl::x11
