// The process entry: what every process started from the executable runs first.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/logging.h"

namespace korva::app {

// The two settings the start-up reads for logging.
struct LogSettings {
  int log_level_index = 1;  // trace 0, debug 1, info 2, warn 3, error 4
  bool debug_mode = false;
};

// Sets VK_LOADER_LAYERS_DISABLE to "~implicit~" unless it is present or
// KORVA_KEEP_VULKAN_IMPLICIT_LAYERS is true. Returns the system's error text
// when the variable cannot be set.
std::optional<std::string> apply_vulkan_layer_policy();

// The whole entry: Vulkan policy, worker dispatch, command line, hand-off to
// run(). Returns the process's exit status.
int process_main(const std::vector<std::string>& args);

}  // namespace korva::app
