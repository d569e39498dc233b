// The run of every process that is not a worker: launch cells, logging, the
// platform, the headless decision; a headless run does its work and ends, a
// run with windows runs the assembly and its event loop.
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
int run(CliArgs args);

}  // namespace korva::app
