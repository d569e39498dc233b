/*
 * Wires the GTK page bridge to the application in four directions. The page scheme serves pages
 * from the context's assets, which its handler keeps alive. The "asset" scheme serves files from
 * the recordings folder under the data folder. Each window gets a host object as JSON text, page
 * calls become invoke calls tagged with the window's label, and the application's page events are
 * handed back to the windows.
 */
#include "app/page_bridge.h"

#include <nlohmann/json.hpp>

#include "shell/invoke.h"
#include "webui/page_host.h"
#include "webui/protocol.h"

namespace korva::app {

namespace {

platform::gtk::SchemeResponse to_scheme(webui::Response r) {
  return {r.status, std::move(r.headers), std::move(r.body)};
}

}  // namespace

void connect_gtk_pages(const shell::App& app, platform::gtk::PageBridge& windows,
                       std::shared_ptr<const webui::AppContext> context, const std::filesystem::path& data_dir) {
  windows.add_scheme(platform::gtk::kPageScheme, [context](const std::string& uri) {
    return to_scheme(webui::serve_page(*context->assets, uri));
  });
  windows.add_scheme("asset", [recordings = data_dir / "recordings"](const std::string& uri) {
    return to_scheme(webui::serve_recording(recordings, uri));
  });
  windows.set_page_host_data([](const std::string& label) {
    webui::PageHostInfo info;
    info.label = label;
    info.os = webui::host_os();
    info.asset_base = "asset://localhost/";
    info.system_languages = nullptr;  // filled in the page from the languages script
    return webui::page_host_object(info).dump();
  });
  windows.set_call_handler([weak = app.downgrade()](const std::string& label, std::string command, std::string args,
                                                    platform::gtk::PageAnswer answer) {
    shell::App live = weak.lock();
    if (!live) return;
    shell::InvokeCall call;
    call.command = std::move(command);
    // Parsed without exceptions: text that is not JSON yields a discarded value, which is replaced
    // by an empty object.
    call.body = nlohmann::json::parse(args, nullptr, false);
    if (call.body.index() == 0 && std::get<nlohmann::json>(call.body).is_discarded())
      call.body = nlohmann::json::object();
    call.window = label;
    call.reply = shell::Reply([answer = std::move(answer)](bool ok, std::string text) { answer(ok, std::move(text)); });
    live.invoke(std::move(call));
  });
  // The sink keeps a raw pointer, so the bridge must outlive the application's use of the sink.
  app.set_page_sink([w = &windows](std::string_view event, const shell::Payload& payload,
                                   const shell::EventTarget& target) -> shell::EmitResult {
    w->deliver_event(target.label, std::string(event), payload.dump());
    // Every event is reported as delivered.
    return {};
  });
}

}  // namespace korva::app
