// How a read, write or speak run ended and how long its steps took, and the
// one report line every such run logs at its end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace korva::crosslang_actions {

struct ActionOutcome {
  enum class Kind : std::uint8_t { Done, Unchanged, Superseded, Failed };
  Kind kind = Kind::Done;
  std::string failure;  // Failed: the failure kind ("empty_field", …)

  static ActionOutcome done() { return {Kind::Done, {}}; }
  static ActionOutcome unchanged() { return {Kind::Unchanged, {}}; }
  static ActionOutcome superseded() { return {Kind::Superseded, {}}; }
  static ActionOutcome failed(std::string kind) { return {Kind::Failed, std::move(kind)}; }
  // `Done`, `Unchanged`, `Superseded` or `Failed("kind")`.
  std::string debug_form() const;
  bool operator==(const ActionOutcome&) const = default;
};

// Milliseconds from the run's start; the figures the run did not reach stay none.
struct ActionReport {
  std::optional<std::uint64_t> capture_ms;
  std::optional<std::uint64_t> context_ms;
  std::optional<std::uint64_t> first_token_ms;
  std::optional<std::uint64_t> field_ms;
  std::optional<std::uint64_t> back_first_ms;
  std::optional<std::uint64_t> back_done_ms;
  std::uint64_t total_ms = 0;
  ActionOutcome outcome;
  bool operator==(const ActionReport&) const = default;
};

// Whole milliseconds from `start` to `now` (the rest dropped); 0 when the
// clock went backwards.
std::uint64_t whole_ms(SteadyTime start, SteadyTime now);

// "korva {action}: {outcome}, capture Some(212) ms, context None ms, first
// token …, field …, back first …, back done …, total 1843 ms".
std::string report_line(std::string_view action, const ActionReport& report);
// Logs it at info level under the actions' target.
void log_report(std::string_view action, const ActionReport& report);

}  // namespace korva::crosslang_actions
