/*
 * Keeps a simulated tray icon's state in Shown, guarded by mu_. Each Tray operation first asks
 * refusal for an injected fault or a missing icon, then updates shown_ and bumps that operation's
 * change counter. set_menu stores the menu as a desktop would show it: as_shown drops unreadable
 * accelerators and any data that does not belong to an entry's kind. dump renders that state as
 * ordered JSON. The click methods check under the lock that the icon is shown, then pass a
 * TrayEvent to deliver, which calls the handler unlocked so it can call back into the tray.
 */
#include "platform/sim/sim_tray.h"

#include <array>
#include <cctype>

#include <fmt/format.h>

namespace korva::platform::sim {

namespace {

// Casting to unsigned char keeps std::tolower defined for bytes above 127.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Matches whole names only, ignoring case: "CmdOrCtrl" lowers to "cmdorctrl" and matches, while
// "ctl" does not.
bool is_modifier(std::string_view part) {
  static constexpr std::array<std::string_view, 13> kModifiers{
      "ctrl", "control", "shift", "alt", "option", "super", "meta", "cmd", "command", "cmdorctrl",
      "commandorcontrol", "cmdorcontrol", "commandorctrl"};
  std::string l = lower(part);
  for (std::string_view m : kModifiers)
    if (l == m) return true;
  return false;
}

bool is_key(std::string_view part) {
  // Any single printable character except '+' counts as a key, because '+' is the separator; that
  // key must be written "Plus".
  if (part.size() == 1) return std::isgraph(static_cast<unsigned char>(part[0])) != 0 && part[0] != '+';
  static constexpr std::array<std::string_view, 20> kNamed{
      "enter", "return", "escape", "esc", "space", "tab", "backspace", "delete", "insert", "home",
      "end", "pageup", "pagedown", "up", "down", "left", "right", "plus", "minus", "comma"};
  std::string l = lower(part);
  for (std::string_view k : kNamed)
    if (l == k) return true;
  // F1 .. F24
  if (l.size() >= 2 && l.size() <= 3 && l[0] == 'f') {
    int n = 0;
    for (std::size_t i = 1; i < l.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(l[i]))) return false;
      n = n * 10 + (l[i] - '0');
    }
    return n >= 1 && n <= 24 && l[1] != '0';
  }
  return false;
}

// The menu as shown: accelerators a desktop cannot read are dropped, check
// items and the rest have none.
TrayMenu as_shown(const TrayMenu& menu) {
  // Recursive copy: only plain items keep an accelerator, and only a readable one. Only check
  // items keep `checked`, and only submenus keep children.
  TrayMenu out = menu;
  for (TrayMenuEntry& e : out) {
    if (e.kind != TrayMenuEntry::Kind::Item || (e.accelerator && !readable_accelerator(*e.accelerator)))
      e.accelerator.reset();
    if (e.kind != TrayMenuEntry::Kind::Check) e.checked = false;
    if (e.kind == TrayMenuEntry::Kind::Submenu)
      e.children = as_shown(e.children);
    else
      e.children.clear();
  }
  return out;
}

// A separator carries only its kind. Other entries carry id, text and enabled in that order, then
// the one field that belongs to their kind, with submenus rendered recursively.
nlohmann::ordered_json entry_json(const TrayMenuEntry& e) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  switch (e.kind) {
    case TrayMenuEntry::Kind::Separator: out["kind"] = "separator"; return out;
    case TrayMenuEntry::Kind::Item: out["kind"] = "item"; break;
    case TrayMenuEntry::Kind::Check: out["kind"] = "check"; break;
    case TrayMenuEntry::Kind::Submenu: out["kind"] = "submenu"; break;
  }
  out["id"] = e.id;
  out["text"] = e.text;
  out["enabled"] = e.enabled;
  switch (e.kind) {
    case TrayMenuEntry::Kind::Item:
      out["accelerator"] = e.accelerator ? nlohmann::ordered_json(*e.accelerator) : nlohmann::ordered_json(nullptr);
      break;
    case TrayMenuEntry::Kind::Check: out["checked"] = e.checked; break;
    case TrayMenuEntry::Kind::Submenu: {
      nlohmann::ordered_json items = nlohmann::ordered_json::array();
      for (const TrayMenuEntry& c : e.children) items.push_back(entry_json(c));
      out["items"] = std::move(items);
      break;
    }
    case TrayMenuEntry::Kind::Separator: break;
  }
  return out;
}

