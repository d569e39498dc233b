// Test support: tests of how the program behaves when a file or folder may not
// be read or changed. Root ignores file modes, so as root such a test would
// only see the paths that work; CI runs as root. There the program under test
// runs as the same user stripped of every capability (through setpriv): file
// modes then bind it, and it still reaches a build tree that only root may
// enter (a clone in a private temporary folder), which another user could not.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace korva::testing {

// Why a process that file modes do not bind cannot be run without its
// capabilities here (setpriv is missing, or may not drop them, as in a
// container without the right to); nothing when it can, or when this process
// is bound by file modes already and nothing needs dropping. Asked once.
std::optional<std::string> unprivileged_runs_impossible();

// Put before a shell command line: runs it unprivileged. "setpriv ... -- " in
// a process that file modes do not bind, "" in any other.
std::string unprivileged_prefix();

// Writes an executable launcher `folder`/unprivileged-<name of program> that
// runs `program` with the arguments it is given, unprivileged; its path.
std::filesystem::path unprivileged_launcher(const std::filesystem::path& folder, const std::filesystem::path& program);

// In a process that file modes do not bind (root with its capabilities): runs
// the current test again in a new process of this test program, unprivileged,
// records a failure here when that run did not pass, and answers true; the
// caller returns at once. In any other process: answers false, and the test
// runs here. Where no unprivileged run is possible, the test is skipped with
// the reason (failed in CI, which must run it) and the answer is true.
//
//   if (korva::testing::rerun_unprivileged()) return;
bool rerun_unprivileged();

// Records the skip (in CI: the failure) of a test that cannot run its program
// unprivileged; for the macro below and rerun_unprivileged.
void skip_without_unprivileged_runs(const std::string& why);

}  // namespace korva::testing

// In a test body (or SetUp) whose program must run unprivileged: skips the
// test, with the reason, where that is impossible; in CI (CI=true) fails it.
#define KORVA_REQUIRE_UNPRIVILEGED_RUNS()                                            \
  do {                                                                               \
    if (auto why = ::korva::testing::unprivileged_runs_impossible()) {               \
      ::korva::testing::skip_without_unprivileged_runs(*why);                        \
      return;                                                                        \
    }                                                                                \
  } while (false)
