#include "platform/linux/x11_keymap.h"

#include <algorithm>
#include <array>

namespace korva::platform::linux_impl::x11 {

namespace {

struct Position {
  std::uint16_t evdev;
  std::uint8_t vk;
  std::uint8_t scan;
  bool extended;
};

// clang-format off
constexpr std::array kPositions = std::to_array<Position>({
    {1, 0x1B, 0x01, false},
    {2, 0x31, 0x02, false}, {3, 0x32, 0x03, false}, {4, 0x33, 0x04, false}, {5, 0x34, 0x05, false},
    {6, 0x35, 0x06, false}, {7, 0x36, 0x07, false}, {8, 0x37, 0x08, false}, {9, 0x38, 0x09, false},
    {10, 0x39, 0x0A, false}, {11, 0x30, 0x0B, false},
    {12, 0xBD, 0x0C, false}, {13, 0xBB, 0x0D, false}, {14, 0x08, 0x0E, false}, {15, 0x09, 0x0F, false},
    {16, 0x51, 0x10, false}, {17, 0x57, 0x11, false}, {18, 0x45, 0x12, false}, {19, 0x52, 0x13, false},
    {20, 0x54, 0x14, false}, {21, 0x59, 0x15, false}, {22, 0x55, 0x16, false}, {23, 0x49, 0x17, false},
    {24, 0x4F, 0x18, false}, {25, 0x50, 0x19, false}, {26, 0xDB, 0x1A, false}, {27, 0xDD, 0x1B, false},
    {28, 0x0D, 0x1C, false}, {29, 0xA2, 0x1D, false},
    {30, 0x41, 0x1E, false}, {31, 0x53, 0x1F, false}, {32, 0x44, 0x20, false}, {33, 0x46, 0x21, false},
    {34, 0x47, 0x22, false}, {35, 0x48, 0x23, false}, {36, 0x4A, 0x24, false}, {37, 0x4B, 0x25, false},
    {38, 0x4C, 0x26, false}, {39, 0xBA, 0x27, false}, {40, 0xDE, 0x28, false}, {41, 0xC0, 0x29, false},
    {42, 0xA0, 0x2A, false}, {43, 0xDC, 0x2B, false},
    {44, 0x5A, 0x2C, false}, {45, 0x58, 0x2D, false}, {46, 0x43, 0x2E, false}, {47, 0x56, 0x2F, false},
    {48, 0x42, 0x30, false}, {49, 0x4E, 0x31, false}, {50, 0x4D, 0x32, false}, {51, 0xBC, 0x33, false},
    {52, 0xBE, 0x34, false}, {53, 0xBF, 0x35, false}, {54, 0xA1, 0x36, false}, {55, 0x6A, 0x37, false},
    {56, 0xA4, 0x38, false}, {57, 0x20, 0x39, false}, {58, 0x14, 0x3A, false},
    {59, 0x70, 0x3B, false}, {60, 0x71, 0x3C, false}, {61, 0x72, 0x3D, false}, {62, 0x73, 0x3E, false},
    {63, 0x74, 0x3F, false}, {64, 0x75, 0x40, false}, {65, 0x76, 0x41, false}, {66, 0x77, 0x42, false},
    {67, 0x78, 0x43, false}, {68, 0x79, 0x44, false},
    {69, 0x90, 0x45, true}, {70, 0x91, 0x46, false},
    {71, 0x67, 0x47, false}, {72, 0x68, 0x48, false}, {73, 0x69, 0x49, false}, {74, 0x6D, 0x4A, false},
    {75, 0x64, 0x4B, false}, {76, 0x65, 0x4C, false}, {77, 0x66, 0x4D, false}, {78, 0x6B, 0x4E, false},
    {79, 0x61, 0x4F, false}, {80, 0x62, 0x50, false}, {81, 0x63, 0x51, false}, {82, 0x60, 0x52, false},
    {83, 0x6E, 0x53, false}, {86, 0xE2, 0x56, false}, {87, 0x7A, 0x57, false}, {88, 0x7B, 0x58, false},
    {96, 0x0D, 0x1C, true}, {97, 0xA3, 0x1D, true}, {98, 0x6F, 0x35, true}, {99, 0x2C, 0x37, true},
    {100, 0xA5, 0x38, true},
    {102, 0x24, 0x47, true}, {103, 0x26, 0x48, true}, {104, 0x21, 0x49, true}, {105, 0x25, 0x4B, true},
    {106, 0x27, 0x4D, true}, {107, 0x23, 0x4F, true}, {108, 0x28, 0x50, true}, {109, 0x22, 0x51, true},
    {110, 0x2D, 0x52, true}, {111, 0x2E, 0x53, true},
    {113, 0xAD, 0x20, true}, {114, 0xAE, 0x2E, true}, {115, 0xAF, 0x30, true},
    {119, 0x13, 0x45, false}, {121, 0x6C, 0x7E, false},
    {125, 0x5B, 0x5B, true}, {126, 0x5C, 0x5C, true}, {127, 0x5D, 0x5D, true},
    {163, 0xB0, 0x19, true}, {164, 0xB3, 0x22, true}, {165, 0xB1, 0x10, true}, {166, 0xB2, 0x24, true},
    {183, 0x7C, 0x64, false}, {184, 0x7D, 0x65, false}, {185, 0x7E, 0x66, false}, {186, 0x7F, 0x67, false},
    {187, 0x80, 0x68, false}, {188, 0x81, 0x69, false}, {189, 0x82, 0x6A, false}, {190, 0x83, 0x6B, false},
    {191, 0x84, 0x6C, false}, {192, 0x85, 0x6D, false}, {193, 0x86, 0x6E, false}, {194, 0x87, 0x76, false},
});

struct Named {
  Keysym keysym;
  std::uint8_t vk;
};

// Key symbols (X11/keysymdef.h and XF86keysym.h values) and their virtual
// keys. The first symbol of a virtual key is the one injected for it.
constexpr std::array kNamed = std::to_array<Named>({
    {0xFF08, 0x08},  // BackSpace
    {0xFF09, 0x09},  // Tab
    {0xFE20, 0x09},  // ISO_Left_Tab
    {0xFF0D, 0x0D},  // Return
    {0xFF8D, 0x0D},  // KP_Enter
    {0xFFE1, 0x10},  // Shift_L, injected for the generic Shift
    {0xFFE3, 0x11},  // Control_L
    {0xFFE9, 0x12},  // Alt_L
    {0xFF13, 0x13},  // Pause
    {0xFFE5, 0x14},  // Caps_Lock
    {0xFF1B, 0x1B},  // Escape
    {0x0020, 0x20},  // space
    {0xFF55, 0x21},  // Prior
    {0xFF56, 0x22},  // Next
    {0xFF57, 0x23},  // End
    {0xFF50, 0x24},  // Home
    {0xFF51, 0x25},  // Left
    {0xFF52, 0x26},  // Up
    {0xFF53, 0x27},  // Right
    {0xFF54, 0x28},  // Down
    {0xFF61, 0x2C},  // Print
    {0xFF63, 0x2D},  // Insert
    {0xFFFF, 0x2E},  // Delete
    {0xFFEB, 0x5B},  // Super_L
    {0xFFEC, 0x5C},  // Super_R
    {0xFF67, 0x5D},  // Menu
    {0xFFB0, 0x60}, {0xFFB1, 0x61}, {0xFFB2, 0x62}, {0xFFB3, 0x63}, {0xFFB4, 0x64},  // KP_0..KP_4
    {0xFFB5, 0x65}, {0xFFB6, 0x66}, {0xFFB7, 0x67}, {0xFFB8, 0x68}, {0xFFB9, 0x69},  // KP_5..KP_9
    {0xFFAA, 0x6A},  // KP_Multiply
    {0xFFAB, 0x6B},  // KP_Add
    {0xFFAC, 0x6C},  // KP_Separator
    {0xFFAD, 0x6D},  // KP_Subtract
    {0xFFAE, 0x6E},  // KP_Decimal
    {0xFFAF, 0x6F},  // KP_Divide
    {0xFF7F, 0x90},  // Num_Lock
    {0xFF14, 0x91},  // Scroll_Lock
    {0xFFE1, 0xA0},  // Shift_L
    {0xFFE2, 0xA1},  // Shift_R
    {0xFFE3, 0xA2},  // Control_L
    {0xFFE4, 0xA3},  // Control_R
    {0xFFE9, 0xA4},  // Alt_L
    {0xFFE7, 0xA4},  // Meta_L
    {0xFFEA, 0xA5},  // Alt_R
    {0xFE03, 0xA5},  // ISO_Level3_Shift (AltGr)
    {0x1008FF12, 0xAD},  // XF86AudioMute
    {0x1008FF11, 0xAE},  // XF86AudioLowerVolume
    {0x1008FF13, 0xAF},  // XF86AudioRaiseVolume
    {0x1008FF17, 0xB0},  // XF86AudioNext
    {0x1008FF16, 0xB1},  // XF86AudioPrev
    {0x1008FF15, 0xB2},  // XF86AudioStop
    {0x1008FF14, 0xB3},  // XF86AudioPlay
    {0x003B, 0xBA},  // semicolon
    {0x003D, 0xBB},  // equal
    {0x002C, 0xBC},  // comma
    {0x002D, 0xBD},  // minus
    {0x002E, 0xBE},  // period
    {0x002F, 0xBF},  // slash
    {0x0060, 0xC0},  // grave
    {0x005B, 0xDB},  // bracketleft
    {0x005C, 0xDC},  // backslash
    {0x005D, 0xDD},  // bracketright
    {0x0027, 0xDE},  // apostrophe
    {0x003C, 0xE2},  // less
});
// clang-format on

bool is_letter_or_digit(Keysym k) { return (k >= 'a' && k <= 'z') || (k >= '0' && k <= '9'); }

}  // namespace

std::optional<PcKey> pc_key_at(std::uint32_t evdev_code) {
  auto it = std::find_if(kPositions.begin(), kPositions.end(), [&](const Position& p) { return p.evdev == evdev_code; });
  if (it == kPositions.end()) return std::nullopt;
  return PcKey{it->vk, it->scan, it->extended};
}

std::optional<std::uint32_t> vk_of_keysym(Keysym keysym) {
  if (keysym >= 'A' && keysym <= 'Z') return static_cast<std::uint32_t>(keysym);
  if (keysym >= 'a' && keysym <= 'z') return static_cast<std::uint32_t>(keysym - 'a' + 'A');
  if (keysym >= '0' && keysym <= '9') return static_cast<std::uint32_t>(keysym);
  if (keysym >= 0xFFBE && keysym <= 0xFFD5) return static_cast<std::uint32_t>(0x70 + (keysym - 0xFFBE));  // F1..F24
  // Shift_L and the others appear twice (generic and sided): the sided code wins.
  std::optional<std::uint32_t> found;
  for (const Named& n : kNamed) {
    if (n.keysym == keysym) found = n.vk;
  }
  return found;
}

std::optional<PcKey> pc_key_of_keycode(std::uint32_t keycode, Keysym level0) {
  if (keycode < kEvdevOffset) return std::nullopt;
  std::optional<PcKey> key = pc_key_at(keycode - kEvdevOffset);
  if (is_letter_or_digit(level0)) {
    PcKey k = key.value_or(PcKey{});
    k.vk = *vk_of_keysym(level0);
    return k;
  }
  return key;
}

std::optional<Keysym> keysym_of_vk(std::uint32_t vk) {
  if (vk >= 'A' && vk <= 'Z') return static_cast<Keysym>(vk - 'A' + 'a');
  if (vk >= '0' && vk <= '9') return static_cast<Keysym>(vk);
  if (vk >= 0x70 && vk <= 0x87) return static_cast<Keysym>(0xFFBE + (vk - 0x70));
  for (const Named& n : kNamed) {
    if (n.vk == vk) return n.keysym;
  }
  return std::nullopt;
}

std::optional<Keysym> keysym_of_codepoint(char32_t c) {
  if (c == U'\n') return Keysym{0xFF0D};
  if (c == U'\t') return Keysym{0xFF09};
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return std::nullopt;
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  if (c < 0x100) return static_cast<Keysym>(c);
  return static_cast<Keysym>(0x01000000u | c);
}

std::u32string utf8_codepoints(std::string_view text) {
  std::u32string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char b = *p;
    char32_t c = 0;
    int extra = 0;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0 && b >= 0xC2) {
      c = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      extra = 2;
    } else if ((b & 0xF8) == 0xF0 && b <= 0xF4) {
      c = b & 0x07;
      extra = 3;
    } else {
      out.push_back(0xFFFD);
      ++p;
      continue;
    }
    bool ok = true;
    for (int i = 1; i <= extra; ++i) {
      if (p + i >= end || (p[i] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are no characters.
    if (ok && ((extra == 2 && c < 0x800) || (extra == 3 && (c < 0x10000 || c > 0x10FFFF)) ||
               (c >= 0xD800 && c <= 0xDFFF)))
      ok = false;
    if (!ok) {
      out.push_back(0xFFFD);
      ++p;
      continue;
    }
    p += extra + 1;
    if (c == U'\r') {
      if (p < end && *p == '\n') ++p;
      c = U'\n';
    }
    out.push_back(c);
  }
  return out;
}

ModifierMasks modifier_masks(const std::vector<std::vector<Keysym>>& symbols_by_modifier) {
  ModifierMasks m;
  for (std::size_t i = 3; i < symbols_by_modifier.size() && i < 8; ++i) {
    const unsigned bit = 1u << i;
    for (Keysym k : symbols_by_modifier[i]) {
      if (k == 0xFFE9 || k == 0xFFEA || k == 0xFFE7) m.alt |= bit;
      if (k == 0xFFEB || k == 0xFFEC) m.super |= bit;
      if (k == 0xFF7F) m.num_lock |= bit;
    }
  }
  return m;
}

unsigned x_modifiers(std::uint8_t shortcut_modifiers, const ModifierMasks& masks) {
  unsigned mods = 0;
  if (shortcut_modifiers & 0x1) mods |= 1u << 0;  // ShiftMask
  if (shortcut_modifiers & 0x2) mods |= 1u << 2;  // ControlMask
  if (shortcut_modifiers & 0x4) mods |= masks.alt;
  if (shortcut_modifiers & 0x8) mods |= masks.super;
  return mods;
}

std::vector<unsigned> lock_variants(unsigned mods, const ModifierMasks& masks) {
  constexpr unsigned kLock = 1u << 1;
  std::vector<unsigned> out{mods, mods | kLock};
  if (masks.num_lock != 0) {
    out.push_back(mods | masks.num_lock);
    out.push_back(mods | kLock | masks.num_lock);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::optional<Button> mouse_button_of(unsigned n) {
  switch (n) {
    case 1: return Button{MouseButton::Left, 0};
    case 2: return Button{MouseButton::Middle, 0};
    case 3: return Button{MouseButton::Right, 0};
    default:
      if (n >= 8) return Button{MouseButton::X, static_cast<std::uint16_t>(n - 7)};
      return std::nullopt;
  }
}

std::optional<unsigned> x_button_number(MouseButton button, std::uint16_t x_button) {
  switch (button) {
    case MouseButton::Left: return 1u;
    case MouseButton::Middle: return 2u;
    case MouseButton::Right: return 3u;
    case MouseButton::X:
      if (x_button == 0) return std::nullopt;
      return 7u + x_button;
  }
  return std::nullopt;
}

}  // namespace korva::platform::linux_impl::x11
