// Test support: tests of how the program behaves when a file or folder may not
// be read or changed. Root ignores file modes, so as root such a test would
// only see the paths that work; CI runs as root.
#pragma once

namespace korva::testing {

// As root: runs the current test again in a new process of this test program
// as the unprivileged user "nobody" (through setpriv), records a failure here
// when that run did not pass, and answers true; the caller returns at once.
// As any other user: answers false, and the test runs here.
//
//   if (korva::testing::rerun_unprivileged()) return;
bool rerun_unprivileged();

}  // namespace korva::testing
