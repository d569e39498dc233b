/*
 * Holds a test's scripted monitors, primary index, cursor, text scale and failure text behind one
 * mutex, so the setters and the Display overrides can run on different threads. The
 * `configured_monitors` and `primary_index` readers return what was set even while a failure is
 * scripted; only `monitors()` and `primary_monitor()` report that failure.
 */
#include "platform/sim/sim_display.h"

namespace korva::platform::sim {

void SimDisplay::set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary) {
  std::lock_guard lock(mu_);
  monitors_ = std::move(monitors);
  // A primary index past the end of the list becomes none, so `primary_monitor()` can index
  // `monitors_` without a bound check; for example three monitors with primary 3 leave no primary.
  primary_ = primary && *primary < monitors_.size() ? primary : std::nullopt;
}

void SimDisplay::set_cursor(std::optional<ScreenPoint> cursor) {
  std::lock_guard lock(mu_);
  cursor_ = cursor;
}

void SimDisplay::set_text_scale_percent(std::optional<std::uint32_t> percent) {
  std::lock_guard lock(mu_);
  text_scale_ = percent;
}

void SimDisplay::fail_monitor_queries(std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  failure_ = std::move(text);
}

std::vector<Monitor> SimDisplay::configured_monitors() const {
  std::lock_guard lock(mu_);
  return monitors_;
}

std::optional<std::size_t> SimDisplay::primary_index() const {
  std::lock_guard lock(mu_);
  return primary_;
}

std::expected<std::vector<Monitor>, std::string> SimDisplay::monitors() {
  std::lock_guard lock(mu_);
  if (failure_) return std::unexpected(*failure_);
  return monitors_;
}

std::expected<std::optional<Monitor>, std::string> SimDisplay::primary_monitor() {
  std::lock_guard lock(mu_);
  if (failure_) return std::unexpected(*failure_);
  if (!primary_) return std::optional<Monitor>{};
  return std::optional<Monitor>(monitors_[*primary_]);
}

std::optional<ScreenPoint> SimDisplay::cursor_position() {
  std::lock_guard lock(mu_);
  return cursor_;
}

std::optional<std::uint32_t> SimDisplay::text_scale_percent() {
  std::lock_guard lock(mu_);
  return text_scale_;
}

}  // namespace korva::platform::sim
