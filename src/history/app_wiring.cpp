#include "history/app_wiring.h"

#include "ipc/events.h"
#include "settings/app_state.h"
#include "settings/weak_settings.h"

namespace korva::history {

HistoryServices app_history_services(
    const shell::App& app, std::function<std::expected<std::filesystem::path, std::string>()> resolve_data_dir) {
  HistoryServices s;
  s.resolve_data_dir = std::move(resolve_data_dir);
  // The history manager is state the application manages: it holds the
  // application weakly. Once it is gone there is no page left to tell.
  s.get_settings = settings::settings_reader(app);
  s.update_settings = settings::settings_writer(app);
  s.retention_chosen = settings::retention_chosen_reader(app);
  s.choose_retention = settings::retention_chooser(app);
  s.emit_update = [weak = app.downgrade()](const nlohmann::ordered_json& payload) -> std::expected<void, std::string> {
    shell::App alive = weak.lock();
    // A take that outlives the end of the run has no page left to tell.
    if (!alive || alive.state_released()) return {};
    auto r = ipc::emit_typed(alive, ipc::TypedEventKind::HistoryUpdatePayload, payload);
    if (!r) return std::unexpected(r.error().display());
    return {};
  };
  s.clock = real_clock();
  return s;
}

}  // namespace korva::history
