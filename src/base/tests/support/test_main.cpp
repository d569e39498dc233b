// The main of every test binary: GoogleTest's own, with the programs the
// tests start checked by the build's sanitizer (sanitizer_children.h).
#include <gtest/gtest.h>

#include "sanitizer_children.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const bool checks_children = korva::testing::check_sanitizer_children();
  int result = RUN_ALL_TESTS();
  if (checks_children && korva::testing::sanitizer_reports_after_the_run()) result = 1;
  return result;
}
