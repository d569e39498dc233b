/*
 * Checks the key and modifier name tables and the mapping from Windows key input to keys. Name
 * lookups are tested spelling by spelling, then swept over every Key value from 0 to kKeyCount -
 * 1. The sweep requires each display text, lowered, to parse back to its own key and never to a
 * modifier set. The Windows tests feed key_from_windows a virtual-key code, a scan code and the
 * extended flag, and check that every code key_windows_codes lists for a key maps back to that
 * key.
 */
#include "shortcut/key.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/text.h"

namespace korva::shortcut {
namespace {

TEST(KeyNames, NamesAndSpellings) {
  // Each pair is a spelling and the key it must parse to, or nullopt where it must be refused.
  // Backspace and delete both give Key::Delete, while del gives ForwardDelete. Spaced, hyphenated
  // and upper-case forms are refused, keypad+ is refused while keypad- is accepted, and a modifier
  // name such as ctrl is not a key.
  const std::pair<const char*, std::optional<Key>> cases[] = {
      {"backspace", Key::Delete},  {"delete", Key::Delete},       {"del", Key::ForwardDelete},
      {"enter", Key::Return},      {"keypadenter", Key::KeypadEnter}, {"leftarrow", Key::LeftArrow},
      {"left", Key::LeftArrow},    {"left arrow", std::nullopt},   {"left-arrow", std::nullopt},
      {"num0", Key::Num0},         {"0", Key::Num0},               {"keypad0", Key::Keypad0},
      {"keypad+", std::nullopt},   {"keypad-", Key::KeypadMinus},  {"'", Key::Quote},
      {"\\", Key::Backslash},      {"yen", Key::JisYen},           {"\u304b\u306a", Key::JisKana},
      {"back", Key::MouseX1},      {"forward", Key::MouseX2},      {"Space", std::nullopt},  // lower case only
      {"ctrl", std::nullopt},
  };
  // Streaming the name makes a failure say which spelling broke.
  for (const auto& [name, key] : cases) EXPECT_EQ(key_from_name(name), key) << name;

  // key_name gives the enum-style name and key_text the display form; LeftArrow displays as Left,
  // whose lowered form the table above accepts.
  EXPECT_EQ(key_name(Key::LeftArrow), "LeftArrow");
  EXPECT_EQ(key_text(Key::LeftArrow), "Left");
  EXPECT_EQ(key_name(Key::Delete), "Delete");
  EXPECT_EQ(key_text(Key::Grave), "`");
  // These pin the enum's numbering. MouseX2 being kKeyCount - 1 makes it the last value, so the
  // loops over 0..kKeyCount - 1 below reach the mouse buttons too.
  EXPECT_EQ(static_cast<int>(Key::Space), 64);
  EXPECT_EQ(static_cast<int>(Key::MouseX2), kKeyCount - 1);
}

TEST(KeyNames, ModifierNames) {
  // altgr means right Opt only, and win, super, meta, cmd and command all give Cmd. Side-specific
  // names use an underscore, so ctrl-left is refused, and a key name such as a is no modifier.
  const std::pair<const char*, std::optional<Modifiers>> cases[] = {
      {"altgr", Modifiers::OPT_RIGHT}, {"alt", Modifiers::OPT},       {"win", Modifiers::CMD},
      {"super", Modifiers::CMD},       {"meta", Modifiers::CMD},      {"cmd", Modifiers::CMD},
      {"command", Modifiers::CMD},     {"control", Modifiers::CTRL},  {"ctrl_right", Modifiers::CTRL_RIGHT},
      {"windows_left", Modifiers::CMD_LEFT}, {"function", Modifiers::FN}, {"ctrl-left", std::nullopt},
      {"a", std::nullopt},
  };
  for (const auto& [name, flags] : cases) EXPECT_EQ(modifiers_from_name(name), flags) << name;
  // The display names of modifier sets are accepted names too.
  for (const char* shown : {"Ctrl", "CtrlLeft", "CtrlRight", "Opt", "OptLeft", "OptRight", "Shift", "ShiftLeft",
                            "ShiftRight", "Cmd", "CmdLeft", "CmdRight", "Fn"}) {
    EXPECT_TRUE(modifiers_from_name(text::to_lower(shown)).has_value()) << shown;
  }
}

TEST(KeyNames, DisplayTextsAreAcceptedAndNoSpellingIsShared) {
  // For each key, its lowered display text must parse back to that key and must not also be a
  // modifier name, so no spelling can mean both.
  for (int i = 0; i < kKeyCount; ++i) {
    Key key = static_cast<Key>(i);
    EXPECT_EQ(key_from_name(text::to_lower(key_text(key))), key) << key_name(key);
    EXPECT_FALSE(modifiers_from_name(text::to_lower(key_text(key))).has_value()) << key_name(key);
  }
}

TEST(KeyFromWindows, MapsCodesScanCodesAndTheExtendedFlag) {
  // vk, scan and extended are the three values a keyboard hook reports for a stroke; key is the
  // expected result, or nullopt where no hotkey names the key.
  struct Case {
    std::uint32_t vk, scan;
    bool extended;
    std::optional<Key> key;
  };
  // Return's code 0x0D splits into Return and KeypadEnter by the extended flag, and Pause is
  // reached by two codes. For punctuation the scan code picks the key by position, so 0xDB and
  // 0xBD with scan 0x0C both give Minus. With scan 0, or with the extended flag set, the
  // virtual-key code decides instead.
  const Case cases[] = {
      {0x41, 0x1E, false, Key::A},
      {0x39, 0x0A, false, Key::Num9},
      {0x87, 0x76, false, Key::F24},
      {0x0D, 0x1C, false, Key::Return},
      {0x0D, 0x1C, true, Key::KeypadEnter},
      {0x03, 0x46, true, Key::Pause},
      {0x13, 0x45, false, Key::Pause},
      {0x2E, 0x53, true, Key::ForwardDelete},
      {0x08, 0x0E, false, Key::Delete},
      {0x6B, 0x4E, false, Key::KeypadPlus},
      {0x0C, 0x4C, false, Key::KeypadClear},
      {0x5D, 0x5D, true, Key::ContextMenu},
      {0xB3, 0x22, true, Key::PlayPause},
      // Punctuation goes by position: a German layout's key right of 0 is Minus.
      {0xDB, 0x0C, false, Key::Minus},
      {0xBD, 0x0C, false, Key::Minus},
      {0xBA, 0x1A, false, Key::LeftBracket},
      {0xC0, 0x27, false, Key::Semicolon},
      {0xDC, 0x29, false, Key::Grave},
      {0xE2, 0x56, false, Key::Section},
      {0xDF, 0x00, false, Key::Grave},       // unknown position: the code decides
      {0xE2, 0x00, false, Key::Section},
      {0xBF, 0x35, true, Key::Slash},         // extended: no position rule
      {0xDE, 0x0C, true, Key::Quote},
      // Not a punctuation code: the scan code does not matter.
      {0x41, 0x0C, false, Key::A},
      // Keys no hotkey names.
      {0xAF, 0x30, true, std::nullopt},  // volume up
      {0xA6, 0x6A, true, std::nullopt},  // browser back
      {0xE8, 0x00, false, std::nullopt},
      {0xE5, 0x00, false, std::nullopt},  // IME process key
      {0x1000, 0x00, false, std::nullopt},
  };
  for (const Case& c : cases) {
    // vk and scan are printed in hex to match how the table writes them.
    EXPECT_EQ(key_from_windows(c.vk, c.scan, c.extended), c.key)
        << std::hex << "vk 0x" << c.vk << " scan 0x" << c.scan << (c.extended ? " extended" : "");
  }
}

TEST(KeyFromWindows, ModifierCodesAndTheCodesOfEachKey) {
  // The generic codes 0x10, 0x11 and 0x12 map to the left-side flag, the same as their
  // left-specific codes.
  const std::pair<std::uint32_t, std::optional<Modifiers>> modifiers[] = {
      {0x5B, Modifiers::CMD_LEFT},    {0x5C, Modifiers::CMD_RIGHT},  {0xA0, Modifiers::SHIFT_LEFT},
      {0x10, Modifiers::SHIFT_LEFT},  {0xA1, Modifiers::SHIFT_RIGHT}, {0xA2, Modifiers::CTRL_LEFT},
      {0x11, Modifiers::CTRL_LEFT},   {0xA3, Modifiers::CTRL_RIGHT}, {0xA4, Modifiers::OPT_LEFT},
      {0x12, Modifiers::OPT_LEFT},    {0xA5, Modifiers::OPT_RIGHT},  {0x41, std::nullopt},
  };
  for (const auto& [vk, flag] : modifiers) EXPECT_EQ(modifier_from_windows(vk), flag) << vk;

  // Every code a key lists maps back to that key (0x0D both ways by the extended flag).
  std::set<Key> silent;
  for (int i = 0; i < kKeyCount; ++i) {
    Key key = static_cast<Key>(i);
    auto codes = key_windows_codes(key);
    if (codes.empty()) silent.insert(key);
    for (std::uint32_t vk : codes) {
      // Scan 0 makes the code alone decide. Passing the extended flag only for KeypadEnter is what
      // sends 0x0D to it rather than to Return.
      EXPECT_EQ(key_from_windows(vk, 0, key == Key::KeypadEnter), key) << key_name(key);
    }
  }
  // Exactly these keys list no Windows codes, so a key that gains or loses codes must be moved in
  // or out of this set.
  EXPECT_EQ(silent, (std::set<Key>{Key::JisYen, Key::JisUnderscore, Key::JisEisu, Key::JisKana, Key::KeypadEquals,
                                   Key::KeypadComma, Key::Dictation, Key::MouseLeft, Key::MouseRight,
                                   Key::MouseMiddle, Key::MouseX1, Key::MouseX2}));
}

}  // namespace
}  // namespace korva::shortcut
