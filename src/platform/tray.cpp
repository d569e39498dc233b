/*
 * Named constructors for menu entries: each sets the kind and only the fields that kind uses, and
 * every other field keeps its default (enabled true, checked false, no accelerator, no children).
 * That is how check items end up with no accelerator and only submenus with children.
 */
#include "platform/tray.h"

namespace korva::platform {

TrayMenuEntry TrayMenuEntry::item(std::string id, std::string text, bool enabled,
                                  std::optional<std::string> accelerator) {
  TrayMenuEntry e;
  e.kind = Kind::Item;
  e.id = std::move(id);
  e.text = std::move(text);
  e.enabled = enabled;
  e.accelerator = std::move(accelerator);
  return e;
}

TrayMenuEntry TrayMenuEntry::check(std::string id, std::string text, bool enabled, bool checked) {
  TrayMenuEntry e;
  e.kind = Kind::Check;
  e.id = std::move(id);
  e.text = std::move(text);
  e.enabled = enabled;
  e.checked = checked;
  return e;
}

TrayMenuEntry TrayMenuEntry::submenu(std::string id, std::string text, bool enabled,
                                     std::vector<TrayMenuEntry> children) {
  TrayMenuEntry e;
  e.kind = Kind::Submenu;
  e.id = std::move(id);
  e.text = std::move(text);
  e.enabled = enabled;
  e.children = std::move(children);
  return e;
}

// Id and text stay empty and enabled stays true, so two separators always compare equal.
TrayMenuEntry TrayMenuEntry::separator() {
  TrayMenuEntry e;
  e.kind = Kind::Separator;
  return e;
}

}  // namespace korva::platform
