#include "app/worker_entry.h"

#include <unistd.h>

#include <cerrno>

namespace korva::app {

int transcribe_worker_main(const std::vector<std::string>& args) { return run_transcribe_worker(args); }

// Stand-in until the engine worker replaces this definition: serve no request,
// but live exactly as long as the parent keeps our input open.
int run_transcribe_worker(const std::vector<std::string>& /*args*/) {
  char buf[4096];
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

}  // namespace korva::app
