// The headless run's setup: the settings over the shell's store, the model
// manager, the transcription manager over the engine supervisor, and the
// headless thread that does the work and then ends the application.
#pragma once

#include "app/cli.h"
#include "platform/platform.h"

namespace korva::app {

// Runs a headless command line to its end and returns the exit code.
int run_headless_app(const CliArgs& args, const platform::Platform& platform);

}  // namespace korva::app
