// The pages' commands of the background jobs: the import of an audio or video
// file into the History, and the retry and cancellation of an entry's
// transcription, over the managed TranscriptionJobs (argument name "jobs").
#pragma once

#include "ipc/registry.h"

namespace korva::transcription {

// transcribe_file, retry_history_entry_transcription and cancel_history_entry_transcription.
void register_job_commands(ipc::Registry& registry);

}  // namespace korva::transcription
