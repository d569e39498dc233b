// The speech-engine worker process: started as "korva --transcribe-worker
// [--cpu-only]", it reads request frames on standard input and answers each
// with one reply frame on its original standard output, in request order.
// Everything else written to standard output lands on standard error.
#pragma once

#include <string>
#include <vector>

namespace korva::engine {

// Runs the whole worker; gives the exit status (0, 1 or 2). The reader thread
// may also end the process itself (0 at end of input, 1 on a bad frame).
// `args` is the whole argument list, the program path included.
int run_transcribe_worker(const std::vector<std::string>& args);

}  // namespace korva::engine
