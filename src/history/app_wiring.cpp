#include "history/app_wiring.h"

#include "ipc/events.h"
#include "settings/app_state.h"

namespace korva::history {

HistoryServices app_history_services(
    const shell::App& app, std::function<std::expected<std::filesystem::path, std::string>()> resolve_data_dir) {
  HistoryServices s;
  s.resolve_data_dir = std::move(resolve_data_dir);
  s.get_settings = [app] { return settings::get_settings(app); };
  s.update_settings = [app](const std::function<void(settings::AppSettings&)>& change) {
    (void)settings::update_settings(app, change);
  };
  s.emit_update = [app](const nlohmann::ordered_json& payload) -> std::expected<void, std::string> {
    auto r = ipc::emit_typed(app, ipc::TypedEventKind::HistoryUpdatePayload, payload);
    if (!r) return std::unexpected(r.error().display());
    return {};
  };
  s.clock = real_clock();
  return s;
}

}  // namespace korva::history
