// Test support: one whole run of the IPC harness executable over a scratch
// data folder, its input given at once.
#pragma once

#include <filesystem>
#include <string>

#include "base/process.h"

namespace korva::ipc::testing {

struct HarnessRun {
  std::string out;
  std::string err;
  ExitStatus status;
};

// Runs `program` (the harness) with `--data-dir data --log-stderr` on the
// simulated platform, feeds it `input` and waits (at most 30 s) for its end.
// XDG_CONFIG_HOME points at `config`, so the key that protects API keys stays
// in the scratch folder. A harness that cannot start fails the current test.
HarnessRun run_harness(const std::string& program, const std::filesystem::path& data,
                       const std::filesystem::path& config, const std::string& input);

}  // namespace korva::ipc::testing
