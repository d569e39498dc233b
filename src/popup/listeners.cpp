/*
 * Turns the popup page's events into calls on the application's Popup. Each listener is wrapped by
 * weak_listener, which holds the application weakly and passes the payload on as JSON text. The
 * handlers look the Popup up with app_popup on every call and do nothing without one. A size
 * change re-places the window, on the main loop, only while the popup is visible; a copy always
 * answers the page.
 */
#include "popup/listeners.h"

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "popup/payloads.h"
#include "popup/popup.h"

namespace korva::popup {

namespace {

constexpr std::string_view kTarget = "korva_app_lib::korva::popup";

template <class Handler>
shell::Listener weak_listener(const shell::App& app, Handler handler) {
  // The payload is serialised again with dump so the handlers parse text; once the application is
  // gone the event is dropped.
  return [weak = app.downgrade(), handler](const shell::Payload& payload, const shell::EventTarget&) {
    if (shell::App live = weak.lock()) handler(live, payload.dump());
  };
}

}  // namespace

void on_popup_ready(const shell::App& app) {
  auto popup = app_popup(app);
  if (!popup) return;
  if (auto last = popup->last_state()) (void)popup->send(app, *last);
}

void on_popup_size(const shell::App& app, std::string_view payload) {
  auto popup = app_popup(app);
  if (!popup) return;
  auto size = read_size_payload(payload);
  if (!size) return;
  if (!popup->set_page_size(size->width, size->height)) return;
  if (!popup->visible()) return;
  (void)app.main_loop().post([popup, weak = app.downgrade()] {
    if (shell::App live = weak.lock()) popup->place(live, false);
  });
}

void on_popup_hide(const shell::App& app) { hide_popup(app); }

void on_popup_copy(const shell::App& app, std::string_view payload) {
  auto popup = app_popup(app);
  bool ok = false;
  if (auto copy = read_copy_payload(payload)) {
    auto written = popup && popup->clipboard()
                       ? popup->clipboard()->write_text(copy->text)
                       : std::expected<void, std::string>(std::unexpected(std::string("no clipboard")));
    if (written) {
      ok = true;
    } else {
      log::warn(kTarget, "korva popup: copy failed: {}", written.error());
    }
  }
  // The answer goes out on every path, so the page always hears back; ok is true only after the
  // clipboard took the text.
  shell::Payload answer = shell::Payload::object();
  answer["ok"] = ok;
  (void)app.emit_to(kPopupLabel, kPopupCopiedEvent, answer);
}

void register_popup_listeners(const shell::App& app) {
  app.listen(std::string(kPopupReadyEvent),
             weak_listener(app, [](const shell::App& a, const std::string&) { on_popup_ready(a); }));
  app.listen(std::string(kPopupSizeEvent),
             weak_listener(app, [](const shell::App& a, const std::string& p) { on_popup_size(a, p); }));
  app.listen(std::string(kPopupHideEvent),
             weak_listener(app, [](const shell::App& a, const std::string&) { on_popup_hide(a); }));
  app.listen(std::string(kPopupCopyEvent),
             weak_listener(app, [](const shell::App& a, const std::string& p) { on_popup_copy(a, p); }));
}

}  // namespace korva::popup
