// The application assembly as far as it exists: launch cells, logging, the
// headless decision and the start-up lines of the setup hook.
#pragma once

#include "app/cli.h"
#include "app/entry.h"

namespace korva::app {

// Whether the command line asks for a headless run.
bool is_headless(const CliArgs& args);

// The Vulkan layer policy line of the start-up log.
std::string vulkan_policy_line();

// Derives the file log level and the debug flag from the settings and --debug
// and stores them in the process-wide values.
void apply_log_levels(const CliArgs& args, std::optional<LogSettings> settings);

// Runs the application for `args`; returns the exit status.
int run(CliArgs args, const StartupServices& services);

}  // namespace korva::app
