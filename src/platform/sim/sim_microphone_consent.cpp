/*
 * Hands back whatever value a test set for each scope, empty if none, and counts every read under
 * the mutex so a test can check how often the store was consulted.
 */
#include "platform/sim/sim_microphone_consent.h"

namespace korva::platform::sim {

std::optional<std::string> SimMicrophoneConsentStore::read_consent_value(ConsentScope scope) const {
  std::lock_guard lock(mu_);
  ++reads_;
  return values_[static_cast<int>(scope)];
}

void SimMicrophoneConsentStore::set(ConsentScope scope, std::optional<std::string> value) {
  std::lock_guard lock(mu_);
  values_[static_cast<int>(scope)] = std::move(value);
}

int SimMicrophoneConsentStore::reads() const {
  std::lock_guard lock(mu_);
  return reads_;
}

}  // namespace korva::platform::sim
