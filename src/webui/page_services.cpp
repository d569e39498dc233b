// The shell services the pages call through the router: the application's
// identity, events between pages and the core, the OS locale, the opener, the
// dialogs and the process.
#include <fmt/format.h>

#include "base/log.h"
#include "webui/router.h"

namespace korva::webui {

namespace {

// This is the log target for the exit and restart messages.
constexpr std::string_view kTarget = "korva_shell::services";

using Json = nlohmann::json;
using Out = nlohmann::ordered_json;

// Gives every argument error the same form: the command's key text, then the reason.
std::string bad_args(const PluginCall& call, std::string_view why) {
  return fmt::format("invalid args for `{}`: {}", call.key.text(), why);
}

// A text argument; `required` makes an absent or null one an error.
std::expected<std::optional<std::string>, std::string> text(const PluginCall& call, const Json& from,
                                                            const char* key, bool required) {
  // An absent key and a JSON null count the same way. When not required, that yields an empty
  // optional; any non-string value, such as a number, is an error rather than being converted.
  auto it = from.find(key);
  if (it == from.end() || it->is_null()) {
    if (required) return std::unexpected(bad_args(call, fmt::format("missing text `{}`", key)));
    return std::optional<std::string>();
  }
  if (!it->is_string()) return std::unexpected(bad_args(call, fmt::format("`{}` must be a text", key)));
  return it->get<std::string>();
}

// An absent or null key yields false. Only JSON booleans are accepted, so the string "true" or the
// number 1 is refused.
std::expected<bool, std::string> flag(const PluginCall& call, const Json& from, const char* key) {
  auto it = from.find(key);
  if (it == from.end() || it->is_null()) return false;
  if (!it->is_boolean()) return std::unexpected(bad_args(call, fmt::format("`{}` must be true or false", key)));
  return it->get<bool>();
}

// Event names a page may use: letters, digits and "-", "/", ":", "_".
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The "event" text is required and its characters are checked: "recording:done" passes, while "a
// b" or an empty name fails.
std::expected<std::string, std::string> event_name(const PluginCall& call) {
  auto name = text(call, call.args, "event", true);
  if (!name) return std::unexpected(name.error());
  if (!valid_event_name(**name))
    return std::unexpected(bad_args(call, "an event name holds only letters, digits, \"-\", \"/\", \":\" and \"_\""));
  return **name;
}

// An absent payload becomes a null Payload. A present one, even an explicit JSON null, is
// re-serialized with dump and parsed again.
shell::Payload payload_of(const Json& args) {
  auto it = args.find("payload");
  if (it == args.end()) return nullptr;
  // The call's body keeps no member order; the payload goes on with its
  // members sorted.
  return shell::Payload::parse(it->dump());
}

// All five texts are read before any is checked. The first failure in the order message, title,
// kind, ok, cancel is the one reported. An absent kind leaves d.kind at its default.
std::expected<platform::MessageDialog, std::string> message_dialog(const PluginCall& call,
                                                                    platform::DialogButtons buttons) {
  platform::MessageDialog d;
  d.buttons = buttons;
  auto message = text(call, call.args, "message", true);
  auto title = text(call, call.args, "title", false);
  auto kind = text(call, call.args, "kind", false);
  auto ok = text(call, call.args, "okButtonLabel", false);
  auto cancel = text(call, call.args, "cancelButtonLabel", false);
  // Iterates over pointers to the five results so that one check covers each of them.
  for (const auto* r : {&message, &title, &kind, &ok, &cancel})
    if (!*r) return std::unexpected(r->error());
  d.message = **message;
  d.title = *title;
  d.ok_label = *ok;
  d.cancel_label = *cancel;
  if (*kind) {
    if (**kind == "info") d.kind = platform::DialogKind::Info;
    else if (**kind == "warning") d.kind = platform::DialogKind::Warning;
    else if (**kind == "error") d.kind = platform::DialogKind::Error;
    else return std::unexpected(bad_args(call, "`kind` is one of \"info\", \"warning\", \"error\""));
  }
  return d;
}

// Builds the file dialog from the "options" object. multiple and directory are read only when
// opening, so a save call ignores them. Each filter must be an object with a text name and a list
// of text extensions, or the whole call fails.
std::expected<platform::FileDialog, std::string> file_dialog(const PluginCall& call, bool open) {
  platform::FileDialog d;
  // value returns a stored null as it is, rather than the default, which is why null is turned
  // into an empty object next.
  Json options = call.args.value("options", Json::object());
  if (options.is_null()) options = Json::object();
  if (!options.is_object()) return std::unexpected(bad_args(call, "`options` must be an object"));
  auto title = text(call, options, "title", false);
  auto path = text(call, options, "defaultPath", false);
  if (!title) return std::unexpected(title.error());
  if (!path) return std::unexpected(path.error());
  d.title = *title;
  if (*path) d.default_path = std::filesystem::path(**path);
  if (open) {
    auto multiple = flag(call, options, "multiple");
    auto directory = flag(call, options, "directory");
    if (!multiple) return std::unexpected(multiple.error());
    if (!directory) return std::unexpected(directory.error());
    d.multiple = *multiple;
    d.directory = *directory;
  }
  if (auto f = options.find("filters"); f != options.end() && !f->is_null()) {
    if (!f->is_array()) return std::unexpected(bad_args(call, "`filters` must be a list"));
    for (const Json& one : *f) {
      if (!one.is_object() || !one.contains("name") || !one["name"].is_string() || !one.contains("extensions") ||
          !one["extensions"].is_array())
        return std::unexpected(bad_args(call, "a filter is {\"name\": text, \"extensions\": [text]}"));
      platform::FileFilter filter{one["name"].get<std::string>(), {}};
      for (const Json& ext : one["extensions"]) {
        if (!ext.is_string()) return std::unexpected(bad_args(call, "an extension must be a text"));
        filter.extensions.push_back(ext.get<std::string>());
      }
      d.filters.push_back(std::move(filter));
    }
  }
  return d;
}

// Makes a command that answers the JSON captured at registration, whatever the call's arguments.
// It is registered with false, the flag that the blocking dialog commands set to true.
PluginCommand value(Out v) {
  return {false, [v = std::move(v)](const shell::App&, const PluginCall&) -> PluginResult { return v; }};
}

}  // namespace

// Registers each command under its module and name. Identity values are copied at registration, so
// later changes to the passed configuration are not seen by pages.
void add_page_services(PageRouter& router, PageServices s) {
  // app: the program's identity. The window shell is part of the program, so
  // its version is the program's.
  router.add("app", "version", value(s.package.version.text()));
  router.add("app", "name", value(s.config.product_name));
  router.add("app", "identifier", value(s.config.identifier));
  router.add("app", "shell_version", value(s.config.version));
  router.add("app", "bundle_type", value(nullptr));  // not installed from a platform bundle
  router.add("app", "supports_multiple_windows", value(true));

  // event: a page listens through the window layer; what it sends reaches the
  // core's listeners (with its window's label) and the pages.
  auto listeners = s.listeners ? s.listeners : std::make_shared<PageListeners>();
  // listen and unlisten share one listener set. When none is passed, a fresh set is made here, so
  // both commands still work but share nothing with other code.
  router.add("event", "listen", {false, [listeners](const shell::App&, const PluginCall& call) -> PluginResult {
                                   auto name = event_name(call);
                                   if (!name) return std::unexpected(name.error());
                                   return listeners->listen(call.window, *name);
                                 }});
  router.add("event", "unlisten", {false, [listeners](const shell::App&, const PluginCall& call) -> PluginResult {
                                     auto name = event_name(call);
                                     if (!name) return std::unexpected(name.error());
                                     // eventId must be a non-negative JSON integer; negative or
                                     // fractional numbers and texts are refused.
                                     auto id = call.args.find("eventId");
                                     if (id == call.args.end() || !id->is_number_unsigned())
                                       return std::unexpected(bad_args(call, "`eventId` must be a listener id"));
                                     listeners->unlisten(call.window, *name, id->get<std::uint64_t>());
                                     return nullptr;
                                   }});
  // The event reaches the core's listeners, tagged with the calling window, and then every page.
  // The result of the page send is discarded, so the call answers null even if that send fails.
  router.add("event", "emit", {false, [](const shell::App& app, const PluginCall& call) -> PluginResult {
                                 auto name = event_name(call);
                                 if (!name) return std::unexpected(name.error());
                                 shell::Payload payload = payload_of(call.args);
                                 app.deliver_from_page(call.window, *name, payload);
                                 (void)app.send_to_pages(*name, payload, shell::EventTarget::all());
                                 return nullptr;
                               }});
  router.add("event", "emit_to", {false, [](const shell::App& app, const PluginCall& call) -> PluginResult {
                                    auto name = event_name(call);
                                    if (!name) return std::unexpected(name.error());
                                    // A target window label is required. The core's listeners get
                                    // the event whichever window is targeted.
                                    auto target = text(call, call.args, "target", true);
                                    if (!target) return std::unexpected(target.error());
                                    shell::Payload payload = payload_of(call.args);
                                    app.deliver_from_page(call.window, *name, payload);
                                    (void)app.send_to_pages(*name, payload, shell::EventTarget::window(**target));
                                    return nullptr;
                                  }});

  // os: the locale as a language tag ("en-US"), or null.
  router.add("os", "locale", {false, [settings = s.system_settings](const shell::App&, const PluginCall&) -> PluginResult {
                                // Answers null when there are no system settings or they list no
                                // language; otherwise it answers the first display language.
                                if (!settings) return nullptr;
                                auto languages = settings->display_languages();
                                if (languages.empty()) return nullptr;
                                return languages.front();
                              }});

  // opener: only URLs of the opener scope; never a program of the page's choosing.
  // The router owns these commands and the authority, so the pointer cannot dangle.
  const Authority* authority = &router.authority();
  // Checks run in this order: the url is required, "with" must be absent or null, and the URL must
  // pass the authority's check for the calling window. Only then is the opener's presence tested,
  // so a refused URL reports the authority's error even on a desktop without an opener.
  router.add("opener", "open_url",
             {true, [authority, opener = s.opener](const shell::App&, const PluginCall& call) -> PluginResult {
                auto url = text(call, call.args, "url", true);
                if (!url) return std::unexpected(url.error());
                auto with = text(call, call.args, "with", false);
                if (!with) return std::unexpected(with.error());
                if (*with) return std::unexpected(bad_args(call, "opening with a chosen program is not supported"));
                if (auto allowed = authority->check_url(**url, call.window); !allowed)
                  return std::unexpected(allowed.error().display());
                if (!opener) return std::unexpected(std::string("no opener on this desktop"));
                if (auto r = opener->open_url(**url); !r) return std::unexpected(r.error());
                return nullptr;
              }});
  router.add("opener", "reveal_item_in_dir",
             {true, [opener = s.opener](const shell::App&, const PluginCall& call) -> PluginResult {
                auto path = text(call, call.args, "path", true);
                if (!path) return std::unexpected(path.error());
                std::filesystem::path p(**path);
                // Only absolute paths are accepted: "rec/a.mp4" is refused, "/home/x/rec/a.mp4"
                // passes.
                if (!p.is_absolute()) return std::unexpected(bad_args(call, "`path` must be absolute"));
                if (!opener) return std::unexpected(std::string("no opener on this desktop"));
                if (auto r = opener->reveal_item_in_dir(p); !r) return std::unexpected(r.error());
                return nullptr;
              }});

  // dialog: each blocks until answered, so it runs on the task pool.
  auto dialogs = s.dialogs;
  // Builds one message command per button set. With answer_value false, as for "message", the call
  // answers null whatever was pressed; "ask" and "confirm" answer the dialog's result.
  auto message_command = [dialogs](platform::DialogButtons buttons, bool answer_value) {
    return PluginCommand{true, [dialogs, buttons, answer_value](const shell::App&, const PluginCall& call) -> PluginResult {
                           auto d = message_dialog(call, buttons);
                           if (!d) return std::unexpected(d.error());
                           // Arguments are validated before the dialogs' presence is tested, so
                           // malformed arguments are reported even on a desktop without dialogs.
                           if (!dialogs) return std::unexpected(std::string("no dialogs on this desktop"));
                           auto r = dialogs->message(*d);
                           if (!r) return std::unexpected(r.error());
                           if (!answer_value) return nullptr;
                           return *r;
                         }};
  };
  router.add("dialog", "message", message_command(platform::DialogButtons::Ok, false));
  router.add("dialog", "ask", message_command(platform::DialogButtons::YesNo, true));
  router.add("dialog", "confirm", message_command(platform::DialogButtons::OkCancel, true));
  router.add("dialog", "open", {true, [dialogs](const shell::App&, const PluginCall& call) -> PluginResult {
                                  auto d = file_dialog(call, true);
                                  if (!d) return std::unexpected(d.error());
                                  if (!dialogs) return std::unexpected(std::string("no dialogs on this desktop"));
                                  auto r = dialogs->open(*d);
                                  if (!r) return std::unexpected(r.error());
                                  // Cancelled: null; one choice: its path; several allowed: the list.
                                  if (r->empty()) return nullptr;
                                  // When multiple was not requested, only the first path is
                                  // answered, even if the dialog returned more.
                                  if (!d->multiple) return r->front().string();
                                  Out list = Out::array();
                                  for (const auto& p : *r) list.push_back(p.string());
                                  return list;
                                }});
  router.add("dialog", "save", {true, [dialogs](const shell::App&, const PluginCall& call) -> PluginResult {
                                  auto d = file_dialog(call, false);
                                  if (!d) return std::unexpected(d.error());
                                  if (!dialogs) return std::unexpected(std::string("no dialogs on this desktop"));
                                  auto r = dialogs->save(*d);
                                  if (!r) return std::unexpected(r.error());
                                  // An empty optional from the save dialog means it was cancelled
                                  // and is answered as null.
                                  if (!*r) return nullptr;
                                  return (*r)->string();
                                }});

  // process: the end comes after the answer, so the page sees its call succeed.
  router.add("process", "exit", {false, [end_run = s.exit_process](const shell::App& app, const PluginCall& call) -> PluginResult {
                                   int code = 0;
                                   if (auto c = call.args.find("code"); c != call.args.end() && !c->is_null()) {
                                     // A null code counts as absent and gives 0; a fractional
                                     // value such as 1.5, or a text, is refused.
                                     if (!c->is_number_integer()) return std::unexpected(bad_args(call, "`code` must be a whole number"));
                                     code = c->get<int>();
                                   }
                                   if (!end_run) return std::unexpected(std::string("this run cannot be ended by a page"));
                                   log::info(kTarget, "window {} ends the application with status {}", call.window, code);
                                   app.main_loop().post([end_run, code] { end_run(code); });
                                   return nullptr;
                                 }});
  // Takes no arguments. The restart is posted to the main loop the same way as exit, so the page
  // first gets its null answer.
  router.add("process", "restart", {false, [restart = s.restart_process](const shell::App& app, const PluginCall& call) -> PluginResult {
                                      if (!restart) return std::unexpected(std::string("this run cannot restart itself"));
                                      log::info(kTarget, "window {} restarts the application", call.window);
                                      app.main_loop().post([restart] { restart(); });
                                      return nullptr;
                                    }});
}

}  // namespace korva::webui
