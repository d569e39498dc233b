/*
 * Keeps the state the actions share: a mutex for text input and output, handed out as a held lock;
 * a write claim stored as a job number in one atomic; and one slot for spoken text, guarded by its
 * own mutex and stamped with the injected clock's time. Claim and release change the atomic only
 * by compare-exchange, so a release by a job that no longer holds the claim changes nothing.
 */
#include "crosslang_actions/action_state.h"

#include <utility>

namespace korva::crosslang_actions {

ActionState::ActionState(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

std::unique_lock<std::mutex> ActionState::lock_text_io() { return std::unique_lock(text_io_); }

bool ActionState::claim_write(std::uint64_t job) {
  std::uint64_t expected = 0;
  return write_job_.compare_exchange_strong(expected, job);
}

bool ActionState::release_write(std::uint64_t job) {
  std::uint64_t expected = job;
  return write_job_.compare_exchange_strong(expected, 0);
}

std::uint64_t ActionState::write_holder() const { return write_job_.load(); }

void ActionState::store_pending_spoken_text(std::string conversation_id, std::string text) {
  std::lock_guard lock(pending_mu_);
  pending_ = PendingSpokenText{std::move(conversation_id), std::move(text), clock_->now()};
}

std::optional<std::string> ActionState::take_pending_spoken_text(std::optional<std::string_view> conversation_id) {
  std::optional<PendingSpokenText> record;
  {
    std::lock_guard lock(pending_mu_);
    record = std::exchange(pending_, std::nullopt);
  }
  if (!record || !conversation_id) return std::nullopt;
  if (record->conversation_id != *conversation_id) return std::nullopt;
  // A clock that went backwards leaves the age unknown: the text counts as fresh.
  const SteadyTime now = clock_->now();
  // Example: text stored at t and taken at t+119 s is handed out; at t+120 s the age equals the
  // lifetime and the text is dropped.
  if (now >= record->stored_at && now - record->stored_at >= kPendingSpokenTextLifetime) return std::nullopt;
  return std::move(record->text);
}

}  // namespace korva::crosslang_actions
