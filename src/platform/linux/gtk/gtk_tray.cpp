/*
 * Shows the tray as an Ayatana AppIndicator whose menu is a GtkMenu built from the tray's menu
 * tree. Each public call except set_event_handler runs its work on the main thread through
 * on_main, acting on a State held by shared_ptr that every queued lambda captures. Menu items
 * carry their id and accelerator text as GObject data; activating one reads the id back and emits
 * a MenuItem event through the handler, which is copied under a mutex. Pictures without a usable
 * file become numbered PNG files under icon_dir, which the destructor deletes. create must succeed
 * first: every other setter fails until the indicator exists.
 */
#include "platform/linux/gtk/gtk_tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/sim/sim_tray.h"

namespace korva::platform::gtk {

namespace {

// The limit handed to run_on_main with every piece of main-thread work.
constexpr auto kMainTimeout = std::chrono::seconds(10);
constexpr const char* kIdKey = "korva-id";
constexpr const char* kAcceleratorKey = "korva-accelerator";

// "Ctrl+Shift+Q" in GTK's accelerator syntax: "<Control><Shift>q"; empty
// when a part has no GTK name.
std::string gtk_accelerator(std::string_view text) {
  // Every part before the last '+' must be a modifier, and the last part is always the key. For
  // "Ctrl+Shift+Q", "ctrl" gives "<Control>", "shift" gives "<Shift>" and "q" is appended as is,
  // giving "<Control><Shift>q". "Ctrl++" has an empty part, so it returns empty; a literal plus is
  // written "plus".
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t plus = text.find('+', start);
    std::string part(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    std::string l = part;
    for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (plus == std::string_view::npos) {
      static const std::pair<const char*, const char*> kNamed[] = {
          {"enter", "Return"}, {"return", "Return"}, {"escape", "Escape"}, {"esc", "Escape"}, {"space", "space"},
          {"tab", "Tab"}, {"backspace", "BackSpace"}, {"delete", "Delete"}, {"insert", "Insert"}, {"home", "Home"},
          {"end", "End"}, {"pageup", "Page_Up"}, {"pagedown", "Page_Down"}, {"up", "Up"}, {"down", "Down"},
          {"left", "Left"}, {"right", "Right"}, {"plus", "plus"}, {"minus", "minus"}, {"comma", "comma"}};
      for (const auto& [name, gtk_name] : kNamed)
        if (l == name) return out + gtk_name;
      // "f5" becomes "F5"; a lone "f" has size 1 and stays "f".
      if (l.size() > 1 && l[0] == 'f') return out + "F" + l.substr(1);
      return out + l;
    }
    if (l == "ctrl" || l == "control" || l.starts_with("cmdor") || l.starts_with("commandor")) out += "<Control>";
    else if (l == "shift") out += "<Shift>";
    else if (l == "alt" || l == "option") out += "<Alt>";
    else if (l == "super" || l == "meta" || l == "cmd" || l == "command") out += "<Super>";
    else return {};
    start = plus + 1;
  }
}

bool write_png(const TrayImage& image, const std::filesystem::path& file, std::string& error) {
  // The size check keeps the pixbuf from reading past the buffer: 16 x 16 needs exactly 1024
  // bytes.
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    error = fmt::format("the picture {} has no pixels or the wrong number of them", image.name);
    return false;
  }
  // The pixbuf wraps the image's bytes with no destroy function, so the image keeps owning them;
  // the pixbuf is dropped before this returns.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(image.width), static_cast<int>(image.height),
                                               static_cast<int>(image.width * 4), nullptr, nullptr);
  GError* err = nullptr;
  bool ok = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &err, nullptr);
  g_object_unref(pixbuf);
  if (!ok) {
    error = fmt::format("cannot write {}: {}", file.string(), err ? err->message : "unknown error");
    if (err) g_error_free(err);
  }
  return ok;
}

// Declared ahead because dump_item and dump_menu call each other for submenus.
nlohmann::ordered_json dump_menu(GtkWidget* menu);

