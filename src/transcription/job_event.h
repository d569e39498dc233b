// The payload of the typed event "transcription-job": where the background
// transcription of one History entry stands.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace korva::transcription {

struct TranscriptionJobStatus {
  enum class State { Queued, Running, Finished, Failed };
  State state = State::Queued;
  std::uint8_t percent = 0;  // Running: 0 to 100
  std::string error;         // Failed

  static TranscriptionJobStatus queued() { return {State::Queued, 0, {}}; }
  static TranscriptionJobStatus running(std::uint8_t percent) { return {State::Running, percent, {}}; }
  static TranscriptionJobStatus finished() { return {State::Finished, 0, {}}; }
  static TranscriptionJobStatus failed(std::string error) { return {State::Failed, 0, std::move(error)}; }
  bool operator==(const TranscriptionJobStatus&) const = default;
};

struct TranscriptionJob {
  std::int64_t entry_id = 0;
  TranscriptionJobStatus status;
  bool operator==(const TranscriptionJob&) const = default;
};

// {"entry_id":N,"status":{"state":…}} with "percent" after "state" for a running
// job and "error" after it for a failed one; nothing else beside "state".
nlohmann::ordered_json to_json(const TranscriptionJob& job);

}  // namespace korva::transcription
