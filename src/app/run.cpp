#include "app/run.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "app/headless_setup.h"
#include "app/portable.h"
#include "base/debug_form.h"
#include "base/env.h"
#include "base/log.h"

namespace korva::app {

namespace {
constexpr std::string_view kTarget = "korva_app_lib";
}  // namespace

bool is_headless(const CliArgs& args) {
  return args.list_models || args.list_devices || args.transcribe_file.has_value();
}

std::string vulkan_policy_line() {
  const char* layers = std::getenv("VK_LOADER_LAYERS_DISABLE");
  std::string shown = layers ? debug_some(debug_quote(layers)) : std::string(kDebugNone);
  return fmt::format("Vulkan layer policy: VK_LOADER_LAYERS_DISABLE={}, KORVA_KEEP_VULKAN_IMPLICIT_LAYERS={}",
                     shown, env_flag("KORVA_KEEP_VULKAN_IMPLICIT_LAYERS"));
}

void apply_log_levels(const CliArgs& args, std::optional<LogSettings> settings) {
  LogSettings s = settings.value_or(LogSettings{});
  if (args.debug) {
    s.debug_mode = true;
    s.log_level_index = 0;
  }
  log::set_file_log_level(log::file_log_level_for_setting(s.log_level_index));
  log::set_debug_flag(s.debug_mode);
}

int run(CliArgs args, const StartupServices& services) {
  init_launch_cells();
  // Every mode keeps its settings, models and logs in the data folder; without
  // one there is nothing to run on, so say what is missing instead of failing
  // later in some manager.
  if (!resolve_data_dir()) {
    std::fputs(missing_data_dir_message().c_str(), stderr);
    return 1;
  }
  ConsoleFilterBuild console = build_console_filter();
  bool headless = is_headless(args);

  std::optional<std::filesystem::path> logs;
  if (auto dir = log_dir()) logs = *dir;
  install_logging(LoggingConfig{headless, std::move(console), logs, services.web_log_emitter});

  log::info(kTarget, "{}", vulkan_policy_line());

  if (headless) {
    // No window, tray or single-instance service: the headless thread does the
    // work and ends the application with its exit code.
    int code = run_headless_app(args);
    log::flush();
    return code;
  }

  apply_log_levels(args, services.read_log_settings ? services.read_log_settings() : std::nullopt);

  // Windows, tray and the core services are started here once the shell exists;
  // until then a windowed start ends after its start-up steps.
  log::flush();
  return 0;
}

}  // namespace korva::app
