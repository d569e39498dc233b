// The updater's control verbs (listed in README.md) and the harness's stand-in
// for the process service's restart.
#pragma once

#include <functional>

#include "sim_verbs.h"

namespace korva::harness {

// A restart that only counts (the `process_restarts` verb reads the count).
std::function<void()> counted_restart(const shell::App& app);

// `updater_source`, `updates_installed`, `process_restarts`.
void register_updater_verbs(SimVerbs& verbs, const shell::App& app, const platform::sim::SimPlatform& sim);

}  // namespace korva::harness
