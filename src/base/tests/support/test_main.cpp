// The main of every test binary: GoogleTest's own, with the programs the
// tests start checked by the build's sanitizer (sanitizer_children.h).
#include <cstdio>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sanitizer_children.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  // What is left is not a test binary's: the code under test started the
  // running executable as the program it stands for (the transcription
  // worker, for one). Running every test again there, quietly, would hold
  // the test that waits for that program until it gives up; ending at once
  // shows that program's failure to start.
  if (argc > 1) {
    std::fprintf(stderr, "%s is a test binary and takes no argument %s\n", argv[0], argv[1]);
    return 2;
  }
  const bool checks_children = korva::testing::check_sanitizer_children();
  int result = RUN_ALL_TESTS();
  if (checks_children && korva::testing::sanitizer_reports_after_the_run()) result = 1;
  return result;
}
