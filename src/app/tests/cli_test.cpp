#include <gtest/gtest.h>

#include "app/cli.h"

TEST(Cli, Placeholder) { SUCCEED(); }
