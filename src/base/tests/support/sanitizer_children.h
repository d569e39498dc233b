// Test support: the programs a test starts are checked by the sanitizer the
// build runs under, as the test binary itself is.
//
// A child's sanitizer reports where nobody looks: to its standard error, which
// a test reads for other lines if at all, and through an exit status that
// helpers waiting for "the end" do not tell from any other. So every test
// binary (its main, test_main.cpp) gives the programs it starts options that
// send their reports to a folder of its own and make them end with one exit
// code no program of ours uses, fails the test after which a report lies
// there, and the helpers that read a child's exit status fail on that code
// (the undefined-behaviour checker of an AddressSanitizer build writes to
// standard error whatever its options say, so there only the code tells).
//
// Children get the options through the environment they inherit. Helpers
// that start a child with an environment of their own add
// sanitizer_environment() to it.
#pragma once

#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace korva::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kChildrenChecked = true;
#else
inline constexpr bool kChildrenChecked = false;
#endif

// The exit code of a child whose sanitizer found an error.
inline constexpr int kSanitizerExitCode = 97;

// Records a failure of the current test when the child `what` ended with the
// sanitizers' exit code (`exited`: it exited rather than being killed).
inline void expect_no_sanitizer_exit(bool exited, int code, std::string_view what) {
  if (kChildrenChecked && exited && code == kSanitizerExitCode)
    ADD_FAILURE() << what << " ended with exit code " << kSanitizerExitCode
                  << ", a sanitizer's: see its report (above, in its standard error or in the folder the "
                     "test names)";
}

// The sanitizers' variables this process hands its children, to be added to
// an environment built from scratch. Empty outside sanitizer builds.
inline std::map<std::string, std::string> sanitizer_environment() {
  std::map<std::string, std::string> env;
  if (!kChildrenChecked) return env;
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS",
                           "KORVA_SANITIZER_CHILD_REPORTS"})
    if (const char* value = std::getenv(name)) env[name] = value;
  return env;
}

// Fails the current test for every report a child has left since the last
// look, naming the file (moved aside for reading) and quoting its start. The
// test binary's listener calls it after each test; a test may call it itself.
void fail_on_sanitizer_reports();

// Called once by the test main after GoogleTest has read its flags: gives the
// children their options and adds the check after each test; answers true.
// Does nothing and answers false outside sanitizer builds, or in a test
// binary started by a checked one (which reports to its parent's folder).
bool check_sanitizer_children();

// Called by the test main after the run when check_sanitizer_children()
// answered true: reports what children left after the last test (processes
// that outlived it) and removes the folder when nothing was reported.
// Answers whether there were such reports.
bool sanitizer_reports_after_the_run();

}  // namespace korva::testing
