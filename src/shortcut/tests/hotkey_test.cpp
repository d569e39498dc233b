/*
 * Checks parse_hotkey, hotkey_text, Hotkey equality and hashing, and the display texts of
 * HotkeyError. Parsing is tested from tables: each good text must give the listed modifier bits
 * and key and print back in display form. Each bad text must fail with an error naming the first
 * offending piece as written. A round-trip test prints every key under several modifier sets and
 * parses the text back, so the parser must accept any display form.
 */
#include "shortcut/hotkey.h"

#include <string>
#include <unordered_set>

#include <gtest/gtest.h>

namespace korva::shortcut {
namespace {

struct ParseCase {
  const char* text;
  std::uint32_t modifiers;
  // nullopt for a modifier-only combination.
  std::optional<Key> key;
  // The text hotkey_text prints for the parsed result.
  const char* display;
};

TEST(ParseHotkey, TextsParseToTheirHotkeyAndPrintInDisplayForm) {
  // Empty pieces around plus signs are ignored, names are case-insensitive, repeated or
  // overlapping modifiers merge, and the key may come before the modifiers. lctrl together with
  // rctrl gives the same bits as ctrl alone. rctrl alone gives other bits and prints as CtrlRight.
  const ParseCase cases[] = {
      {"  Ctrl + Shift + Space ", 0x084 | 0x042, Key::Space, "Ctrl+Shift+Space"},
      {"A+CTRL", 0x084, Key::A, "Ctrl+A"},
      {"ctrl+a", 0x084, Key::A, "Ctrl+A"},
      {"ctrl++a", 0x084, Key::A, "Ctrl+A"},
      {"+ctrl+a", 0x084, Key::A, "Ctrl+A"},
      {"ctrl+a+", 0x084, Key::A, "Ctrl+A"},
      {"ctrl+ctrl+a", 0x084, Key::A, "Ctrl+A"},
      {"ctrl+shift", 0x084 | 0x042, std::nullopt, "Ctrl+Shift"},
      {"lctrl+rctrl+a", 0x084, Key::A, "Ctrl+A"},
      {"ctrl+lctrl+a", 0x084, Key::A, "Ctrl+A"},
      {"rctrl+a", 0x080, Key::A, "CtrlRight+A"},
      {"altgr+e", 0x100, Key::E, "OptRight+E"},
      {"alt+e", 0x108, Key::E, "Opt+E"},
      {"win+z", 0x021, Key::Z, "Cmd+Z"},
      {"super+meta+command+z", 0x021, Key::Z, "Cmd+Z"},
      {"lctrl+ralt+cmd+k", 0x004 | 0x100 | 0x021, Key::K, "CtrlLeft+OptRight+Cmd+K"},
      {"num5", 0, Key::Num5, "5"},
      {"keypad5", 0, Key::Keypad5, "Keypad5"},
      {"fn+f1", 0x010, Key::F1, "Fn+F1"},
      {"F13", 0, Key::F13, "F13"},
      {"ENTER", 0, Key::Return, "Return"},
      {"shift+keypadplus", 0x042, Key::KeypadPlus, "Shift+KeypadPlus"},
      {"ctrl+\\", 0x084, Key::Backslash, "Ctrl+\\"},
      {"ctrl+`", 0x084, Key::Grave, "Ctrl+`"},
      {"ctrl+mouse4", 0x084, Key::MouseX1, "Ctrl+MouseX1"},
      {"\u3000ctrl\u00a0+\u2003k\u2028", 0x084, Key::K, "Ctrl+K"},  // Unicode white space
      {"CTRL+\u00a7", 0x084, Key::Section, "Ctrl+\u00a7"},
      {"\u82f1\u6570", 0, Key::JisEisu, "Eisu"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_hotkey(c.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().display();
    EXPECT_EQ(parsed->modifiers.bits(), c.modifiers);
    EXPECT_EQ(parsed->key, c.key);
    EXPECT_EQ(hotkey_text(*parsed), c.display);
  }
}

TEST(ParseHotkey, FailuresNameTheFirstBadPieceAsWritten) {
  // A second key is named as written, with its case and inner spaces kept. An unknown first piece
  // is reported as an unknown key even when a known key follows. Texts with no pieces at all
  // report an empty hotkey.
  const std::pair<const char*, const char*> cases[] = {
      {"a+b", "Invalid hotkey format: Multiple keys specified: already have a key, found 'b'"},
      {"A+ B ", "Invalid hotkey format: Multiple keys specified: already have a key, found 'B'"},
      {"a+Foo", "Invalid hotkey format: Multiple keys specified: already have a key, found 'Foo'"},
      {"Foo+a", "Unknown key: Foo"},
      {"ctrl+ Foo Bar ", "Unknown key: Foo Bar"},
      {"ctrl+keypad+", "Unknown key: keypad"},
      {"ctrl+left arrow", "Unknown key: left arrow"},
      {"(none)", "Unknown key: (none)"},
      {"", "Hotkey cannot be empty (must have at least a key or modifiers)"},
      {"   ", "Hotkey cannot be empty (must have at least a key or modifiers)"},
      {"+", "Hotkey cannot be empty (must have at least a key or modifiers)"},
      {"++", "Hotkey cannot be empty (must have at least a key or modifiers)"},
      {" + \t+ ", "Hotkey cannot be empty (must have at least a key or modifiers)"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    auto parsed = parse_hotkey(text);
    // gtest streams the message only when the assertion fails, that is only when parsed
    // unexpectedly holds a value.
    ASSERT_FALSE(parsed.has_value()) << hotkey_text(*parsed);
    EXPECT_EQ(parsed.error().display(), error);
  }
}

TEST(HotkeyText, EveryKeyAndModifierTextParsesBackToTheSameHotkey) {
  // An empty Hotkey prints as (none), which parsing rejects. This is why the modifier-only round
  // trip below is skipped when mods is empty.
  EXPECT_EQ(hotkey_text(Hotkey{}), "(none)");
  const Modifiers sets[] = {Modifiers(), Modifiers::CTRL, Modifiers::CTRL_LEFT | Modifiers::OPT_RIGHT | Modifiers::CMD,
                            Modifiers::SHIFT_RIGHT | Modifiers::FN, Modifiers::OPT_LEFT | Modifiers::CMD_RIGHT};
  for (const Modifiers& mods : sets) {
    // Each index below kKeyCount is cast to a Key, so every key is printed and reparsed under each
    // modifier set.
    for (int i = 0; i < kKeyCount; ++i) {
      Hotkey hotkey{mods, static_cast<Key>(i)};
      std::string text = hotkey_text(hotkey);
      SCOPED_TRACE(text);
      auto parsed = parse_hotkey(text);
      ASSERT_TRUE(parsed.has_value()) << parsed.error().display();
      EXPECT_EQ(*parsed, hotkey);
    }
    if (!mods.empty()) {
      auto parsed = parse_hotkey(hotkey_text(Hotkey{mods, std::nullopt}));
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(*parsed, (Hotkey{mods, std::nullopt}));
    }
  }
}

TEST(Hotkey, EqualityAndHashCoverBothFields) {
  std::unordered_set<Hotkey> set{Hotkey{Modifiers::CTRL, Key::K}, Hotkey{Modifiers::CTRL_LEFT, Key::K},
                                 Hotkey{Modifiers::CTRL, std::nullopt}, Hotkey{Modifiers::CTRL, Key::A}};
  // Four distinct entries: generic ctrl and left-only ctrl differ, and a missing key differs from
  // any key.
  EXPECT_EQ(set.size(), 4u);
  EXPECT_TRUE(set.contains(*parse_hotkey("control+k")));
  // rctrl+k does not equal ctrl+k, so it is not found.
  EXPECT_FALSE(set.contains(*parse_hotkey("rctrl+k")));
  // Key::A is value 0: a hotkey on it differs from a modifier-only one.
  EXPECT_NE((Hotkey{Modifiers::CTRL, Key::A}), (Hotkey{Modifiers::CTRL, std::nullopt}));
}

TEST(HotkeyError, DisplayTexts) {
  // Kinds built without a detail print only their fixed text. not_found wraps the id as
  // HotkeyId(n).
  const std::pair<HotkeyError, const char*> cases[] = {
      {HotkeyError::of(HotkeyErrorKind::Io, "access denied"), "IO error: access denied"},
      {HotkeyError::not_found(HotkeyId{4}), "Hotkey with id HotkeyId(4) not found"},
      {HotkeyError::of(HotkeyErrorKind::AlreadyRegistered, "Ctrl+K (id: HotkeyId(0))"),
       "Hotkey already registered: Ctrl+K (id: HotkeyId(0))"},
      {HotkeyError::of(HotkeyErrorKind::EventLoopNotRunning), "Event loop not running"},
      {HotkeyError::of(HotkeyErrorKind::Timeout), "Operation timed out"},
      {HotkeyError::of(HotkeyErrorKind::RecordingFailed), "Failed to start recording"},
      {HotkeyError::of(HotkeyErrorKind::Platform, "no display"), "Platform error: no display"},
      {HotkeyError::of(HotkeyErrorKind::EmptyHotkey), "Hotkey cannot be empty (must have at least a key or modifiers)"},
      {HotkeyError::of(HotkeyErrorKind::InvalidFormat, "x"), "Invalid hotkey format: x"},
      {HotkeyError::of(HotkeyErrorKind::UnknownKey, "Foo"), "Unknown key: Foo"},
      {HotkeyError::of(HotkeyErrorKind::UnknownModifier, "hyper"), "Unknown modifier: hyper"},
      {HotkeyError::of(HotkeyErrorKind::MutexPoisoned), "Internal error: Mutex poisoned"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

}  // namespace
}  // namespace korva::shortcut
