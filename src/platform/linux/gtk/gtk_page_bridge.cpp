// The page side of the windows: the pages served through the application's
// own schemes, the host object injected into every page, calls from a page
// handed on with its window's label, answers and events written back.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "platform/linux/gtk/gtk_window_record.h"

namespace korva::platform::gtk {

namespace {

constexpr const char* kTarget = kWindowsTarget;
// Must match both window.webkit.messageHandlers.korva in the host script and the "::korva" detail
// of the signal connected below.
constexpr const char* kMessageHandler = "korva";
// Per-window cap on events held before the page commits; past it the oldest is dropped first.
constexpr std::size_t kHeldEventLimit = 256;

// Defines window.__KORVA_HOST__ (frozen) before any page script runs. The
// label inside comes from this side, never from a message, and a call is
// handed on with the label of the view it came from regardless.
constexpr const char* kHostScript = R"JS((function () {
  const host = %HOST%;
  host.systemLanguages = window.__KORVA_SYSTEM_LANGUAGES__ === undefined ? null : window.__KORVA_SYSTEM_LANGUAGES__;
  let next = 1;
  const pending = new Map();
  let handler = null;
  const early = [];
  // What the window waits for before it shows the page: the page's word that
  // what it draws is what the showing is for (the latest word counts).
  let shown = Promise.resolve();
  let releaseShown = () => {};
  // Whether the page ever held a showing. It never clears: a page that held
  // one said it has content of its own, so every later showing of it, held
  // or not, waits until its window's view has more than its flat background.
  let heldOnce = false;
  const post = (m) => window.webkit.messageHandlers.korva.postMessage(JSON.stringify(m));
  const bridge = Object.freeze({
    answer(id, ok, value) {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value); else p.reject(value);
    },
    event(e) { if (handler) handler(e); else early.push(e); },
    async showing() {
      let p;
      do { p = shown; await p; } while (p !== shown);
      return heldOnce;
    },
  });
  Object.defineProperty(window, '__KORVA_BRIDGE__', {value: bridge, writable: false, configurable: false});
  host.invoke = function (cmd, args) {
    return new Promise((resolve, reject) => {
      const id = next++;
      pending.set(id, {resolve, reject});
      post({id, cmd, args: args === undefined || args === null ? {} : args});
    });
  };
  host.holdShowing = function () {
    heldOnce = true;
    const before = releaseShown;
    let release = null;
    shown = new Promise((r) => { release = r; });
    releaseShown = release;
    before();
    return () => release();
  };
  host.listen = function (h) {
    handler = h;
    while (early.length) h(early.shift());
  };
  Object.defineProperty(window, '__KORVA_HOST__', {value: Object.freeze(host), writable: false, configurable: false});
})();)JS";

}  // namespace

