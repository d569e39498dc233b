// A program that makes the error its argument names ("overflow", "leak",
// "undefined"; anything else: none), for the tests of the check a test
// binary keeps on the programs its tests start under a sanitizer.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// Kept out of sight of the optimiser, so that every fault is made as written.
char* volatile g_block = nullptr;
volatile int g_number = INT_MAX;

}  // namespace

int main(int argc, char** argv) {
  const std::string_view fault = argc > 1 ? argv[1] : "";
  if (fault == "overflow") {
    g_block = static_cast<char*>(std::malloc(8));
    g_block[8] = 1;
    std::free(g_block);
  } else if (fault == "leak") {
    g_block = static_cast<char*>(std::malloc(64));
    g_block = nullptr;
  } else if (fault == "undefined") {
    const int sum = g_number + argc;
    std::printf("%d\n", sum);
  }
  std::puts("done");
  return 0;
}
