// Long takes on models that degrade on long audio: cut at pauses, each piece a
// separate engine run with the same options, the texts combined afterwards.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "transcription/manager.h"

namespace korva::transcription {

class ChunkedTranscription {
 public:
  // A run whose language is not settled yet: prepared from the first piece.
  struct Pending {
    engine::LoadedInfo info;
    settings::AppSettings settings;
    LanguagePlan plan;
  };
  using Run = std::variant<PreparedRun, Pending>;

  ChunkedTranscription(TranscriptionManager manager, std::uint64_t epoch, Run run, std::string model_id,
                       settings::VadBackend vad_backend);

  // May decode pieces before it returns.
  void push_samples(std::vector<float> samples);
  // The transcripts of the pieces and the run, or the failure of the first failed piece.
  std::expected<std::pair<std::vector<engine::Transcript>, PreparedRun>, EngineRunError> finish() &&;

  // The number of samples pushed so far.
  std::uint64_t total() const { return total_; }
  // The number of pieces decoded so far.
  std::size_t decoded() const { return results_.size(); }
  // The kept failure of a piece, after which pushes are dropped.
  const std::optional<EngineRunError>& failure() const { return error_; }

 private:
  void decode(std::vector<std::vector<float>> pieces);
  PreparedRun& resolve(std::span<const float> audio);

  TranscriptionManager manager_;
  std::uint64_t epoch_;
  Run run_;
  std::string model_id_;
  std::unique_ptr<PieceCutter> cutter_;
  std::uint64_t total_ = 0;
  std::vector<engine::Transcript> results_;
  std::optional<EngineRunError> error_;
};

}  // namespace korva::transcription
