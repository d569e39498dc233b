// The application's pages on GTK windows for the tests, and a run of the
// application with its GTK windows on the test display, over a data folder,
// until its main page reports: the embedded main page in a WebKitGTK
// window as korva shows it, driven by a script that the test evaluates in it
// again and again (so it must do nothing once it runs) and that ends by
// emitting "page-report" with what it saw.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korva::shell {
class App;
}
namespace korva::platform {
struct Platform;
}
namespace korva::platform::gtk {
class PageBridge;
}
namespace korva::app {
struct AssemblyOptions;
}
namespace korva::history {
class HistoryManager;
}

namespace korva::app::testing {

// Registers every command and installs the application's pages on the GTK
// windows `windows`, as korva's start does.
void install_gtk_pages(const shell::App& app, const platform::Platform& platform, platform::gtk::PageBridge& windows,
                       const AssemblyOptions& options);

struct MainPageRun {
  int code = -1;
  std::vector<std::string> start_failures;
  // The first report's payload; none when the page reported nothing in time.
  std::optional<nlohmann::json> report;
  // Every report's payload, the first one's included, in the order they came.
  std::vector<nlohmann::json> reports;
};

// `while_running` runs on the driver thread after the report arrives (or the
// time is up), while the application still runs.
MainPageRun run_main_page(const std::filesystem::path& data, const char* script, std::chrono::seconds wait,
                          const std::function<void(const std::optional<nlohmann::json>&)>& while_running = {});

// Waits up to `limit` for the page's report number `index` (the first is 0)
// and gives it; none when it did not come in time.
using AwaitReport = std::function<std::optional<nlohmann::json>(std::size_t index, std::chrono::seconds limit)>;
// The same run, driven by `drive` on the driver thread, which awaits the
// reports it needs (a script that reports step by step); the application
// ends when `drive` returns.
MainPageRun drive_main_page(const std::filesystem::path& data, const char* script,
                            const std::function<void(const AwaitReport&)>& drive);

// The X window of the main window shown on the test display, once the window
// manager has let it stay put for half a second after activating it (on a
// busy machine it still moves it by its frame's height for a while); empty
// when there is none.
std::string settled_main_window();
// The screen position of the page's point (x, y) in the window `window`,
// read now, as xdotool's mousemove takes it.
std::vector<std::string> screen_point(const std::string& window, double x, double y);

// The History of the data folder `data`, opened as the application opens it,
// for a test to fill before a run and read after it; null (with a failure
// added) when it cannot be opened.
std::shared_ptr<history::HistoryManager> open_history(const std::filesystem::path& data);

}  // namespace korva::app::testing
