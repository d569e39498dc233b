#include "app/run.h"

#include <fstream>
#include <pthread.h>
#include <unistd.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>

#include <fmt/format.h>

#include "app/assembly.h"
#include "app/headless_setup.h"
#include "app/main_window.h"
#include "app/page_bridge.h"
#include "app/single_instance.h"
#include "app/platform_choice.h"
#include "app/portable.h"
#include "app/stop_signals.h"
#include "base/debug_form.h"
#include "base/env.h"
#include "base/log.h"

namespace korva::app {

namespace {

constexpr std::string_view kTarget = "korva_app_lib";
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextBuild {
  const platform::Platform* platform = nullptr;
  std::shared_ptr<const webui::AppContext> context;
  bool panicked = false;
};

void* build_context_thread(void* arg) {
  auto* build = static_cast<ContextBuild*>(arg);
  try {
    build->context = std::make_shared<const webui::AppContext>(build_context(*build->platform));
  } catch (...) {
    build->panicked = true;
  }
  return nullptr;
}

// Builds the application context on a thread with an 8 MiB stack, as the
// embedded page table is large; a failure inside ends the process with 101.
std::shared_ptr<const webui::AppContext> build_context_on_big_stack(const platform::Platform& platform) {
  ContextBuild build;
  build.platform = &platform;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int err = pthread_create(&thread, &attr, build_context_thread, &build);
  pthread_attr_destroy(&attr);
  if (err != 0) shell::fatal(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(err)));
  pthread_setname_np(thread, "create-app-ctx");
  pthread_join(thread, nullptr);
  if (build.panicked) {
    std::fputs("korva: the generated application context panicked during creation\n", stderr);
    log::flush();
    std::_Exit(101);
  }
  return build.context;
}

// The process's own argument list, program first, as it was started.
std::vector<std::string> current_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> out;
  for (std::string arg; std::getline(in, arg, '\0');) out.push_back(arg);
  return out;
}

// Replaces the process with a new start of the same executable and arguments.
// Returns only when that fails (which is logged).
void restart_self() {
  std::vector<std::string> args = current_arguments();
  if (args.empty()) args.push_back("korva");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The new start sets up its own signal handling; it must not inherit this
  // run's blocked signals.
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  log::info(kTarget, "Restarting");
  log::flush();
  ::execv("/proc/self/exe", argv.data());
  log::error(kTarget, "Failed to restart: {}", std::strerror(errno));
  log::flush();
}

// A run with windows: the platform, the shell application, logging, the
// commands and pages, the setup hook; then the event loop until the tray's
// quit, a page's exit or SIGTERM/SIGINT.
int run_windowed(CliArgs args, ConsoleFilterBuild console, const ChosenPlatform& chosen,
                 std::unique_ptr<StopSignals> stop, const InstanceClaim& claim) {
  const platform::Platform& platform = chosen.platform;
  auto data_dir = resolve_data_dir();
  if (!data_dir) shell::fatal(fmt::format("Failed to resolve the data folder: {}", data_dir.error()));

  shell::AppOptions app_options;
  app_options.app_data_dir = *data_dir;
  if (chosen.loop) app_options.loop = chosen.loop;
  shell::App app = shell::App::create(app_options);
  stop->on_stop([weak = app.downgrade()](int signo) {
    if (shell::App live = weak.lock()) {
      log::info(kTarget, "Received {}; quitting", signo == SIGINT ? "SIGINT" : "SIGTERM");
      quit_app(live, 0);
    }
  });

  std::optional<std::filesystem::path> logs;
  if (auto dir = log_dir()) logs = *dir;
  // Called with the log facade's lock held: it only queues the event.
  WebLogEmitter to_pages = [weak = app.downgrade()](std::string_view event, std::string payload_json) {
    shell::App live = weak.lock();
    if (!live) return;
    live.main_loop().post([weak, name = std::string(event), payload = std::move(payload_json)] {
      if (shell::App later = weak.lock()) (void)later.emit(name, shell::Payload::parse(payload, nullptr, false));
    });
  };
  install_logging(LoggingConfig{false, std::move(console), logs, std::move(to_pages)});
  log::info(kTarget, "{}", vulkan_policy_line());
  if (chosen.kind == PlatformKind::Linux) {
    if (auto why = tray_without_session_bus()) log::warn(kTarget, "{}", *why);
  }

  auto registry = std::make_shared<ipc::Registry>();
  register_all_commands(*registry);

  AssemblyOptions options;
  options.args = args;
  options.data_dir = *data_dir;
  options.portable_dir = portable_data_dir();
  options.no_sound_server = !chosen.sound_server_answered;
  // A restart (after an update) ends this run like a quit; the process then
  // replaces itself with a fresh start of the same program and arguments.
  auto restart = std::make_shared<std::atomic<bool>>(false);
  options.restart_process = [weak = app.downgrade(), restart] {
    *restart = true;
    if (shell::App live = weak.lock()) quit_app(live, 0);
  };
  auto context = build_context_on_big_stack(platform);
  install_pages(app, registry, context, options, platform);
  if (chosen.pages) connect_gtk_pages(app, *chosen.pages, context, options.data_dir);
  app.set_setup_hook([options, platform](const shell::App& hooked) { return setup_app(hooked, options, platform); });

  // Later launches are handled on the main thread, after the setup hook.
  InstanceListener listener(claim.fd, claim.path, [weak = app.downgrade()](std::vector<std::string> launch, std::string) {
    if (shell::App live = weak.lock())
      (void)live.main_loop().post([weak, launch = std::move(launch)] {
        if (shell::App later = weak.lock()) handle_cli_args(later, launch);
      });
  });

  int code = app.run();
  listener.stop();
  shutdown_app(app);
  log::flush();
  if (*restart) restart_self();
  return code;
}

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

int run(CliArgs args) {
  // The platform first: an unknown choice stops the start before it touches anything.
  auto chosen = choose_platform(!is_headless(args));
  if (!chosen) {
    std::fputs(fmt::format("korva: {}\n", chosen.error()).c_str(), stderr);
    return 2;
  }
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

  if (!headless) {
    // A windowed start while an instance runs hands its arguments over and
    // ends. One that cannot tell whether an instance runs does not start: two
    // instances would write the same settings file.
    std::error_code ec;
    auto claim = claim_instance(instance_socket_path(), current_arguments(), std::filesystem::current_path(ec).string());
    if (!claim) {
      std::fputs(fmt::format("korva: single instance: {}\n", claim.error()).c_str(), stderr);
      return 1;
    }
    if (claim->forwarded) return 0;
    // A person who started korva where no desktop answers would otherwise
    // wonder where its window is, and how to end it.
    if (!chosen->fallback_notice.empty()) std::fputs(chosen->fallback_notice.c_str(), stderr);
    if (!chosen->sound_server_answered) std::fputs(no_sound_server_line().c_str(), stderr);
    // Before any other thread exists, so that every thread inherits the block.
    auto stop = StopSignals::start();
    if (!stop) shell::fatal(fmt::format("Failed to watch SIGTERM and SIGINT: {}", stop.error()));
    return run_windowed(std::move(args), std::move(console), *chosen, std::move(*stop), *claim);
  }

  std::optional<std::filesystem::path> logs;
  if (auto dir = log_dir()) logs = *dir;
  install_logging(LoggingConfig{true, std::move(console), logs, {}});
  log::info(kTarget, "{}", vulkan_policy_line());
  // No window, tray or single-instance service: the headless thread does the
  // work and ends the application with its exit code.
  int code = run_headless_app(args, chosen->platform);
  log::flush();
  return code;
}

}  // namespace korva::app
