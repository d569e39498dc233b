/*
 * Keeps the test's registrations and scripted refusals under one mutex and logs each register and
 * unregister call as text. `register_shortcut` checks scripted refusals before duplicates. `fire`
 * copies the matching handler out under the lock and calls it with the lock released, so a handler
 * may register or unregister without deadlocking. Handlers taken out by `unregister` and
 * `unregister_all` are destroyed only after the lock is released, because their locals are
 * declared before the lock guard.
 */
#include "platform/sim/sim_global_shortcuts.h"

#include <algorithm>

#include <fmt/format.h>

namespace korva::platform::sim {

bool SimGlobalShortcuts::is_registered(const GlobalShortcut& shortcut) const {
  std::lock_guard lock(mu_);
  return std::any_of(registrations_.begin(), registrations_.end(),
                     [&](const Registration& r) { return r.shortcut == shortcut; });
}

std::expected<void, GlobalShortcutError> SimGlobalShortcuts::register_shortcut(const GlobalShortcut& shortcut,
                                                                               ShortcutHandler handler) {
  std::lock_guard lock(mu_);
  std::string text = global_shortcut_text(shortcut);
  // Every refusal, scripted or for a duplicate, logs the call with " refused" and returns the
  // message as the error.
  auto refused = [&](std::string error) -> std::expected<void, GlobalShortcutError> {
    calls_.push_back(fmt::format("register {} refused", text));
    return std::unexpected(GlobalShortcutError{std::move(error)});
  };
  // A scripted refusal wins over the duplicate check, so a refused shortcut reports the scripted
  // text even when it is already registered.
  for (const Refusal& r : refusals_)
    if (r.shortcut == shortcut) return refused(r.error);
  for (const Registration& r : registrations_)
    if (r.shortcut == shortcut) return refused(fmt::format("{} is already registered", text));
  // Appended at the end, which keeps `registered()` in registration order.
  registrations_.push_back({shortcut, std::move(handler)});
  calls_.push_back("register " + text);
  return {};
}

std::expected<void, GlobalShortcutError> SimGlobalShortcuts::unregister(const GlobalShortcut& shortcut) {
  // The handler goes outside the lock: it may hold what unregisters.
  ShortcutHandler dropped;
  std::lock_guard lock(mu_);
  std::string text = global_shortcut_text(shortcut);
  auto it = std::find_if(registrations_.begin(), registrations_.end(),
                         [&](const Registration& r) { return r.shortcut == shortcut; });
  if (it == registrations_.end()) {
    calls_.push_back(fmt::format("unregister {} refused", text));
    return std::unexpected(GlobalShortcutError{fmt::format("{} is not registered", text)});
  }
  dropped = std::move(it->handler);
  registrations_.erase(it);
  calls_.push_back("unregister " + text);
  return {};
}

void SimGlobalShortcuts::unregister_all() {
  // Declared before the lock so the handlers die after it is released; unlike `unregister`,
  // nothing is logged in `calls()` here.
  std::vector<Registration> dropped;
  std::lock_guard lock(mu_);
  dropped.swap(registrations_);
}

void SimGlobalShortcuts::refuse(const GlobalShortcut& shortcut, std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  // Any earlier refusal for the same shortcut is dropped first, so at most one refusal exists per
  // shortcut and the newest error is the one reported.
  std::erase_if(refusals_, [&](const Refusal& r) { return r.shortcut == shortcut; });
  if (error) refusals_.push_back({shortcut, std::move(*error)});
}

bool SimGlobalShortcuts::fire(const GlobalShortcut& shortcut, ShortcutState state, std::optional<SteadyTime> at) {
  ShortcutHandler handler;
  {
    std::lock_guard lock(mu_);
    for (const Registration& r : registrations_)
      if (r.shortcut == shortcut) handler = r.handler;
  }
  if (!handler) return false;
  handler(shortcut, state, at);
  return true;
}

std::vector<GlobalShortcut> SimGlobalShortcuts::registered() const {
  std::lock_guard lock(mu_);
  std::vector<GlobalShortcut> out;
  for (const Registration& r : registrations_) out.push_back(r.shortcut);
  return out;
}

std::vector<std::string> SimGlobalShortcuts::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

void SimGlobalShortcuts::clear_calls() {
  std::lock_guard lock(mu_);
  calls_.clear();
}

}  // namespace korva::platform::sim
