/*
 * Builds the job event's JSON with entry_id first and then the status. The status always has
 * "state"; "percent" appears only while Running and "error" only when Failed, so Queued and
 * Finished send the state alone.
 */
#include "transcription/job_event.h"

#include <nlohmann/json.hpp>

namespace korva::transcription {

namespace {

const char* state_name(TranscriptionJobStatus::State state) {
  switch (state) {
    case TranscriptionJobStatus::State::Queued: return "queued";
    case TranscriptionJobStatus::State::Running: return "running";
    case TranscriptionJobStatus::State::Finished: return "finished";
    case TranscriptionJobStatus::State::Failed: return "failed";
  }
  // A value outside the four enumerators is reported as "failed".
  return "failed";
}

}  // namespace

nlohmann::ordered_json to_json(const TranscriptionJob& job) {
  nlohmann::ordered_json status;
  status["state"] = state_name(job.status.state);
  if (job.status.state == TranscriptionJobStatus::State::Running) status["percent"] = job.status.percent;
  if (job.status.state == TranscriptionJobStatus::State::Failed) status["error"] = job.status.error;
  nlohmann::ordered_json out;
  out["entry_id"] = job.entry_id;
  out["status"] = std::move(status);
  return out;
}

}  // namespace korva::transcription
