// Reads and changes of the settings for the callbacks of state the application
// manages. They hold the application weakly: a strong handle there would keep
// it, and all it manages, alive for good. Once the application is gone, or
// has let go of its state at the end of the run while a thread of a take still
// runs, the reader gives the defaults and the writer stores nothing.
#pragma once

#include <functional>

#include "settings/app_settings.h"
#include "shell/app.h"

namespace korva::settings {

using SettingsChange = std::function<void(AppSettings&)>;

std::function<AppSettings()> settings_reader(const shell::App& app);
std::function<void(const SettingsChange&)> settings_writer(const shell::App& app);

}  // namespace korva::settings
