// Test support: tests of how the program behaves when a file or folder may not
// be read or changed. Root ignores file modes, so as root such a test would
// only see the paths that work; CI runs as root.
#pragma once

namespace korva::testing {

// In a process that file modes do not bind (root with its capabilities): runs
// the current test again in a new process of this test program, as the same
// user stripped of every capability (through setpriv), records a failure here
// when that run did not pass, and answers true; the caller returns at once.
// In any other process: answers false, and the test runs here.
//
//   if (korva::testing::rerun_unprivileged()) return;
bool rerun_unprivileged();

}  // namespace korva::testing
