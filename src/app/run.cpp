#include "app/run.h"

#include <cstdlib>

#include <fmt/format.h>

#include "app/headless_setup.h"
#include "app/portable.h"
#include "app/unicode.h"
#include "base/env.h"
#include "base/log.h"

namespace korva::app {

namespace {
constexpr std::string_view kTarget = "korva_app_lib";

// The value in double quotes with quotes, backslashes and control characters
// escaped, as debug forms show texts.
std::string quoted(std::string_view raw) {
  std::string out = "\"";
  for (char c : lossy_utf8(raw)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}
}  // namespace

bool is_headless(const CliArgs& args) {
  return args.list_models || args.list_devices || args.transcribe_file.has_value();
}

std::string vulkan_policy_line() {
  const char* layers = std::getenv("VK_LOADER_LAYERS_DISABLE");
  std::string shown = layers ? fmt::format("Some({})", quoted(layers)) : std::string("None");
  return fmt::format("Vulkan layer policy: VK_LOADER_LAYERS_DISABLE={}, KORVA_KEEP_VULKAN_IMPLICIT_LAYERS={}",
                     shown, env_flag("KORVA_KEEP_VULKAN_IMPLICIT_LAYERS"));
}

void apply_log_levels(const CliArgs& args, std::optional<LogSettings> settings) {
  LogSettings s = settings.value_or(LogSettings{});
  if (args.debug) {
    s.debug_mode = true;
    s.log_level_index = 0;
  }
  set_file_log_level(file_log_level_for_setting(s.log_level_index));
  set_debug_flag(s.debug_mode);
}

int run(CliArgs args, const StartupServices& services) {
  init_launch_cells();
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
