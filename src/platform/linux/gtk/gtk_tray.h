// The tray icon as a status-notifier item (Ayatana AppIndicator) with a
// GtkMenu built from the tray's menu tree. The status-notifier protocol has a
// tooltip and clicks on the icon, but the indicator library exposes neither:
// the tooltip is kept but never shown, and only menu items report clicks.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "platform/tray.h"
#include "shell/event_loop.h"

namespace korva::platform::gtk {

class GtkTray final : public Tray {
 public:
  // Pictures handed over without a file are written as PNG files under
  // `icon_dir`, since the indicator shows files.
  GtkTray(std::shared_ptr<shell::EventLoop> loop, std::shared_ptr<Clock> clock, std::filesystem::path icon_dir);
  ~GtkTray() override;

  std::expected<void, TrayError> create(const std::optional<TrayImage>& icon, std::string_view tooltip) override;
  std::expected<void, TrayError> set_icon(const TrayImage& icon) override;
  std::expected<void, TrayError> set_tooltip(std::string_view text) override;
  std::expected<void, TrayError> set_menu(const TrayMenu& menu) override;
  std::expected<void, TrayError> set_visible(bool visible) override;
  void set_event_handler(TrayEventHandler handler) override;

  // Main thread. The menu handed to the indicator, read back widget by
  // widget, in the entry form of the tray stand-in's dump; null before a
  // menu was set.
  nlohmann::ordered_json menu_dump() const;
  // Main thread. The GtkMenu handed to the indicator (a GtkWidget*), or null.
  void* menu_widget() const;

  struct State;

 private:
  std::expected<void, TrayError> on_main(std::function<std::expected<void, TrayError>()> work);

  std::shared_ptr<shell::EventLoop> loop_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<State> state_;  // main thread only
};

}  // namespace korva::platform::gtk
