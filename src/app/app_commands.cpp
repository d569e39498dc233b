#include "app/app_commands.h"

#include <fmt/format.h>

#include "app/main_window.h"
#include "base/env.h"
#include "base/log.h"
#include "base/portable_data.h"
#include "base/text.h"
#include "dictation/actions.h"
#include "feedback/overlay.h"
#include "models/manager.h"
#include "settings/app_state.h"
#include "settings/commands.h"
#include "surface/app_types.h"
#include "updater/updater.h"

namespace korva::app {

namespace {

using ipc::Fallible;
using ipc::Kind;
using ipc::Unit;
using Ports = std::shared_ptr<AppPorts>;

auto ports() { return ipc::state<AppPorts>("app_ports"); }

// Paths go to the pages as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path) { return text::lossy_utf8(path.native()); }

std::expected<std::filesystem::path, std::string> data_dir(const AppPorts& p) {
  if (!p.data_dir) return std::unexpected(std::string("no data folder"));
  return p.data_dir();
}

Fallible<Unit> open_folder(const AppPorts& p, const std::filesystem::path& folder, std::string_view failure) {
  if (!p.opener) return std::unexpected(fmt::format("{}: no opener", failure));
  if (auto opened = p.opener->open_path(folder); !opened)
    return std::unexpected(fmt::format("{}: {}", failure, opened.error()));
  return Unit{};
}

}  // namespace

std::expected<std::filesystem::path, std::string> app_log_dir(const AppPorts& ports) {
  if (auto portable = portable_data_dir()) return *portable / "logs";
  auto dir = data_dir(ports);
  if (!dir) return std::unexpected(dir.error());
  return *dir / "logs";
}

void register_app_commands(ipc::Registry& reg) {
  using ipc::app;
  using ipc::arg;
  using ipc::params;

  // The page's update checker reacts to the event; nothing is checked here.
  reg.add({"trigger_update_check", Kind::Sync, ""}, params(app()), [](shell::App a) -> Fallible<Unit> {
    if (!settings::get_settings(a).update_checks_enabled || updates_locked()) return Unit{};
    if (auto sent = a.emit("check-for-updates", nullptr); !sent) return std::unexpected(sent.error().display());
    return Unit{};
  });
  reg.add({"show_main_window_command", Kind::Sync, ""}, params(app()), [](shell::App a) -> Fallible<Unit> {
    show_main_window(a);
    return Unit{};
  });
  reg.add({"cancel_operation", Kind::Sync, ""}, params(app()),
          [](shell::App a) { dictation::cancel_current_operation(a); });
  reg.add({"is_portable", Kind::Sync, ""}, params(), [] { return portable_data_dir().has_value(); });
  reg.add({"is_update_checks_locked", Kind::Sync, ""}, params(), [] { return updates_locked(); });
  // The page asks before its check at opening, so that the start's check is
  // made once per run, not once per load of the page.
  reg.add({"take_start_update_check", Kind::Sync, ""}, params(ipc::state<updater::Updater>("updater")),
          [](std::shared_ptr<updater::Updater> u) { return u->take_start_check(); });
  reg.add({"get_app_dir_path", Kind::Sync, ""}, params(ports()), [](Ports p) -> Fallible<std::string> {
    auto dir = data_dir(*p);
    if (!dir) return std::unexpected(fmt::format("Failed to get app data directory: {}", dir.error()));
    return path_text(*dir);
  });
  reg.add({"get_log_dir_path", Kind::Sync, ""}, params(ports()), [](Ports p) -> Fallible<std::string> {
    auto dir = app_log_dir(*p);
    if (!dir) return std::unexpected(fmt::format("Failed to get log directory: {}", dir.error()));
    return path_text(*dir);
  });
  // The file log level changes before the settings are read, so it holds for
  // this run even when the store cannot be written.
  reg.add({"set_log_level", Kind::Sync, ""}, params(app(), arg<settings::LogLevel>("level")),
          [](shell::App a, settings::LogLevel level) -> Fallible<Unit> {
            log::set_file_log_level(log::file_log_level_for_setting(static_cast<int>(level)));
            settings::update_settings(a, [level](settings::AppSettings& s) { s.log_level = level; });
            return Unit{};
          });
  reg.add({"open_recordings_folder", Kind::Sync, ""}, params(ports()), [](Ports p) -> Fallible<Unit> {
    auto dir = data_dir(*p);
    if (!dir) return std::unexpected(fmt::format("Failed to get app data directory: {}", dir.error()));
    return open_folder(*p, *dir / "recordings", "Failed to open recordings folder");
  });
  reg.add({"open_log_dir", Kind::Sync, ""}, params(ports()), [](Ports p) -> Fallible<Unit> {
    auto dir = app_log_dir(*p);
    if (!dir) return std::unexpected(fmt::format("Failed to get log directory: {}", dir.error()));
    return open_folder(*p, *dir, "Failed to open log directory");
  });
  reg.add({"open_app_data_dir", Kind::Sync, ""}, params(ports()), [](Ports p) -> Fallible<Unit> {
    auto dir = data_dir(*p);
    if (!dir) return std::unexpected(fmt::format("Failed to get app data directory: {}", dir.error()));
    return open_folder(*p, *dir, "Failed to open app data directory");
  });
  reg.add({"check_apple_intelligence_available", Kind::Sync, ""}, params(), [] { return false; });
  // Only read and checked: this desktop keeps no per-application grant to reset.
  reg.add({"reset_macos_permission", Kind::Sync, ""}, params(arg<surface::MacPermission>("permission")),
          [](surface::MacPermission) -> Fallible<Unit> { return Unit{}; });
  reg.add({"complete_onboarding", Kind::Sync, ""}, params(app()), [](shell::App a) -> Fallible<Unit> {
    settings::update_settings(a, [](settings::AppSettings& s) { s.onboarding_completed = true; });
    // A model that was already in the models folder (or arrived during the
    // welcome) is chosen now: the first dictation must not find none selected.
    if (auto models = a.try_state<models::ModelManager>()) models->auto_select_model();
    return Unit{};
  });
  // The idle watcher reads the setting at its next poll; nothing unloads here.
  reg.add({"set_model_unload_timeout", Kind::Sync, ""}, params(app(), arg<settings::ModelUnloadTimeout>("timeout")),
          [](shell::App a, settings::ModelUnloadTimeout timeout) {
            settings::update_settings(a, [timeout](settings::AppSettings& s) { s.model_unload_timeout = timeout; });
          });
  reg.add({"dismiss_overlay_notice", Kind::Sync, ""}, params(app()),
          [](shell::App a) { feedback::dismiss_overlay_notice(a); });
}

}  // namespace korva::app
