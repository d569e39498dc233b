// The korva executable: every process (application, headless run, second
// launch, speech-engine worker) starts here.
#include <string>
#include <vector>

#include "app/entry.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return korva::app::process_main(args);
}
