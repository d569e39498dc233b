// The state the cross-language actions share between presses, kept in one
// managed object rather than in process globals:
//
// - the text lock: one action at a time presses keys and uses the clipboard,
//   from its target check until the clipboard is restored;
// - the write claim: the job number of the one action (a write, a speak, or a
//   write resumed after the picker) allowed to replace the focused field's
//   text, 0 when none holds it;
// - the spoken text that waits for the language picker, with its
//   conversation and the moment it was stored.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace korva::crosslang_actions {

// A spoken text older than this is not handed out any more.
inline constexpr std::chrono::seconds kPendingSpokenTextLifetime{120};

class ActionState {
 public:
  explicit ActionState(std::shared_ptr<Clock> clock = real_clock());

  // Held from the target check until the clipboard has been restored.
  std::unique_lock<std::mutex> lock_text_io();

  // Takes the write claim for job `job` (not 0); false when another holder
  // has it. Only a compare-exchange from 0 takes it.
  bool claim_write(std::uint64_t job);
  // Gives the claim back when `job` holds it; another holder's claim stays.
  bool release_write(std::uint64_t job);
  std::uint64_t write_holder() const;

  // Stores the spoken text of conversation `conversation_id`, replacing one
  // that waited.
  void store_pending_spoken_text(std::string conversation_id, std::string text);
  // Takes the waiting text out (the slot is empty afterwards whatever
  // follows) and hands it out only for the same conversation, byte for byte,
  // while it is younger than 120 s. Without a conversation it only empties
  // the slot.
  std::optional<std::string> take_pending_spoken_text(std::optional<std::string_view> conversation_id);

  Clock& clock() const { return *clock_; }
  const std::shared_ptr<Clock>& clock_ptr() const { return clock_; }

 private:
  struct PendingSpokenText {
    std::string conversation_id;
    std::string text;
    SteadyTime stored_at;
  };

  std::shared_ptr<Clock> clock_;
  std::mutex text_io_;
  std::atomic<std::uint64_t> write_job_{0};
  std::mutex pending_mu_;
  std::optional<PendingSpokenText> pending_;
};

}  // namespace korva::crosslang_actions