nlohmann::ordered_json dump_item(GtkWidget* item) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
    out["kind"] = "separator";
    return out;
  }
  GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item));
  bool check = GTK_IS_CHECK_MENU_ITEM(item);
  // A submenu is reported as a submenu even when its item is also a check item.
  out["kind"] = submenu ? "submenu" : check ? "check" : "item";
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
  out["id"] = id ? id : "";
  const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
  out["text"] = label ? label : "";
  out["enabled"] = static_cast<bool>(gtk_widget_get_sensitive(item));
  if (submenu) {
    out["items"] = dump_menu(submenu);
  } else if (check) {
    out["checked"] = static_cast<bool>(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)));
  } else {
    const char* accel = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kAcceleratorKey));
    // The stored text is the caller's original form, not GTK's, and null when the item has none.
    out["accelerator"] = accel ? nlohmann::ordered_json(accel) : nlohmann::ordered_json(nullptr);
  }
  return out;
}

nlohmann::ordered_json dump_menu(GtkWidget* menu) {
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  // The list belongs to the caller but its widgets do not, so only the list is freed.
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* c = children; c; c = c->next) items.push_back(dump_item(GTK_WIDGET(c->data)));
  g_list_free(children);
  return items;
}

}  // namespace

struct GtkTray::State {
  std::filesystem::path icon_dir;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::string tooltip;
  bool visible = true;
  int icon_serial = 0;
  TrayEventHandler handler;
  // handler_mu guards only `handler`; every other field is touched on the main thread.
  std::mutex handler_mu;  // the handler is set from any thread

  void emit(const std::string& id) {
    TrayEventHandler h;
    {
      // The handler is copied and called outside the lock, so a handler may call set_event_handler
      // without deadlocking.
      std::lock_guard lock(handler_mu);
      h = handler;
    }
    if (!h) return;
    TrayEvent e;
    e.kind = TrayEvent::Kind::MenuItem;
    e.id = id;
    h(e);
  }

  // Builds the menu recursively. Separators get no id, sensitivity or signal, and submenu items
  // get no activate handler, so only leaf items report clicks.
  GtkWidget* build(const TrayMenu& entries) {
    GtkWidget* menu = gtk_menu_new();
    for (const TrayMenuEntry& e : entries) {
      GtkWidget* item = nullptr;
      switch (e.kind) {
        case TrayMenuEntry::Kind::Separator: item = gtk_separator_menu_item_new(); break;
        case TrayMenuEntry::Kind::Check:
          item = gtk_check_menu_item_new_with_label(e.text.c_str());
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), e.checked);
          break;
        case TrayMenuEntry::Kind::Submenu:
          item = gtk_menu_item_new_with_label(e.text.c_str());
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build(e.children));
          break;
        case TrayMenuEntry::Kind::Item:
          item = gtk_menu_item_new_with_label(e.text.c_str());
          // An accelerator the desktop cannot read is left out, as on the
          // other back-ends.
          if (e.accelerator && sim::readable_accelerator(*e.accelerator)) {
            g_object_set_data_full(G_OBJECT(item), kAcceleratorKey, g_strdup(e.accelerator->c_str()), g_free);
            guint key = 0;
            GdkModifierType mods{};
            // An accelerator that gtk_accelerator cannot translate parses to key 0, and then only
            // the raw text is kept. The accel label only draws the key; no accel group is attached
            // here.
            gtk_accelerator_parse(gtk_accelerator(*e.accelerator).c_str(), &key, &mods);
            GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
            if (key != 0 && GTK_IS_ACCEL_LABEL(label)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
          }
          break;
      }
      if (e.kind != TrayMenuEntry::Kind::Separator) {
        g_object_set_data_full(G_OBJECT(item), kIdKey, g_strdup(e.id.c_str()), g_free);
        gtk_widget_set_sensitive(item, e.enabled);
        if (e.kind != TrayMenuEntry::Kind::Submenu)
          g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer data) {
                             const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), kIdKey));
                             static_cast<State*>(data)->emit(id ? id : "");
                           }),
                           this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    // Items are created hidden; without this the menu would show nothing.
    gtk_widget_show_all(menu);
    return menu;
  }

  std::expected<void, TrayError> apply_icon(const TrayImage& image) {
    std::filesystem::path file = image.file;
    // A picture that names an existing regular file is shown from that file as is; anything else
    // is written out.
    if (file.empty() || !std::filesystem::is_regular_file(file)) {
      std::error_code ec;
      std::filesystem::create_directories(icon_dir, ec);
      // A new name each time: the indicator's host caches pictures by name.
      file = icon_dir / fmt::format("icon-{}.png", ++icon_serial);
      std::string error;
      if (!write_png(image, file, error)) return std::unexpected(TrayError{error});
      // The previous file is removed only after the new one was written. Example: serial 2 writes
      // icon-3.png and then deletes icon-2.png. The first write tries icon-0.png, which never
      // exists; the error code swallows that failure.
      std::filesystem::remove(icon_dir / fmt::format("icon-{}.png", icon_serial - 1), ec);
    }
    app_indicator_set_icon_full(indicator, file.c_str(), image.name.c_str());
    return {};
  }
};