// Serves one request on an application scheme: finds the handler by the link's scheme, calls it
// with the full URI and turns its status, headers and body into a WebKit response. If the owner is
// gone, the request finishes with a G_IO_ERROR_CLOSED error. A scheme missing from schemes_ gets
// 404. A handler that throws gets 500 with no headers and an empty body.
void GtkWebViewWindows::on_scheme_request(void* raw_request, void* raw_link) {
  auto* request = static_cast<WebKitURISchemeRequest*>(raw_request);
  const auto* link = static_cast<SchemeLink*>(raw_link);
  GtkWebViewWindows* self = link->cell->owner;
  if (!self) {
    GError* gone = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the application's windows are gone");
    webkit_uri_scheme_request_finish_error(request, gone);
    g_error_free(gone);
    return;
  }
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  SchemeResponse r;
  auto it = self->schemes_.find(link->scheme);
  if (it == self->schemes_.end()) {
    r.status = 404;
  } else {
    try {
      r = it->second(uri);
    } catch (const std::exception& e) {
      log::error(kTarget, "Serving {} failed: {}", uri, e.what());
      r = SchemeResponse{500, {}, {}};
    }
  }
  // The body is copied into the GBytes, so the stream does not depend on r after this function
  // returns.
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers) {
    // The name is compared case-insensitively, so "Content-Type" also sets WebKit's content type;
    // the header is still appended to the header list.
    if (g_ascii_strcasecmp(name.c_str(), "content-type") == 0)
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Only this function's own references are dropped here, after the request has been finished.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// One WebKit context per data directory, cached in contexts_ under the directory string, with the
// empty key for none. With a directory /x, website data and cache go to /x/data and /x/cache. A
// new context gets each scheme in schemes_ at that moment, routed through a SchemeLink that
// carries cell_ and the scheme name and is deleted by the destroy notify. Each scheme is also
// marked secure and CORS-enabled.
void* GtkWebViewWindows::context_for(const std::optional<std::filesystem::path>& data_dir) {
  std::string key = data_dir ? data_dir->string() : std::string();
  if (auto it = contexts_.find(key); it != contexts_.end()) return it->second;
  WebKitWebContext* context = nullptr;
  if (data_dir) {
    std::string data = (*data_dir / "data").string();
    std::string cache = (*data_dir / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
  } else {
    context = webkit_web_context_new();
  }
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const auto& [scheme, handler] : schemes_) {
    (void)handler;
    webkit_web_context_register_uri_scheme(
        context, scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) { on_scheme_request(request, data); },
        new SchemeLink{cell_, scheme}, [](gpointer data) { delete static_cast<SchemeLink*>(data); });
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
  contexts_[key] = context;
  return context;
}

std::string GtkWebViewWindows::host_script(const std::string& label) {
  // host_data_, when set, supplies the JSON for the label; otherwise the host object is just
  // {"label": "<label>"}.
  std::string data = host_data_ ? host_data_(label) : nlohmann::json{{"label", label}}.dump();
  std::string script = kHostScript;
  // Only the first %HOST% (6 characters) is replaced: for label "main" without host_data_ the
  // script starts const host = {"label":"main"};.
  script.replace(script.find("%HOST%"), 6, data);
  return script;
}

// Adds the configured page scripts and then the host script for this window's label, all for the
// top frame only and at document start, then opens the message channel from the page.
void GtkWebViewWindows::add_page_scripts(Window& w) {
  for (const auto& s : page_scripts_) {
    WebKitUserScript* script = webkit_user_script_new(s.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w.content, script);
    webkit_user_script_unref(script);
  }
  std::string host = host_script(w.label);
  WebKitUserScript* host_script_obj = webkit_user_script_new(
      host.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w.content, host_script_obj);
  webkit_user_script_unref(host_script_obj);
  // This registration is what lets the host script's post reach the
  // "script-message-received::korva" handler below.
  webkit_user_content_manager_register_script_message_handler(w.content, kMessageHandler);
  connect_to(w.content, "script-message-received::korva",
             G_CALLBACK(+[](WebKitUserContentManager* content, WebKitJavascriptResult* result, gpointer data) {
               Window* win = window_of(*static_cast<SignalLink*>(data), content);
               if (!win) return;
               JSCValue* value = webkit_javascript_result_get_js_value(result);
               // Messages that are not strings are dropped; the host script always sends
               // JSON.stringify output.
               if (!jsc_value_is_string(value)) return;
               char* text = jsc_value_to_string(value);
               std::string message = text ? text : "";
               g_free(text);
               // The window passed on is the one found for this content manager, so the label of a
               // call comes from its view, never from the message.
               static_cast<SignalLink*>(data)->cell->owner.load()->on_message(*win, message);
             }),
             cell_, w.label);
}

void GtkWebViewWindows::follow_page_loads(Window& w, std::shared_ptr<OwnerCell> cell) {
  // Events wait for the document that will take them: one sent before the
  // page is committed would run in the document being replaced.
  connect_to(w.view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
               const auto& link = *static_cast<SignalLink*>(data);
               Window* win = window_of(link, view);
               if (event == WEBKIT_LOAD_FINISHED) log::debug(kTarget, "Window `{}` loaded its page", link.label);
               if (!win) return;
               if (event == WEBKIT_LOAD_STARTED) win->page_committed = false;
               if (event != WEBKIT_LOAD_COMMITTED) return;
               win->page_committed = true;
               // std::exchange empties held_events before sending, so send_to_page, now seeing
               // page_committed, writes each event into the page in order instead of holding it
               // again.
               for (const auto& [name, payload] : std::exchange(win->held_events, {})) send_to_page(*win, name, payload);
             }),
             cell, w.label);
}

