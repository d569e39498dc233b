#include "engine/binding/langid_vad.h"

#include <cstring>
#include <limits>
#include <utility>

#include <transcribe.h>

namespace korva::engine {

namespace {
template <class Record>
Record prepared(void (*init)(Record*)) {
  Record r;
  std::memset(&r, 0, sizeof r);
  init(&r);
  return r;
}
}  // namespace

std::expected<void, std::string> ensure_cpu_backend() {
  // Computed by the first caller (concurrent callers wait) and never retried.
  static const std::optional<std::string> failure = []() -> std::optional<std::string> {
    install_engine_log_bridge();
    if (auto done = init_backends_cpu_only(); !done) return done.error().display();
    return std::nullopt;
  }();
  if (failure) return std::unexpected(*failure);
  return {};
}

// ---- language identification ----

LangidSession::LangidSession(LangidSession&& other) noexcept
    : model_(std::move(other.model_)), session_(std::exchange(other.session_, nullptr)) {}

LangidSession::~LangidSession() {
  if (session_ != nullptr) transcribe_langid_session_free(session_);
}

std::expected<LangidSession, EngineError> langid_session_init(const EngineModel& model) {
  auto params = prepared(transcribe_langid_session_params_init);
  params.max_candidates = 0;
  transcribe_langid_session* session = nullptr;
  if (const std::int32_t status = transcribe_langid_session_init(model.handle(), &params, &session);
      status != 0) {
    return std::unexpected(status_to_error(status, "langid session init"));
  }
  return LangidSession(model, session);
}

std::expected<LangidOutput, EngineError> langid_run(const EngineModel& model, const LangidSession& session,
                                                    std::span<const float> samples,
                                                    const std::optional<std::vector<std::string>>& allowed) {
  if (allowed && allowed->empty()) {
    return std::unexpected(
        EngineError::make(EngineErrorKind::InvalidArgument, "allowed is empty; pass None for every label"));
  }
  std::vector<std::string> labels;
  std::vector<const char*> pointers;
  if (allowed) {
    labels.reserve(allowed->size());
    pointers.reserve(allowed->size());
    for (const auto& label : *allowed) {
      if (auto k = label.find('\0'); k != std::string::npos) return std::unexpected(EngineError::nul(k, label));
      labels.push_back(label);
      pointers.push_back(labels.back().c_str());
    }
  }
  auto params = prepared(transcribe_langid_params_init);
  if (allowed) {
    if (pointers.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      return std::unexpected(EngineError::make(EngineErrorKind::InvalidArgument, "allowed list too long"));
    }
    params.labels = pointers.data();
    params.n_labels = static_cast<std::uint32_t>(pointers.size());
  }

  std::lock_guard lock(model.core()->lock);
  if (model.core()->stream_active) {
    return std::unexpected(EngineError::make(
        EngineErrorKind::Busy, "a stream is active on this model; finish or drop it before langid run()"));
  }
  if (const std::int32_t status = transcribe_langid_run(session.handle(), samples.data(),
                                                        static_cast<std::uint32_t>(samples.size()), &params);
      status != 0) {
    return std::unexpected(status_to_error(status, "langid run"));
  }
  auto result = prepared(transcribe_langid_result_init);
  if (const std::int32_t status = transcribe_langid_get_result(session.handle(), &result); status != 0) {
    return std::unexpected(status_to_error(status, "langid result"));
  }
  LangidOutput out;
  if (result.n_candidates > 0) out.candidates.reserve(static_cast<std::size_t>(result.n_candidates));
  for (std::int32_t k = 0; k < result.n_candidates; ++k) {
    auto c = prepared(transcribe_langid_candidate_init);
    (void)transcribe_langid_get_candidate(session.handle(), k, &c);
    out.candidates.push_back(LangidCandidate{library_text(c.label), c.p});
  }
  out.result_value = result.result_value;
  return out;
}

// ---- voice activity ----

std::expected<EngineVadSession, EngineError> EngineVadSession::open(const EngineModel& model) {
  auto info = prepared(transcribe_vad_info_init);
  if (const std::int32_t status = transcribe_vad_get_info(model.handle(), &info); status != 0) {
    return std::unexpected(status_to_error(status, "vad info"));
  }
  auto params = prepared(transcribe_vad_session_params_init);
  params.streaming = 1;
  transcribe_vad_session* session = nullptr;
  if (const std::int32_t status = transcribe_vad_session_init(model.handle(), &params, &session); status != 0) {
    return std::unexpected(status_to_error(status, "vad session init"));
  }
  return EngineVadSession(model, session, info.sample_rate, info.frame_size);
}

EngineVadSession::EngineVadSession(EngineVadSession&& other) noexcept
    : model_(std::move(other.model_)),
      session_(std::exchange(other.session_, nullptr)),
      sample_rate_(other.sample_rate_),
      frame_size_(other.frame_size_) {}

EngineVadSession::~EngineVadSession() {
  if (session_ != nullptr) transcribe_vad_session_free(session_);
}

std::expected<std::vector<float>, EngineError> EngineVadSession::feed(std::span<const float> samples) {
  if (auto e = length_error(samples.size())) return std::unexpected(*e);
  std::lock_guard lock(model_.core()->lock);
  if (model_.core()->stream_active) {
    return std::unexpected(EngineError::make(
        EngineErrorKind::Busy, "a stream is active on this model; finish or drop it before vad stream_feed()"));
  }
  if (const std::int32_t status =
          transcribe_vad_stream_feed(session_, samples.data(), static_cast<std::int32_t>(samples.size()));
      status != 0) {
    return std::unexpected(status_to_error(status, "vad stream feed"));
  }
  auto result = prepared(transcribe_vad_result_init);
  if (const std::int32_t status = transcribe_vad_get_result(session_, &result); status != 0) {
    return std::unexpected(status_to_error(status, "vad result"));
  }
  std::vector<float> probabilities;
  const float* probs = transcribe_vad_probs(session_);
  if (probs != nullptr && result.n_probs > 0) probabilities.assign(probs, probs + result.n_probs);
  // The segments are read to keep the library's per-feed protocol, not used further.
  for (std::int32_t k = 0; k < result.n_segments; ++k) {
    auto segment = prepared(transcribe_vad_segment_init);
    (void)transcribe_vad_get_segment(session_, k, &segment);
  }
  return probabilities;
}

void EngineVadSession::reset() {
  std::lock_guard lock(model_.core()->lock);
  (void)transcribe_vad_stream_reset(session_);
}

}  // namespace korva::engine
