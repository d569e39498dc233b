// Reads and changes of the settings for the callbacks of state the application
// manages. They hold the application weakly: a strong handle there would keep
// it, and all it manages, alive for good. Once the application is gone, or
// has let go of its state at the end of the run while a thread of a take still
// runs, the readers give what the settings store last read or wrote (the
// defaults, with the retention not chosen, when it never read) and the writers
// store nothing. A call before the settings state was put in place is a
// programming error that stops the process.
#pragma once

#include <functional>

#include "settings/app_settings.h"
#include "shell/app.h"

namespace korva::settings {

using SettingsChange = std::function<void(AppSettings&)>;

std::function<AppSettings()> settings_reader(const shell::App& app);
std::function<void(const SettingsChange&)> settings_writer(const shell::App& app);

// Whether the history's retention may act on the stored limit and period: not
// while they are defaults that a reset of unreadable settings put in place
// and the person has not chosen a limit or period since.
std::function<bool()> retention_chosen_reader(const shell::App& app);
// Stores the person's choice of history limit or retention period, which
// answers a pending reset.
std::function<void(const SettingsChange&)> retention_chooser(const shell::App& app);

}  // namespace korva::settings
