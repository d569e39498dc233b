/*
 * Forwards the worker-mode entry through run_transcribe_worker to engine::run_transcribe_worker,
 * passing the arguments unchanged and returning its status.
 */
#include "app/worker_entry.h"

#include "engine/worker/worker.h"

namespace korva::app {

int transcribe_worker_main(const std::vector<std::string>& args) { return run_transcribe_worker(args); }

int run_transcribe_worker(const std::vector<std::string>& args) { return engine::run_transcribe_worker(args); }

}  // namespace korva::app
