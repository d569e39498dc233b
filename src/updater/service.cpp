/*
 * Registers the updater's two page commands on the router, each as a handler that keeps a shared
 * pointer to the Updater. check turns the Updater's result into an error text, null when nothing
 * was found, or the update as JSON. download_and_install validates rid and the event name,
 * forwards each download event to the calling window under that name while the Updater works, and
 * returns the outcome as JSON.
 */
#include "updater/service.h"

#include <fmt/format.h>

namespace korva::updater {

namespace {

// The page names the event it listens to; the same characters as any event name.
bool valid_event_name(std::string_view name) {
  // Empty names are refused, as is any character outside letters, digits, "-", "/", ":" and "_";
  // "up date", for example, fails on its space.
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

void add_updater_service(webui::PageRouter& router, std::shared_ptr<Updater> updater) {
  // Both reach the network, so they run on the task pool.
  router.add("updater", "check", {true, [updater](const shell::App&, const webui::PluginCall&) -> webui::PluginResult {
                                    auto found = updater->check();
                                    if (!found) return std::unexpected(found.error().display());
                                    // found carries an optional-like value inside the expected,
                                    // and an empty one becomes null for the page.
                                    if (!*found) return nullptr;
                                    return to_json(**found);
                                  }});
  router.add("updater", "download_and_install",
             {true, [updater](const shell::App& app, const webui::PluginCall& call) -> webui::PluginResult {
                const nlohmann::json rid = call.args.value("rid", nlohmann::json());
                const nlohmann::json event = call.args.value("event", nlohmann::json());
                // rid must be a non-negative JSON integer, so negative or fractional numbers and
                // strings are refused.
                if (!rid.is_number_unsigned())
                  return std::unexpected(fmt::format("invalid args for `{}`: `rid` must be an update id", call.key.text()));
                if (!event.is_string() || !valid_event_name(event.get<std::string>()))
                  return std::unexpected(
                      fmt::format("invalid args for `{}`: `event` must be an event name", call.key.text()));
                const std::string name = event.get<std::string>();
                // The callback captures app, name and call by reference, so it must not be kept
                // after download_and_install returns. The (void) discards the send result, so a
                // failed send does not interrupt the download.
                auto done = updater->download_and_install(rid.get<std::uint64_t>(), [&](const DownloadEvent& e) {
                  (void)app.send_to_pages(name, shell::Payload(to_json(e)), shell::EventTarget::window(call.window));
                });
                if (!done) return std::unexpected(done.error().display());
                return to_json(*done);
              }});
}

}  // namespace korva::updater
