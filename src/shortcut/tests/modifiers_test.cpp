/*
 * Checks modifiers_match and the display and debug text of modifier sets. In the match table, a
 * both-sides flag such as CTRL accepts either side or both. A one-side flag refuses the other side
 * alone but accepts both held. Any held modifier the registered set lacks fails the match, and an
 * empty registered set matches only an empty current set.
 */
#include "shortcut/modifiers.h"

#include <gtest/gtest.h>

namespace korva::shortcut {
namespace {

using M = Modifiers;

TEST(ModifiersMatch, EachPairPassesByWhatTheRegisteredSetHoldsOfIt) {
  struct Case {
    Modifiers registered, current;
    bool match;
  };
  const Case cases[] = {
      {M::CTRL, M::CTRL_RIGHT, true},
      {M::CTRL, M::CTRL_LEFT, true},
      {M::CTRL, M::CTRL, true},
      {M::CTRL_LEFT, M::CTRL_RIGHT, false},
      {M::CTRL_LEFT, M::CTRL, true},
      {M::CTRL_RIGHT, M::CTRL, true},
      {M::CTRL, M::CTRL | M::SHIFT_LEFT, false},
      {M(), M(), true},
      {M(), M::OPT_RIGHT, false},
      {M::CTRL, M(), false},
      {M::CTRL | M::SHIFT, M::CTRL_LEFT | M::SHIFT_RIGHT, true},
      {M::CTRL | M::SHIFT, M::CTRL_LEFT, false},
      {M::CMD, M::CMD_LEFT, true},
      {M::OPT_RIGHT, M::OPT_RIGHT | M::CTRL_LEFT, false},
      {M::FN, M::FN, true},
      {M::FN, M(), false},
      {M(), M::FN, false},
      {M::CTRL | M::FN, M::CTRL_LEFT | M::FN, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(modifiers_match(c.registered, c.current), c.match)
        << modifiers_debug(c.registered) << " against " << modifiers_debug(c.current);
  }
}

TEST(ModifiersText, DisplayAndDebugForms) {
  struct Case {
    Modifiers m;
    const char* text;
    const char* debug;
  };
  // Display text folds a full pair into one name such as Ctrl and orders names Ctrl, Opt, Shift,
  // Cmd, Fn. Debug text lists each raw flag and prints bits no flag names, such as 0x200 and
  // 0x400, in hex; an empty set prints as 0x0.
  const Case cases[] = {
      {M(), "", "0x0"},
      {M::CTRL, "Ctrl", "CTRL_LEFT | CTRL_RIGHT"},
      {M::CTRL | M::SHIFT, "Ctrl+Shift", "SHIFT_LEFT | CTRL_LEFT | SHIFT_RIGHT | CTRL_RIGHT"},
      {M::CTRL_LEFT | M::OPT_RIGHT | M::CMD, "CtrlLeft+OptRight+Cmd", "CMD_LEFT | CTRL_LEFT | CMD_RIGHT | OPT_RIGHT"},
      {M::SHIFT_RIGHT | M::FN, "ShiftRight+Fn", "FN | SHIFT_RIGHT"},
      {M::CMD_LEFT | M::OPT_LEFT, "OptLeft+CmdLeft", "CMD_LEFT | OPT_LEFT"},
      {M(0x004 | 0x200), "CtrlLeft", "CTRL_LEFT | 0x200"},
      {M(0x400), "", "0x400"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(modifiers_text(c.m), c.text);
    EXPECT_EQ(modifiers_debug(c.m), c.debug);
  }
}

}  // namespace
}  // namespace korva::shortcut
