// Connects the GTK windows' page side to the application: pages are served
// from the embedded table and the recordings folder, page calls go to the
// application's invoke handler with the calling window's label, and events
// for the pages come back to the windows.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/linux/gtk/gtk_webview_windows.h"
#include "shell/app.h"
#include "webui/context.h"

namespace korva::app {

void connect_gtk_pages(const shell::App& app, platform::gtk::PageBridge& windows,
                       std::shared_ptr<const webui::AppContext> context, const std::filesystem::path& data_dir);

}  // namespace korva::app
