// The speech-engine worker mode: the executable started with
// "--transcribe-worker" as its first argument.
#pragma once

#include <string>
#include <vector>

namespace korva::app {

// Runs the worker and returns its exit status. `args` is the whole argument
// list (element 0 the program path, element 1 "--transcribe-worker"); the worker
// reads the rest itself (for example "--cpu-only").
int transcribe_worker_main(const std::vector<std::string>& args);

// The worker itself: the speech-engine worker of src/engine/worker.
int run_transcribe_worker(const std::vector<std::string>& args);

}  // namespace korva::app