GtkTray::GtkTray(std::shared_ptr<shell::EventLoop> loop, std::shared_ptr<Clock> clock, std::filesystem::path icon_dir)
    : loop_(std::move(loop)), clock_(std::move(clock)), state_(std::make_shared<State>()) {
  state_->icon_dir = std::move(icon_dir);
}

GtkTray::~GtkTray() {
  std::error_code ec;
  // Removes the whole folder, including any file other code placed in it.
  std::filesystem::remove_all(state_->icon_dir, ec);
}

std::expected<void, TrayError> GtkTray::on_main(std::function<std::expected<void, TrayError>()> work) {
  auto r = shell::run_on_main(*loop_, std::move(work), *clock_, kMainTimeout);
  // A failure to run the work on the main thread becomes a TrayError; otherwise the work's own
  // result is returned.
  if (!r) return std::unexpected(TrayError{shell::display(r.error())});
  return *r;
}

std::expected<void, TrayError> GtkTray::create(const std::optional<TrayImage>& icon, std::string_view tooltip) {
  return on_main([s = state_, icon, tip = std::string(tooltip)]() -> std::expected<void, TrayError> {
    if (s->indicator) return std::unexpected(TrayError{"the tray icon exists already"});
    s->indicator = app_indicator_new("korva", "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!s->indicator) return std::unexpected(TrayError{"the desktop refused the tray icon"});
    s->tooltip = tip;
    if (icon) {
      if (auto r = s->apply_icon(*icon); !r) return r;
    }
    // An indicator without a menu is not shown by most hosts: start with an
    // empty one until the core hands its menu over.
    if (!s->menu) {
      // A fresh indicator never has a menu yet, so this always runs here; menu_dump then yields an
      // empty array rather than null.
      s->menu = s->build({});
      app_indicator_set_menu(s->indicator, GTK_MENU(s->menu));
    }
    app_indicator_set_status(s->indicator, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  });
}

std::expected<void, TrayError> GtkTray::set_icon(const TrayImage& icon) {
  return on_main([s = state_, icon]() -> std::expected<void, TrayError> {
    if (!s->indicator) return std::unexpected(TrayError{"the tray icon was not created"});
    return s->apply_icon(icon);
  });
}

std::expected<void, TrayError> GtkTray::set_tooltip(std::string_view text) {
  return on_main([s = state_, t = std::string(text)]() -> std::expected<void, TrayError> {
    if (!s->indicator) return std::unexpected(TrayError{"the tray icon was not created"});
    s->tooltip = t;  // the indicator library has no call to show it
    return {};
  });
}

std::expected<void, TrayError> GtkTray::set_menu(const TrayMenu& menu) {
  return on_main([s = state_, menu]() -> std::expected<void, TrayError> {
    if (!s->indicator) return std::unexpected(TrayError{"the tray icon was not created"});
    // The new menu is built completely before the indicator gets it, and `menu` is updated
    // afterwards, so menu_dump and menu_widget then read the new tree.
    GtkWidget* built = s->build(menu);
    app_indicator_set_menu(s->indicator, GTK_MENU(built));
    s->menu = built;
    return {};
  });
}

std::expected<void, TrayError> GtkTray::set_visible(bool visible) {
  return on_main([s = state_, visible]() -> std::expected<void, TrayError> {
    if (!s->indicator) return std::unexpected(TrayError{"the tray icon was not created"});
    s->visible = visible;
    // PASSIVE is how the indicator hides without being destroyed; ACTIVE shows it again.
    app_indicator_set_status(s->indicator, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    return {};
  });
}

void GtkTray::set_event_handler(TrayEventHandler handler) {
  // The one call that may come from any thread, which is why it takes the lock instead of going
  // through on_main.
  std::lock_guard lock(state_->handler_mu);
  state_->handler = std::move(handler);
}

nlohmann::ordered_json GtkTray::menu_dump() const {
  // Null only before create has built the first menu.
  if (!state_->menu) return nullptr;
  return dump_menu(state_->menu);
}

// The GtkMenu as an untyped pointer, so the header needs no GTK types.
void* GtkTray::menu_widget() const { return state_->menu; }

}  // namespace korva::platform::gtk
