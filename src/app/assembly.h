// The assembly of a run with windows: the commands of every subsystem, the
// pages' router as the IPC dispatcher, the setup hook that builds the main
// window and starts every long-lived manager, thread and window, and the end
// of those threads at shutdown. The application and the IPC harness run this
// same assembly; the harness leaves out single instance and logging.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app/cli.h"
#include "capture/engine.h"
#include "ipc/registry.h"
#include "platform/platform.h"
#include "settings/system_languages.h"
#include "shell/app.h"
#include "webui/context.h"

namespace korva::app {

struct AssemblyOptions {
  CliArgs args;
  // The data folder: settings, history, recordings, models, memory.
  std::filesystem::path data_dir;
  // The portable data folder, none outside portable mode.
  std::optional<std::filesystem::path> portable_dir;
  // A part of the start-up that cannot be built: `what` ("Failed to initialize
  // history manager") and the error. Empty: the process stops with both.
  // The harness reports it and goes on without that part.
  std::function<void(std::string_view what, std::string_view error)> start_failure;
  // How the recorders start their threads; empty: the capture engine's own.
  capture::ThreadSpawner recorder_threads;
  // Starts the program anew once the run has ended (the pages' process
  // service); empty where a run cannot restart itself.
  std::function<void()> restart_process;
  // No sound server answered at the start: the main window says so with a
  // notice, as the person would otherwise learn it only from a failed take.
  bool no_sound_server = false;
};

// The start-up's record of the person's languages: the fallback's warning,
// then "System languages: [...]".
void log_system_languages(const settings::SystemLanguages& languages);

// Registers the commands of every subsystem.
void register_all_commands(ipc::Registry& registry);

// The application context with the embedded pages (built on its own thread
// by the run).
webui::AppContext build_context(const platform::Platform& platform);

// Makes the pages' router the application's invoke handler: program commands
// go to `registry`, shell service commands through the permission authority
// to the seams of `platform`.
void install_pages(const shell::App& app, std::shared_ptr<const ipc::Registry> registry,
                   std::shared_ptr<const webui::AppContext> context, const AssemblyOptions& options,
                   const platform::Platform& platform);

// The setup hook of a run with windows, on the main thread: settings, typed
// events, the main window (hidden), its theme, the log levels, the dictation
// coordinator, the core services, the overlay flag, the engine's device
// report, the tray for --no-tray and the first show. Fails only when the main
// window cannot be built.
std::expected<void, std::string> setup_app(const shell::App& app, const AssemblyOptions& options,
                                           const platform::Platform& platform);

// Ends the threads that hold the application handle, once the event loop has
// ended: the shortcut back-ends first (they feed the coordinator), then the
// coordinator.
void shutdown_app(const shell::App& app);

}  // namespace korva::app
