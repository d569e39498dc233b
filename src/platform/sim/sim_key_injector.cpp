/*
 * Records key events and typed text with a time from the injector's clock, after `admit()` has
 * decided whether the call may go ahead under any scripted failure. `record` updates the list and
 * the held-key set under the lock, then calls the observer with the lock released, so an observer
 * can call back into the injector.
 */
#include "platform/sim/sim_key_injector.h"

#include <utility>

namespace korva::platform::sim {

SimKeyInjector::SimKeyInjector(std::shared_ptr<Clock> clock, std::function<std::optional<ScreenPoint>()> cursor)
    : clock_(std::move(clock)), cursor_(std::move(cursor)) {}

// Counts down `calls_before_failure_` first, then `failures_left_`; for example `fail_from(1, "x",
// 2)` lets one call through, fails the next two, then clears `failure_` so later calls pass.
std::expected<void, std::string> SimKeyInjector::admit() {
  std::lock_guard lock(mu_);
  if (!failure_) return {};
  if (calls_before_failure_ > 0) {
    --calls_before_failure_;
    return {};
  }
  std::string message = *failure_;
  // Without a count the failure stays until `fail_from` changes it.
  if (failures_left_ && --*failures_left_ == 0) failure_.reset();
  return std::unexpected(std::move(message));
}

void SimKeyInjector::record(Injected event) {
  std::function<void(const Injected&)> observer;
  {
    std::lock_guard lock(mu_);
    // The time is stamped here, replacing whatever the caller put in `at`.
    event.at = clock_->now();
    // Text events do not touch `held_`; a key release of a key not held leaves the set unchanged.
    if (!event.is_text) {
      if (event.down) held_.insert(event.vk);
      else held_.erase(event.vk);
    }
    injected_.push_back(event);
    observer = observer_;
  }
  if (observer) observer(event);
}

std::expected<void, std::string> SimKeyInjector::key(std::uint32_t vk, KeyDirection direction) {
  if (auto ok = admit(); !ok) return ok;
  // A direction other than Release records a press, and one other than Press records a release, so
  // a third direction gives both, press first.
  if (direction != KeyDirection::Release) record({.vk = vk, .down = true});
  if (direction != KeyDirection::Press) record({.vk = vk, .down = false});
  return {};
}

std::expected<void, std::string> SimKeyInjector::text(std::string_view text) {
  if (auto ok = admit(); !ok) return ok;
  record({.is_text = true, .text = std::string(text)});
  return {};
}

std::optional<ScreenPoint> SimKeyInjector::cursor_position() { return cursor_ ? cursor_() : std::nullopt; }

std::vector<SimKeyInjector::Injected> SimKeyInjector::injected() const {
  std::lock_guard lock(mu_);
  return injected_;
}

std::vector<SimKeyInjector::Injected> SimKeyInjector::take_injected() {
  std::lock_guard lock(mu_);
  return std::exchange(injected_, {});
}

std::set<std::uint32_t> SimKeyInjector::held() const {
  std::lock_guard lock(mu_);
  return held_;
}

void SimKeyInjector::fail_from(std::size_t first_failing, std::optional<std::string> message,
                               std::optional<std::size_t> failing) {
  std::lock_guard lock(mu_);
  // A `failing` count of zero means no call fails, so `failure_` is cleared at once.
  failure_ = failing == std::size_t{0} ? std::nullopt : std::move(message);
  calls_before_failure_ = first_failing;
  failures_left_ = failing;
}

void SimKeyInjector::on_injected(std::function<void(const Injected&)> observer) {
  std::lock_guard lock(mu_);
  observer_ = std::move(observer);
}

}  // namespace korva::platform::sim
