// The tray icon: one icon in the desktop's notification area with a picture, a
// tooltip and a context menu. The core hands over whole values (a decoded
// picture, a menu tree) and the back-end realises them; items are never
// changed in place. Clicks on menu items and on the icon come back through
// one handler. A windowed back-end calls the handler on its UI thread, which
// is the application's main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korva::platform {

// A decoded picture: 8-bit RGBA pixels, rows top to bottom, straight alpha.
struct TrayImage {
  std::string name;            // what the caller calls it (a resource path), for logs and dumps
  std::filesystem::path file;  // where it was read from, for back-ends that show files; may be empty
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
  bool operator==(const TrayImage&) const = default;
};

// One entry of a menu. Separators carry nothing else; check items never have
// an accelerator; only submenus have children.
struct TrayMenuEntry {
  enum class Kind { Item, Check, Submenu, Separator };
  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;                    // Check
  std::optional<std::string> accelerator;  // Item: "Ctrl+Q"; a text the back-end cannot read is left out
  std::vector<TrayMenuEntry> children;     // Submenu

  static TrayMenuEntry item(std::string id, std::string text, bool enabled,
                            std::optional<std::string> accelerator = std::nullopt);
  static TrayMenuEntry check(std::string id, std::string text, bool enabled, bool checked);
  static TrayMenuEntry submenu(std::string id, std::string text, bool enabled,
                               std::vector<TrayMenuEntry> children = {});
  static TrayMenuEntry separator();
  bool operator==(const TrayMenuEntry&) const = default;
};
using TrayMenu = std::vector<TrayMenuEntry>;

struct TrayError {
  std::string message;
  const std::string& display() const { return message; }
};

// What the person did with the tray.
struct TrayEvent {
  enum class Kind { MenuItem, IconClick };
  enum class Button { Left, Right, Middle };
  Kind kind = Kind::MenuItem;
  std::string id;  // MenuItem: the chosen item's id
  Button button = Button::Left;  // IconClick
  bool double_click = false;     // IconClick
  bool operator==(const TrayEvent&) const = default;
};
using TrayEventHandler = std::function<void(const TrayEvent& event)>;

class Tray {
 public:
  virtual ~Tray() = default;
  // Puts the icon in the notification area, visible, with its first picture
  // (none: the back-end's blank picture) and tooltip. Fails when it exists
  // already or the desktop has no notification area.
  virtual std::expected<void, TrayError> create(const std::optional<TrayImage>& icon, std::string_view tooltip) = 0;
  // The calls below fail until the icon was created.
  virtual std::expected<void, TrayError> set_icon(const TrayImage& icon) = 0;
  virtual std::expected<void, TrayError> set_tooltip(std::string_view text) = 0;
  // Replaces the whole context menu.
  virtual std::expected<void, TrayError> set_menu(const TrayMenu& menu) = 0;
  virtual std::expected<void, TrayError> set_visible(bool visible) = 0;
  // Where clicks go from now on; an empty handler drops them.
  virtual void set_event_handler(TrayEventHandler handler) = 0;
};

}  // namespace korva::platform
