/*
 * Holds the fixed permission data in two function-local statics. catalogues() builds, on its first
 * call, one Catalogue per shell service with its command names, extra named permissions and named
 * sets. permission_sets() lists which windows receive which grants. Most services get a "default"
 * set that allow_all makes from a list of commands; some catalogue further commands that their
 * default leaves out, and some have no sets at all. The combined "core" entry has no commands and
 * only names, by qualified identifier, the default sets of the nine core catalogues added before
 * it.
 */
#include "webui/permission_sets.h"

namespace korva::webui {

namespace {

using V = std::vector<std::string>;

// A set of "allow-<command>" for every command given.
SetDef allow_all(std::string name, const V& commands) {
  SetDef s{std::move(name), {}};
  for (const std::string& c : commands) {
    // Underscores become hyphens: "bundle_type" gives "allow-bundle-type", and
    // "check_camera_permission" gives "allow-check-camera-permission".
    std::string id = "allow-" + c;
    for (char& ch : id)
      if (ch == '_') ch = '-';
    s.members.push_back(std::move(id));
  }
  return s;
}

const std::vector<Catalogue>& catalogues() {
  // An immediately called lambda assembles the whole list once, on first use; after that it is
  // only read. Each entry's fields are, in order: key, service, commands, permissions, sets.
  static const std::vector<Catalogue> all = [] {
    std::vector<Catalogue> c;
    const V app_default = {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener",
                           "remove_listener", "supports_multiple_windows"};
    // app holds the default commands plus those appended below, but only app_default feeds the
    // default set, so app_hide, exit, set_app_theme and the others are catalogued yet absent from
    // core:app:default.
    V app = app_default;
    for (const char* x : {"app_hide", "app_show", "default_window_icon", "exit", "fetch_data_store_identifiers",
                               "remove_data_store", "set_app_theme", "set_dock_visibility"})
      app.push_back(x);
    // The local set name "default" joins the key to form "core:app:default", which is how the core
    // entry below refers to this set.
    c.push_back({"core:app", "app", app, {}, {allow_all("default", app_default)}});

    const V event = {"emit", "emit_to", "listen", "unlisten"};
    c.push_back({"core:event", "event", event, {}, {allow_all("default", event)}});
    const V image = {"from_bytes", "from_path", "new", "rgba", "size"};
    c.push_back({"core:image", "image", image, {}, {allow_all("default", image)}});
    const V menu = {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                    "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                    "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                    "set_text", "text"};
    c.push_back({"core:menu", "menu", menu, {}, {allow_all("default", menu)}});
    const V path = {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"};
    c.push_back({"core:path", "path", path, {}, {allow_all("default", path)}});
    const V resources = {"close"};
    c.push_back({"core:resources", "resources", resources, {}, {allow_all("default", resources)}});
    const V tray = {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                    "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                    "set_visible"};
    c.push_back({"core:tray", "tray", tray, {}, {allow_all("default", tray)}});

    const V webview_default = {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"};
    // Same split as app: the fourteen commands appended here are catalogued under core:webview,
    // but its default set holds only the four commands above.
    V webview = webview_default;
    for (const char* x : {"clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
                               "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus",
                               "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
                               "webview_hide", "webview_show"})
      webview.push_back(x);
    c.push_back({"core:webview", "webview", webview, {}, {allow_all("default", webview_default)}});

    // Windows may be queried; every command that changes a window is the
    // program's own business.
    const V window_default = {"activity_name", "available_monitors", "current_monitor", "cursor_position",
                              "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
                              "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                              "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
                              "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
                              "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"};
    V window = window_default;
    for (const char* x :
         {"center", "close", "create", "destroy", "hide", "maximize", "minimize", "request_user_attention",
          "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label",
          "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
          "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus", "set_focusable",
          "set_fullscreen", "set_fullscreen_on_monitor", "set_icon", "set_ignore_cursor_events", "set_max_size",
          "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar",
          "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size", "set_size_constraints",
          "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style", "set_visible_on_all_workspaces", "show",
          "start_dragging", "start_resize_dragging", "toggle_maximize", "unmaximize", "unminimize"})
      window.push_back(x);
    c.push_back({"core:window", "window", window, {}, {allow_all("default", window_default)}});

    // service is empty and there are no commands; the single set names other sets by full
    // identifier instead of repeating their members.
    c.push_back({"core", "", {}, {},
                 {{"default",
                   {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                    "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                    "core:tray:default"}}}});

    const V autostart = {"enable", "disable", "is_enabled"};
    c.push_back({"autostart", "autostart", autostart, {}, {allow_all("default", autostart)}});
    // clipboard-manager has no sets, like global-shortcut, log and os below, so it offers only its
    // generated per-command ids, such as the "os:allow-locale" granted in permission_sets.
    c.push_back({"clipboard-manager", "clipboard-manager",
                 {"clear", "read_image", "read_text", "write_html", "write_image", "write_text"}, {}, {}});
    const V dialog = {"ask", "confirm", "message", "save", "open"};
    c.push_back({"dialog", "dialog", dialog, {}, {allow_all("default", dialog)}});

    const V fs_read = {"read_dir", "read_file", "read", "open", "read_text_file", "read_text_file_lines",
                       "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists", "watch", "unwatch"};
    V fs_files;
    // read-files is read-all without read_dir, watch and unwatch, which leaves the eleven commands
    // that act on files.
    for (const std::string& x : fs_read)
      if (x != "read_dir" && x != "watch" && x != "unwatch") fs_files.push_back(x);
    // fs catalogues 14 read and 11 write commands and has no named sets. Of its four PermissionDef
    // entries, two list commands only and two list scope only; "scope" has no entries of its own,
    // and the "fs:scope" grant below carries them.
    V fs = fs_read;
    for (const char* x : {"copy_file", "create", "ftruncate", "mkdir", "remove", "rename", "size", "truncate",
                               "write", "write_file", "write_text_file"})
      fs.push_back(x);
    c.push_back({"fs", "fs", fs,
                 {{"read-all", fs_read, {}},
                  {"read-files", fs_files, {}},
                  {"scope-resource-recursive", {}, {"$RESOURCE", "$RESOURCE/**"}},
                  {"scope", {}, {}}},
                 {}});

    c.push_back({"global-shortcut", "global-shortcut",
                 {"is_registered", "register", "register_all", "unregister", "unregister_all"}, {}, {}});
    c.push_back({"log", "log", {"log"}, {}, {}});
    V macos;
    // Two verbs across six subjects give twelve commands, such as "check_camera_permission" and
    // "request_microphone_permission".
    for (std::string_view verb : {"check", "request"}) {
      for (std::string_view what : {"accessibility", "full_disk_access", "screen_recording", "microphone", "camera",
                                    "input_monitoring"})
        macos.push_back(std::string(verb) + "_" + std::string(what) + "_permission");
    }
    c.push_back({"macos-permissions", "macos-permissions", macos, {}, {allow_all("default", macos)}});
    // opener's default mixes two generated ids with the local permission "default-urls", whose
    // scope lists only mailto, tel, http and https patterns; open_path is not in that set.
    c.push_back({"opener", "opener", {"open_url", "reveal_item_in_dir", "open_path"},
                 {{"default-urls", {}, {"mailto:*", "tel:*", "http://*", "https://*"}}},
                 {{"default", {"allow-open-url", "allow-reveal-item-in-dir", "default-urls"}}}});
    c.push_back({"os", "os", {"arch", "exe_extension", "family", "hostname", "locale", "os_type", "platform", "version"},
                 {}, {}});
    const V process = {"exit", "restart"};
    c.push_back({"process", "process", process, {}, {allow_all("default", process)}});
    const V store = {"load", "get_store", "set", "get", "has", "delete", "clear", "reset", "keys", "values", "entries",
                     "length", "reload", "save"};
    c.push_back({"store", "store", store, {}, {allow_all("default", store)}});
    const V updater = {"check", "download", "install", "download_and_install"};
    c.push_back({"updater", "updater", updater, {}, {allow_all("default", updater)}});
    return c;
  }();
  return all;
}

}  // namespace

// A span over the static vector that catalogues() builds, so it stays valid for the whole run.
std::span<const Catalogue> service_catalogues() { return catalogues(); }

std::span<const PermissionSetDef> permission_sets() {
  // Each entry gives a set name, the window labels it covers and its grants. The window "main" is
  // named both here and in "main only", and "updater:default" appears in both entries. The
  // global-shortcut grants cover four of its five commands and leave out register_all.
  static const std::vector<PermissionSetDef> sets = {
      {"main and overlay",
       {"main", "recording_overlay"},
       {{"core:default"},
        {"dialog:default"},
        {"fs:read-all"},
        {"fs:read-files"},
        {"fs:scope-resource-recursive"},
        {"fs:scope", {"$APPDATA", "$APPDATA/**/*"}},
        {"global-shortcut:allow-is-registered"},
        {"global-shortcut:allow-register"},
        {"global-shortcut:allow-unregister"},
        {"global-shortcut:allow-unregister-all"},
        {"macos-permissions:default"},
        {"opener:default"},
        {"process:default"},
        {"store:default"},
        {"updater:default"}}},
      {"picker", {"korva_picker"}, {{"core:default"}, {"os:allow-locale"}}},
      {"popup", {"korva_popup"}, {{"core:default"}, {"os:allow-locale"}}},
      {"main only", {"main"}, {{"autostart:default"}, {"updater:default"}}},
  };
  // Built on the first call like catalogues(); the returned span refers to storage that lasts
  // until the program ends.
  return sets;
}

}  // namespace korva::webui