// The clickable entry `id`, and whether every submenu on the way is enabled.
struct Found {
  const TrayMenuEntry* entry = nullptr;
  bool reachable = true;
};
// Searches depth first in menu order, and the first match wins. Submenu ids never match.
// `reachable` is the AND of the enabled flags of every enclosing submenu, and a missing id gives a
// null entry.
Found find_entry(const TrayMenu& menu, std::string_view id, bool reachable) {
  for (const TrayMenuEntry& e : menu) {
    if ((e.kind == TrayMenuEntry::Kind::Item || e.kind == TrayMenuEntry::Kind::Check) && e.id == id)
      return {&e, reachable};
    if (e.kind == TrayMenuEntry::Kind::Submenu) {
      Found f = find_entry(e.children, id, reachable && e.enabled);
      if (f.entry) return f;
    }
  }
  return {};
}

}  // namespace

// Splits at every '+'. All parts but the last must be modifiers and the last must be a key.
// "Ctrl+Shift+P" splits to Ctrl, Shift, P and is readable. "Ctrl++" splits to Ctrl, "", "" and
// fails, because the empty middle part is not a modifier.
bool readable_accelerator(std::string_view text) {
  if (text.empty()) return false;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
  for (std::size_t i = 0; i + 1 < parts.size(); ++i)
    if (!is_modifier(parts[i])) return false;
  return is_key(parts.back());
}

SimTray::Shown SimTray::shown() const {
  std::lock_guard lock(mu_);
  return shown_;
}

nlohmann::ordered_json SimTray::dump() const {
  // Works on a snapshot taken by shown(), so the lock is not held while the JSON is built. Only
  // the icon's name and size are written, never its pixels.
  Shown s = shown();
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["created"] = s.created;
  out["visible"] = s.visible;
  if (s.icon) {
    out["icon"] = {{"name", s.icon->name}, {"width", s.icon->width}, {"height", s.icon->height}};
  } else {
    out["icon"] = nullptr;
  }
  out["tooltip"] = s.tooltip ? nlohmann::ordered_json(*s.tooltip) : nlohmann::ordered_json(nullptr);
  if (s.menu) {
    nlohmann::ordered_json menu = nlohmann::ordered_json::array();
    for (const TrayMenuEntry& e : *s.menu) menu.push_back(entry_json(e));
    out["menu"] = std::move(menu);
  } else {
    out["menu"] = nullptr;
  }
  out["changes"] = {{"icon", s.icon_sets}, {"tooltip", s.tooltip_sets}, {"menu", s.menu_sets}};
  return out;
}

void SimTray::fail(Op op, std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  if (text)
    faults_.insert_or_assign(op, std::move(*text));
  else
    faults_.erase(op);
}

// An injected fault takes precedence over the missing-icon error. Create is the only operation
// allowed before the icon exists.
std::optional<TrayError> SimTray::refusal(Op op) const {
  if (auto it = faults_.find(op); it != faults_.end()) return TrayError{it->second};
  if (op != Op::Create && !shown_.created) return TrayError{"the tray icon was not created"};
  return std::nullopt;
}

// Creation shows the icon and counts as no change. A second create fails even when no fault is
// set, and the icon is not size-checked here, unlike in set_icon.
std::expected<void, TrayError> SimTray::create(const std::optional<TrayImage>& icon, std::string_view tooltip) {
  std::lock_guard lock(mu_);
  if (auto e = refusal(Op::Create)) return std::unexpected(*e);
  if (shown_.created) return std::unexpected(TrayError{"the tray icon exists already"});
  shown_.created = true;
  shown_.visible = true;
  shown_.icon = icon;
  shown_.tooltip = std::string(tooltip);
  return {};
}