void GtkWebViewWindows::on_message(Window& w, const std::string& message) {
  const char* uri = webkit_web_view_get_uri(w.view);
  std::string origin = uri ? uri : "";
  // The check uses the view's current URI, and the warning is logged once per window.
  if (!origin.starts_with(std::string(kPageScheme) + "://")) {
    // Only the application's own pages may call the program.
    if (!w.warned_origin) {
      w.warned_origin = true;
      log::warn(kTarget, "Ignoring calls from page {} in window `{}`: not an application page", origin, w.label);
    }
    return;
  }
  // Parsing with exceptions off yields a discarded value for bad JSON, which fails is_object and
  // is logged as malformed.
  nlohmann::json m = nlohmann::json::parse(message, nullptr, false);
  if (!m.is_object() || !m.contains("id") || !m["id"].is_number_integer() || !m.contains("cmd") ||
      !m["cmd"].is_string()) {
    log::warn(kTarget, "Ignoring a malformed call from window `{}`", w.label);
    return;
  }
  std::int64_t id = m["id"].get<std::int64_t>();
  // Args are re-serialized when present (null stays "null"), else "{}".
  std::string args = m.contains("args") ? m["args"].dump() : "{}";
  // The answer may come from any thread; it is written into the view on the
  // main thread, if the window still exists then.
  PageAnswer answer = [cell = cell_, label = w.label, id, loop = std::weak_ptr(loop_)](bool ok, std::string json_text) {
    auto l = loop.lock();
    if (!l) return;
    l->post([cell, label, id, ok, text = std::move(json_text)] {
      GtkWebViewWindows* self = cell->owner;
      if (!self) return;
      auto it = self->windows_.find(label);
      if (it == self->windows_.end()) return;
      std::string js = fmt::format("window.__KORVA_BRIDGE__ && window.__KORVA_BRIDGE__.answer({}, {}, {});", id,
                                   ok ? "true" : "false", text.empty() ? "null" : text);
      webkit_web_view_evaluate_javascript(it->second->view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
    });
  };
  if (!call_handler_) {
    // The page still gets a rejection, through the same posted path as any other answer.
    answer(false, nlohmann::json("no command handler").dump());
    return;
  }
  call_handler_(w.label, m["cmd"].get<std::string>(), std::move(args), std::move(answer));
}

void GtkWebViewWindows::send_to_page(Window& w, const std::string& event, const std::string& payload_json) {
  // Held events wait for the commit handler in follow_page_loads; at 256 the oldest is erased
  // first.
  if (!w.page_committed) {
    // A page that never commits (its load failed without an error page)
    // keeps only the latest events.
    if (w.held_events.size() >= kHeldEventLimit) w.held_events.erase(w.held_events.begin());
    w.held_events.emplace_back(event, payload_json);
    return;
  }
  // The event name is JSON-quoted and an empty payload becomes null: event "x" with payload ""
  // runs event({"event": "x", "payload": null}).
  std::string js = fmt::format("window.__KORVA_BRIDGE__ && window.__KORVA_BRIDGE__.event({{\"event\": {}, \"payload\": {}}});",
                               nlohmann::json(event).dump(), payload_json.empty() ? "null" : payload_json);
  webkit_web_view_evaluate_javascript(w.view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Without a label the event goes to every window; with one, only to the window with that label.
void GtkWebViewWindows::deliver_event(std::optional<std::string> label, std::string event, std::string payload_json) {
  auto send = [cell = cell_, label = std::move(label), event = std::move(event), payload = std::move(payload_json)] {
    GtkWebViewWindows* self = cell->owner;
    if (!self) return;
    for (auto& [l, w] : self->windows_) {
      if (label && *label != l) continue;
      send_to_page(*w, event, payload);
    }
  };
  // On the main thread the event goes at once, unless events handed from
  // other threads still wait in the loop, which it must not overtake: the
  // caller may show the window next (the picker's next opening), and the
  // window asks its page what it holds the showing for right then; an event
  // posted behind that ask would reach the page after it.
  if (loop_->is_main_thread() && cell_->events_posted.load() == 0) return send();
  // The counter is raised before posting and lowered when the task runs, so later main-thread
  // calls queue behind it while any posted event is pending.
  ++cell_->events_posted;
  const bool posted = loop_->post([cell = cell_, send = std::move(send)] {
    --cell->events_posted;
    send();
  });
  // A refused post (the loop ended or is exiting) lowers the counter at once; otherwise it would
  // stay raised and force every later main-thread event through the loop.
  if (!posted) --cell_->events_posted;
}

}  // namespace korva::platform::gtk
