/*
 * Implements hotkey modifier matching and the two text forms, using two tables. kPairs lists each
 * left/right pair with its display names, in display order. kDebugNames lists single flags first
 * and then combined flags, in debug order. Matching checks each pair by what the registered set
 * holds of it, and then checks FN on its own.
 */
#include "shortcut/modifiers.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

namespace korva::shortcut {

namespace {

struct Pair {
  Modifiers left;
  Modifiers right;
  std::string_view both_text, left_text, right_text;
};

// In the order of the display form.
constexpr std::array<Pair, 4> kPairs{{
    {Modifiers::CTRL_LEFT, Modifiers::CTRL_RIGHT, "Ctrl", "CtrlLeft", "CtrlRight"},
    {Modifiers::OPT_LEFT, Modifiers::OPT_RIGHT, "Opt", "OptLeft", "OptRight"},
    {Modifiers::SHIFT_LEFT, Modifiers::SHIFT_RIGHT, "Shift", "ShiftLeft", "ShiftRight"},
    {Modifiers::CMD_LEFT, Modifiers::CMD_RIGHT, "Cmd", "CmdLeft", "CmdRight"},
}};

struct Named {
  Modifiers flag;
  std::string_view name;
};

// In the order of the debug form.
constexpr std::array<Named, 13> kDebugNames{{
    {Modifiers::CMD_LEFT, "CMD_LEFT"},
    {Modifiers::SHIFT_LEFT, "SHIFT_LEFT"},
    {Modifiers::CTRL_LEFT, "CTRL_LEFT"},
    {Modifiers::OPT_LEFT, "OPT_LEFT"},
    {Modifiers::FN, "FN"},
    {Modifiers::CMD_RIGHT, "CMD_RIGHT"},
    {Modifiers::SHIFT_RIGHT, "SHIFT_RIGHT"},
    {Modifiers::CTRL_RIGHT, "CTRL_RIGHT"},
    {Modifiers::OPT_RIGHT, "OPT_RIGHT"},
    {Modifiers::CMD, "CMD"},
    {Modifiers::SHIFT, "SHIFT"},
    {Modifiers::CTRL, "CTRL"},
    {Modifiers::OPT, "OPT"},
}};

// Example: registered CTRL_LEFT, current CTRL_RIGHT gives false, because want_left holds but
// has_left does not. Registered CTRL (both bits), current CTRL_RIGHT passes. Registered neither
// side passes only when neither is down, so an extra held modifier rejects the match.
bool pair_passes(Modifiers registered, Modifiers current, Modifiers left, Modifiers right) {
  bool want_left = registered.intersects(left);
  bool want_right = registered.intersects(right);
  bool has_left = current.intersects(left);
  bool has_right = current.intersects(right);
  if (want_left && want_right) return has_left || has_right;
  if (want_left) return has_left;
  if (want_right) return has_right;
  return !has_left && !has_right;
}

}  // namespace

bool modifiers_match(Modifiers registered, Modifiers current) {
  for (const Pair& p : kPairs) {
    if (!pair_passes(registered, current, p.left, p.right)) return false;
  }
  // FN has no sides: it must be set in both sets or in neither.
  return registered.intersects(Modifiers::FN) == current.intersects(Modifiers::FN);
}

// Example: CTRL_LEFT | OPT gives "CtrlLeft+Opt": one Ctrl bit gives the side name, and both Opt
// bits give the plain name.
std::string modifiers_text(Modifiers m) {
  std::string out;
  auto add = [&](std::string_view part) {
    if (!out.empty()) out += '+';
    out += part;
  };
  for (const Pair& p : kPairs) {
    bool left = m.intersects(p.left);
    bool right = m.intersects(p.right);
    if (left && right) {
      add(p.both_text);
    } else if (left) {
      add(p.left_text);
    } else if (right) {
      add(p.right_text);
    }
  }
  if (m.intersects(Modifiers::FN)) add("Fn");
  return out;
}

std::string modifiers_debug(Modifiers m) {
  if (m.empty()) return "0x0";
  std::string out;
  // Holds the bits already named. The single flags come first, so a combined flag whose bits are
  // all set is skipped: CMD reads "CMD_LEFT | CMD_RIGHT".
  Modifiers written;
  for (const Named& n : kDebugNames) {
    if (m.contains(n.flag) && !written.contains(n.flag)) {
      if (!out.empty()) out += " | ";
      out += n.name;
      written.insert(n.flag);
    }
  }
  // Bits outside every named flag print in hexadecimal: CTRL_LEFT with 0x200 reads "CTRL_LEFT |
  // 0x200".
  Modifiers rest = m & ~written;
  if (!rest.empty()) {
    if (!out.empty()) out += " | ";
    out += fmt::format("{:#x}", rest.bits());
  }
  return out;
}

}  // namespace korva::shortcut