std::expected<void, TrayError> SimTray::set_icon(const TrayImage& icon) {
  std::lock_guard lock(mu_);
  if (auto e = refusal(Op::SetIcon)) return std::unexpected(*e);
  // The pixel data must hold width × height × 4 bytes, with the product taken in std::size_t. A 16
  // × 16 picture needs 1024 bytes, so 1000 bytes fails with "the picture of 16 x 16 pixels holds
  // 1000 bytes" and is not counted.
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4)
    return std::unexpected(TrayError{fmt::format("the picture of {} x {} pixels holds {} bytes", icon.width,
                                                 icon.height, icon.rgba.size())});
  shown_.icon = icon;
  ++shown_.icon_sets;
  return {};
}

std::expected<void, TrayError> SimTray::set_tooltip(std::string_view text) {
  std::lock_guard lock(mu_);
  if (auto e = refusal(Op::SetTooltip)) return std::unexpected(*e);
  shown_.tooltip = std::string(text);
  ++shown_.tooltip_sets;
  return {};
}

std::expected<void, TrayError> SimTray::set_menu(const TrayMenu& menu) {
  std::lock_guard lock(mu_);
  if (auto e = refusal(Op::SetMenu)) return std::unexpected(*e);
  shown_.menu = as_shown(menu);
  ++shown_.menu_sets;
  return {};
}

// Visibility changes are not counted among the changes.
std::expected<void, TrayError> SimTray::set_visible(bool visible) {
  std::lock_guard lock(mu_);
  if (auto e = refusal(Op::SetVisible)) return std::unexpected(*e);
  shown_.visible = visible;
  return {};
}

void SimTray::set_event_handler(TrayEventHandler handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

// Answers false, not an error, when no handler is set. The handler is copied under the lock and
// called without it.
std::expected<bool, std::string> SimTray::deliver(const TrayEvent& event) {
  TrayEventHandler handler;
  {
    std::lock_guard lock(mu_);
    handler = handler_;
  }
  // Outside the lock: the handler may change the tray.
  if (!handler) return false;
  handler(event);
  return true;
}

// The checks run under the lock, but the event is delivered after releasing it, so the menu may
// change between check and delivery.
std::expected<bool, std::string> SimTray::click_menu(std::string_view id) {
  {
    std::lock_guard lock(mu_);
    if (!shown_.created || !shown_.visible) return std::unexpected(std::string("the tray icon is not shown"));
    if (!shown_.menu) return std::unexpected(std::string("the tray icon has no menu"));
    Found f = find_entry(*shown_.menu, id, true);
    if (!f.entry) return std::unexpected(fmt::format("no menu item `{}`", id));
    if (!f.entry->enabled || !f.reachable) return std::unexpected(fmt::format("menu item `{}` is disabled", id));
  }
  TrayEvent event;
  event.kind = TrayEvent::Kind::MenuItem;
  event.id = std::string(id);
  return deliver(event);
}

// Skips every menu check, so the id need not exist or be enabled.
std::expected<bool, std::string> SimTray::send_menu_event(std::string_view id) {
  {
    std::lock_guard lock(mu_);
    if (!shown_.created || !shown_.visible) return std::unexpected(std::string("the tray icon is not shown"));
  }
  TrayEvent event;
  event.kind = TrayEvent::Kind::MenuItem;
  event.id = std::string(id);
  return deliver(event);
}

std::expected<bool, std::string> SimTray::click_icon(TrayEvent::Button button, bool double_click) {
  {
    std::lock_guard lock(mu_);
    if (!shown_.created || !shown_.visible) return std::unexpected(std::string("the tray icon is not shown"));
  }
  TrayEvent event;
  event.kind = TrayEvent::Kind::IconClick;
  event.button = button;
  event.double_click = double_click;
  return deliver(event);
}

}  // namespace korva::platform::sim
