// The global-shortcut service's text syntax and its stand-in: texts that name
// the same modifiers and key are one value, the text form parses back to it,
// and the stand-in keeps, refuses and fires registrations as a system would.
#include "platform/global_shortcuts.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sim/sim_global_shortcuts.h"

namespace korva::platform {
namespace {

// Each accepted text must give its canonical form, and parsing that form must give an equal value;
// refused texts must give the exact error text.
TEST(GlobalShortcutText, TextsParseToOneValueWhoseTextFormParsesBack) {
  struct Row {
    const char* text;
    const char* form;  // empty: refused with `error`
    const char* error;
  };
  // Case, spaces and aliases fold away: cmdorctrl is control, win is super, the letter r is KeyR,
  // the digit 5 is Digit5, and modifiers come out as shift, control, alt, super in whatever order
  // they were written.
  const std::vector<Row> rows = {
      {"ctrl+space", "control+Space", ""},
      {" Control + SPACE ", "control+Space", ""},
      {"alt+ctrl+r", "control+alt+KeyR", ""},
      {"Super+Shift+F5", "shift+super+F5", ""},
      {"cmdorctrl+5", "control+Digit5", ""},
      {"win+num5", "super+Numpad5", ""},
      {"ctrl+`", "control+Backquote", ""},
      {"escape", "Escape", ""},
      {"shift+control+alt+super+ArrowUp", "shift+control+alt+super+ArrowUp", ""},
      {"ctrl+", "", "Unexpected empty part in shortcut \"ctrl+\""},
      {"", "", "Unexpected empty part in shortcut \"\""},
      {"ctrl+shift", "", "Shortcut \"ctrl+shift\" has no key besides its modifiers"},
      {"ctrl+a+b", "", "A shortcut takes one key, found \"a\" and \"b\""},
      {"ctrl+bogus", "", "Couldn't recognize \"bogus\" as a key or modifier"},
      {"fn+f5", "", "Couldn't recognize \"fn\" as a key or modifier"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto parsed = parse_global_shortcut(row.text);
    // An empty form marks a row that must be refused.
    if (*row.form == '\0') {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().display(), row.error);
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << parsed.error().display();
    EXPECT_EQ(global_shortcut_text(*parsed), row.form);
    // Round trip: the canonical text parses back to the same value.
    auto again = parse_global_shortcut(global_shortcut_text(*parsed));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *parsed);
  }
}

// The service keeps one registration per shortcut, refuses scripted or duplicate registrations and
// unknown unregisters, fires only what is registered, and logs every attempt.
TEST(SimGlobalShortcuts, KeepsRefusesAndFiresRegistrations) {
  sim::SimGlobalShortcuts service;
  GlobalShortcut space = *parse_global_shortcut("ctrl+space");
  GlobalShortcut r = *parse_global_shortcut("ctrl+alt+r");
  std::vector<std::string> fired;
  auto handler = [&fired](const GlobalShortcut& s, ShortcutState state, std::optional<SteadyTime>) {
    fired.push_back(global_shortcut_text(s) + (state == ShortcutState::Pressed ? " down" : " up"));
  };

  ASSERT_TRUE(service.register_shortcut(space, handler).has_value());
  // Another spelling of the same keys finds the registration.
  EXPECT_TRUE(service.is_registered(*parse_global_shortcut("Control+Space")));
  EXPECT_EQ(service.register_shortcut(space, handler).error().display(), "control+Space is already registered");
  // A scripted refusal: registering r fails with this text, and r stays out of registered().
  service.refuse(r, "held by another program");
  EXPECT_EQ(service.register_shortcut(r, handler).error().display(), "held by another program");
  EXPECT_EQ(service.registered(), std::vector<GlobalShortcut>{space});

  // fire answers whether a handler is registered; r was refused, so it answers false and nothing
  // is recorded.
  EXPECT_TRUE(service.fire(space, ShortcutState::Pressed));
  EXPECT_TRUE(service.fire(space, ShortcutState::Released));
  EXPECT_FALSE(service.fire(r, ShortcutState::Pressed));
  EXPECT_EQ(fired, (std::vector<std::string>{"control+Space down", "control+Space up"}));

  ASSERT_TRUE(service.unregister(space).has_value());
  EXPECT_EQ(service.unregister(space).error().display(), "control+Space is not registered");
  EXPECT_FALSE(service.fire(space, ShortcutState::Pressed));
  // Nullopt lifts the refusal, so r registers.
  service.refuse(r, std::nullopt);
  EXPECT_TRUE(service.register_shortcut(r, handler).has_value());
  // Every attempt is logged in order, refused ones too, with shortcuts in their canonical form.
  EXPECT_EQ(service.calls(),
            (std::vector<std::string>{"register control+Space", "register control+Space refused",
                                      "register control+alt+KeyR refused", "unregister control+Space",
                                      "unregister control+Space refused", "register control+alt+KeyR"}));
}

}  // namespace
}  // namespace korva::platform
