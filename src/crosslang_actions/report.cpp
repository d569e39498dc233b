/*
 * Builds the one line each action run logs at its end. Each optional step time shows as Some(n) or
 * None and the total as a plain number, and log_report sends that line at info level under the
 * actions' target.
 */
#include "crosslang_actions/report.h"

#include <fmt/format.h>

#include "base/log.h"
#include "crosslang_actions/texts.h"

namespace korva::crosslang_actions {

namespace {

std::string figure(const std::optional<std::uint64_t>& ms) {
  return ms ? fmt::format("Some({})", *ms) : std::string("None");
}

}  // namespace

std::uint64_t whole_ms(SteadyTime start, SteadyTime now) {
  // Equal times also give 0, so a clock that stepped back yields 0 instead of wrapping the
  // unsigned result.
  if (now <= start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

std::string report_line(std::string_view action, const ActionReport& r) {
  return fmt::format(
      "korva {}: {}, capture {} ms, context {} ms, first token {} ms, field {} ms, back first {} ms, back done {} ms, "
      "total {} ms",
      action, r.outcome.debug_form(), figure(r.capture_ms), figure(r.context_ms), figure(r.first_token_ms),
      figure(r.field_ms), figure(r.back_first_ms), figure(r.back_done_ms), r.total_ms);
}

void log_report(std::string_view action, const ActionReport& report) {
  log::info(kActionsTarget, "{}", report_line(action, report));
}

}  // namespace korva::crosslang_actions
