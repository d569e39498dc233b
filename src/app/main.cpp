// The korva executable. The command line, worker mode and application assembly
// are added here as the subsystems land.
#include <cstdio>

int main(int /*argc*/, char** /*argv*/) {
  std::printf("korva %s\n", KORVA_VERSION);
  return 0;
}
