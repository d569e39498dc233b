// A tray icon without a desktop: the stand-in keeps what the core set (the
// picture's name and size, the tooltip, the menu tree, the visibility),
// counts every change that took, and plays the person's clicks back to the
// handler. Faults can be injected per operation. Accelerators are read as a
// desktop would: a text it cannot read is dropped from the item.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/tray.h"

namespace korva::platform::sim {

class SimTray final : public Tray {
 public:
  enum class Op { Create, SetIcon, SetTooltip, SetMenu, SetVisible };

  struct Shown {
    bool created = false;
    bool visible = false;
    std::optional<TrayImage> icon;
    std::optional<std::string> tooltip;
    std::optional<TrayMenu> menu;  // none until a menu was set
    // Changes that took, by kind (the creation counts for none of them).
    int icon_sets = 0;
    int tooltip_sets = 0;
    int menu_sets = 0;
  };

  Shown shown() const;
  // {"created":…,"visible":…,"icon":{"name","width","height"}|null,"tooltip":…|null,
  //  "menu":[entries]|null,"changes":{"icon","tooltip","menu"}}; an entry is
  // {"kind":"item","id","text","enabled","accelerator"}, {"kind":"check","id","text","enabled","checked"},
  // {"kind":"submenu","id","text","enabled","items":[…]} or {"kind":"separator"}.
  nlohmann::ordered_json dump() const;

  // Makes `op` fail with `text` until cleared with none.
  void fail(Op op, std::optional<std::string> text);

  // Chooses the menu item `id` as the person would: it must be an item or a
  // check item of the current menu, enabled, and not inside a disabled
  // submenu. Answers whether a handler received the click.
  std::expected<bool, std::string> click_menu(std::string_view id);
  // Delivers a menu event for `id` whatever the menu holds, as a click that
  // raced a menu change would arrive. Fails only while the icon is not shown.
  std::expected<bool, std::string> send_menu_event(std::string_view id);
  // Clicks the icon; answers whether a handler received the click. Fails while
  // the icon is not created or hidden.
  std::expected<bool, std::string> click_icon(TrayEvent::Button button, bool double_click);

  std::expected<void, TrayError> create(const std::optional<TrayImage>& icon, std::string_view tooltip) override;
  std::expected<void, TrayError> set_icon(const TrayImage& icon) override;
  std::expected<void, TrayError> set_tooltip(std::string_view text) override;
  std::expected<void, TrayError> set_menu(const TrayMenu& menu) override;
  std::expected<void, TrayError> set_visible(bool visible) override;
  void set_event_handler(TrayEventHandler handler) override;

 private:
  // The fault of `op` or the missing icon; called with the lock held.
  std::optional<TrayError> refusal(Op op) const;
  std::expected<bool, std::string> deliver(const TrayEvent& event);

  mutable std::mutex mu_;
  Shown shown_;
  std::map<Op, std::string> faults_;
  TrayEventHandler handler_;
};

// Whether a desktop reads `text` as an accelerator: modifiers (Ctrl, Shift,
// Alt, Super and their usual other names) joined by "+" to one key (one
// printable character, or a named key such as F5, Enter, Space, Plus).
bool readable_accelerator(std::string_view text);

}  // namespace korva::platform::sim
