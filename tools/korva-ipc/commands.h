// What the harness runs: the commands of every subsystem and the managed state
// they need. A subsystem that has commands adds one call to each list in
// commands.cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

#include "app/assembly.h"
#include "app/cli.h"
#include "base/clock.h"
#include "ipc/registry.h"
#include "platform/platform.h"
#include "platform/sim/sim_platform.h"
#include "shell/app.h"
#include "sim_verbs.h"
#include "webui/context.h"

namespace korva::harness {

struct HarnessOptions {
  std::filesystem::path data_dir;
  bool test_commands = false;
  // The command line of the run it stands for (--start-hidden, --no-tray, --debug).
  app::CliArgs args;
};

// Faults the harness puts into the microphone recorders it opens (managed
// state; the `microphone` verb sets them).
struct RecorderFaults {
  // The next this many recorders opened lose their delivery thread at once, so
  // their start is refused as when that thread has died.
  std::atomic<std::uint32_t> broken_deliveries{0};
};

// The harness's clock: the real one, except that a test may pin the wall time
// (the `clock` verb), as when several things happen within one millisecond.
// Managed state, so that the verb finds it.
class HarnessClock final : public Clock {
 public:
  SteadyTime now() const override;
  WallTime wall_now() const override;
  void sleep_for(std::chrono::nanoseconds d) override;
  // Holds the wall time at `at`; none lets it run with the system's again.
  void pin_wall(std::optional<WallTime> at);

 protected:
  void wait_step(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, SteadyTime deadline) override;

 private:
  mutable std::mutex mu_;
  std::optional<WallTime> pinned_;
};

// Registers the commands of every subsystem (and the test commands when asked).
void register_all_commands(ipc::Registry& registry, const HarnessOptions& options);

// The `surface` verb: the described command surface, or with
// {"registered":true} the descriptors of the commands `registry` holds.
void add_surface_verb(SimVerbs& verbs, std::shared_ptr<const ipc::Registry> registry);

// The harness's stand-ins: the simulated desktop of app::make_sim_desktop().
platform::sim::SimPlatform make_harness_platform();

// The seams of `--platform linux`: the PulseAudio sound server, the
// environment's languages and theme, and the X11 desktop of DISPLAY (keys, key
// state, shortcuts, key injection, clipboard, focused window); the rest are
// `sim`'s stand-ins, still driven by the control verbs.
platform::Platform linux_harness_platform(const platform::sim::SimPlatform& sim);

// The application's assembly over the harness's data folder: a part that
// cannot be built is reported on standard error instead of stopping the
// harness, and the recorders' threads follow the `microphone` verb's faults.
app::AssemblyOptions assembly_options(const shell::App& app, const HarnessOptions& options);

// Builds the application context (the embedded pages, the permission
// authority) and makes the pages' router the application's invoke handler.
std::shared_ptr<const webui::AppContext> install_pages(const shell::App& app, std::shared_ptr<const ipc::Registry> registry,
                                                       const app::AssemblyOptions& options, const platform::Platform& platform);

// The setup hook: the application's own, then the test state when asked.
std::expected<void, std::string> setup_all_state(const shell::App& app, const HarnessOptions& options,
                                                 const app::AssemblyOptions& assembly, const platform::Platform& platform);

// Ends the long-lived threads of that state once the event loop has ended, as
// a run with windows does when it quits.
void shutdown_all_state(const shell::App& app);

// The harness's own test commands (test_*), for checking the plumbing.
void register_test_commands(ipc::Registry& registry);
void setup_test_state(const shell::App& app);

}  // namespace korva::harness
