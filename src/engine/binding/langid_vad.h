// Spoken-language identification and voice-activity sessions: small models the
// application process runs on the CPU through the same binding.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/binding/binding.h"

struct transcribe_langid_session;
struct transcribe_vad_session;

namespace korva::engine {

// Installs the log bridge and initialises the CPU backend, once per process.
// Every caller gets the stored outcome; a failure is its display text.
std::expected<void, std::string> ensure_cpu_backend();

struct LangidCandidate {
  std::string label;
  float p = 0;
};

struct LangidOutput {
  std::vector<LangidCandidate> candidates;  // in the library's order
  float result_value = 0;
};

class LangidSession {
 public:
  LangidSession(LangidSession&& other) noexcept;
  LangidSession& operator=(LangidSession&&) = delete;
  LangidSession(const LangidSession&) = delete;
  // transcribe_langid_session_free, then the model reference goes.
  ~LangidSession();

  transcribe_langid_session* handle() const { return session_; }

 private:
  friend std::expected<LangidSession, EngineError> langid_session_init(const EngineModel& model);
  LangidSession(EngineModel model, transcribe_langid_session* session)
      : model_(std::move(model)), session_(session) {}
  EngineModel model_;
  transcribe_langid_session* session_ = nullptr;
};

std::expected<LangidSession, EngineError> langid_session_init(const EngineModel& model);

// `allowed` absent: every label the model knows.
std::expected<LangidOutput, EngineError> langid_run(const EngineModel& model, const LangidSession& session,
                                                    std::span<const float> samples,
                                                    const std::optional<std::vector<std::string>>& allowed);

class EngineVadSession {
 public:
  static std::expected<EngineVadSession, EngineError> open(const EngineModel& model);

  EngineVadSession(EngineVadSession&& other) noexcept;
  EngineVadSession& operator=(EngineVadSession&&) = delete;
  EngineVadSession(const EngineVadSession&) = delete;
  // transcribe_vad_session_free, then the model reference goes.
  ~EngineVadSession();

  // The speech probability of every whole frame of the fed samples.
  std::expected<std::vector<float>, EngineError> feed(std::span<const float> samples);
  void reset();

  std::int32_t sample_rate() const { return sample_rate_; }
  std::int32_t frame_size() const { return frame_size_; }

 private:
  EngineVadSession(EngineModel model, transcribe_vad_session* session, std::int32_t rate, std::int32_t frame)
      : model_(std::move(model)), session_(session), sample_rate_(rate), frame_size_(frame) {}
  EngineModel model_;
  transcribe_vad_session* session_ = nullptr;
  std::int32_t sample_rate_ = 0;
  std::int32_t frame_size_ = 0;
};

}  // namespace korva::engine
