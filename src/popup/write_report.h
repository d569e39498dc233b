// How a read, write or speak run ended, and the write action's report of a
// failure: the person's sentence in the popup and the run's report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "shell/app.h"

namespace korva::popup {

struct ActionOutcome {
  enum class Kind {
    Done,        // the translation is shown, or in the field
    Unchanged,   // nothing needed doing; the field was left alone
    Superseded,  // a newer popup job replaced the run's job
    Failed,      // `failure` holds the kind
  };
  Kind kind = Kind::Done;
  std::string failure;

  static ActionOutcome done() { return {Kind::Done, {}}; }
  static ActionOutcome unchanged() { return {Kind::Unchanged, {}}; }
  static ActionOutcome superseded() { return {Kind::Superseded, {}}; }
  static ActionOutcome failed(std::string kind) { return {Kind::Failed, std::move(kind)}; }
  // Done, Unchanged, Superseded, or Failed("kind").
  std::string debug_form() const;
  friend bool operator==(const ActionOutcome&, const ActionOutcome&) = default;
};

// The timings of one run in whole milliseconds from its start, and its end.
struct ActionReport {
  std::optional<std::uint64_t> capture_ms;
  std::optional<std::uint64_t> context_ms;
  std::optional<std::uint64_t> first_token_ms;
  std::optional<std::uint64_t> field_ms;
  std::optional<std::uint64_t> back_first_ms;
  std::optional<std::uint64_t> back_done_ms;
  std::uint64_t total_ms = 0;
  ActionOutcome outcome;
  friend bool operator==(const ActionReport&, const ActionReport&) = default;
};

// What the write action hands over when it reports a failure.
struct WriteReportContext {
  shell::App app;
  bool french = false;                       // ui_speaks_french at the action's start
  std::uint64_t job = 0;                     // the write's popup job
  std::optional<std::string> supplied_text;  // a spoken message: shown so the person can copy it
  std::string user_language;
  SteadyTime started;                        // on the application's clock
};

// Hides the recording overlay, shows the failure's sentence in the popup at
// the mouse cursor (with the spoken text to copy, or noting that the field
// was left alone for "empty_field" and "already_in_language") and returns
// the report: Failed(kind), the total time, no other timing. `language` is
// the conversation's language.
ActionReport report_write_error(const WriteReportContext& context, std::string_view kind,
                                std::optional<std::string_view> detail, std::string_view language);

}  // namespace korva::popup
