// The history's services over a running application: settings through the
// application's settings state, the event through the typed-event registry.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "history/manager.h"
#include "shell/app.h"

namespace korva::history {

HistoryServices app_history_services(
    const shell::App& app, std::function<std::expected<std::filesystem::path, std::string>()> resolve_data_dir);

}  // namespace korva::history
