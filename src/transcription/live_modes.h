// The two things a live thread can do with a take's samples: stream them to
// the engine, or decode the pieces cut at pauses while the take goes on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transcription/live.h"

namespace korva::transcription {

class LiveMode {
 public:
  // Releasing a mode that was not ended abandons its work without an outcome.
  virtual ~LiveMode() = default;
  virtual void push(std::vector<float> samples) = 0;
  // Called once, on `Finish`.
  virtual LiveOutcome end(std::uint64_t sample_count) = 0;
};

// An engine stream for the take; null when the engine did not accept it.
std::unique_ptr<LiveMode> begin_live_stream(TranscriptionManager& manager, const std::string& model_id,
                                            const engine::LoadedInfo& info, const settings::AppSettings& settings,
                                            const LanguagePlan& plan);

// The take cut at pauses, the pieces decoded as they are cut.
std::unique_ptr<LiveMode> begin_live_chunking(TranscriptionManager& manager, const std::string& model_id,
                                              const engine::LoadedInfo& info, const settings::AppSettings& settings,
                                              const LanguagePlan& plan);

}  // namespace korva::transcription
