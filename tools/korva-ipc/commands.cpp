// The harness's wiring: the application's own assembly (src/app/assembly.h),
// with the harness's test commands, its clock and its recorder faults.
#include "commands.h"

#include "updater_verbs.h"

#include <cstdio>
#include <memory>
#include <thread>

#include "app/assembly.h"
#include "app/platform_choice.h"
#include "capture/engine.h"
#include "platform/linux/linux_platform.h"
#include "surface/command_metadata.h"
#include "surface/schema_check.h"

namespace korva::harness {

namespace {

// Starts a recorder's threads, except the delivery thread of a recorder that
// the faults say must lose it: that one gets a thread that ends at once.
capture::ThreadSpawner recorder_threads(std::shared_ptr<RecorderFaults> faults) {
  // For the delivery thread, the loop takes one unit from broken_deliveries atomically. A failed
  // compare_exchange_weak reloads left and tries again, so N faults break exactly the next N
  // delivery threads even when spawns race. A broken thread runs nothing and body is dropped;
  // every other name goes to the default spawner.
  return [faults](std::string name, std::function<void()> body) -> std::thread {
    if (name == "pelto-recorder-delivery") {
      std::uint32_t left = faults->broken_deliveries.load();
      while (left > 0 && !faults->broken_deliveries.compare_exchange_weak(left, left - 1)) {
      }
      if (left > 0) return std::thread([] {});
    }
    return capture::default_thread_spawner()(std::move(name), std::move(body));
  };
}

}  // namespace

SteadyTime HarnessClock::now() const { return std::chrono::steady_clock::now(); }

// Wall time is real unless pin_wall set a time; pin_wall(nullopt) goes back to the real clock.
// Steady time and sleeping always stay real.
WallTime HarnessClock::wall_now() const {
  std::lock_guard lock(mu_);
  return pinned_ ? *pinned_ : std::chrono::system_clock::now();
}

void HarnessClock::sleep_for(std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }

void HarnessClock::pin_wall(std::optional<WallTime> at) {
  std::lock_guard lock(mu_);
  pinned_ = at;
}

// wait_until can return on a notify, a spurious wakeup or the deadline, so the caller has to
// recheck its condition.
void HarnessClock::wait_step(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, SteadyTime deadline) {
  cv.wait_until(lock, deadline);
}

void register_all_commands(ipc::Registry& registry, const HarnessOptions& options) {
  app::register_all_commands(registry);
  // The test commands are registered only when options.test_commands is set; the application's
  // commands always are.
  if (options.test_commands) register_test_commands(registry);
}

void add_surface_verb(SimVerbs& verbs, std::shared_ptr<const ipc::Registry> registry) {
  // With {"registered": true} it describes the commands actually in the registry. Any other args,
  // including non-objects, describe the surface from describe_surface, so a test can compare the
  // two.
  verbs.add("surface", [registry](const nlohmann::json& args) -> std::expected<nlohmann::ordered_json, std::string> {
    bool registered = args.is_object() && args.value("registered", false);
    if (registered) {
      ipc::TypeRegistry types;
      auto commands = registry->command_metadata(types);
      return surface::to_json(commands, types);
    }
    surface::Surface whole = surface::describe_surface();
    return surface::to_json(whole.commands, whole.types);
  });
}

platform::sim::SimPlatform make_harness_platform() { return app::make_sim_desktop(); }

app::AssemblyOptions assembly_options(const shell::App& app, const HarnessOptions& options) {
  app::AssemblyOptions assembly;
  assembly.args = options.args;
  assembly.data_dir = options.data_dir;
  // A part that cannot be built is reported and the harness goes on without
  // it, so a test can see the failure and what it left behind.
  assembly.start_failure = [](std::string_view what, std::string_view error) {
    std::fprintf(stderr, "korva-ipc: %.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(error.size()), error.data());
  };
  // The app manages the same faults object that the spawner captures, so a test can raise
  // broken_deliveries later and the next delivery thread is affected.
  auto faults = std::make_shared<RecorderFaults>();
  app.manage(faults);
  assembly.recorder_threads = recorder_threads(faults);
  assembly.restart_process = counted_restart(app);
  return assembly;
}

// Starts from the sim platform and swaps the listed members for the real Linux ones; any member
// not copied here stays as the sim platform gave it.
platform::Platform linux_harness_platform(const platform::sim::SimPlatform& sim) {
  platform::Platform p = sim.platform();
  const platform::Platform real = platform::linux_impl::make_linux_platform();
  p.audio_host = real.audio_host;
  p.audio_output = real.audio_output;
  p.system_settings = real.system_settings;
  p.key_source = real.key_source;
  p.key_state = real.key_state;
  p.global_shortcuts = real.global_shortcuts;
  p.key_injector = real.key_injector;
  p.clipboard = real.clipboard;
  p.clipboard_owner = real.clipboard_owner;
  p.clipboard_formats = real.clipboard_formats;
  p.foreground = real.foreground;
  p.focused_element = real.focused_element;
  p.caret = real.caret;
  p.accessibility = real.accessibility;
  p.capture = real.capture;
  p.ocr = real.ocr;
  return p;
}

std::shared_ptr<const webui::AppContext> install_pages(const shell::App& app, std::shared_ptr<const ipc::Registry> registry,
                                                       const app::AssemblyOptions& options, const platform::Platform& platform) {
  // The same context goes to the page install and back to the caller, so both share one instance.
  auto context = std::make_shared<const webui::AppContext>(app::build_context(platform));
  app::install_pages(app, std::move(registry), context, options, platform);
  return context;
}

std::expected<void, std::string> setup_all_state(const shell::App& app, const HarnessOptions& options,
                                                 const app::AssemblyOptions& assembly, const platform::Platform& platform) {
  auto set_up = app::setup_app(app, assembly, platform);
  // The test state is set up only when setup_app succeeded and test commands are on; the result of
  // setup_app is returned either way.
  if (set_up && options.test_commands) setup_test_state(app);
  return set_up;
}

void shutdown_all_state(const shell::App& app) { app::shutdown_app(app); }

}  // namespace korva::harness
