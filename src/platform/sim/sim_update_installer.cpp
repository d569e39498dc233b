/*
 * Records each update passed to install and answers with a scripted failure, an outcome naming the
 * kept file, or a plain outcome, as set_failure and set_keep choose; every method takes mu_.
 */
#include "platform/sim/sim_update_installer.h"

namespace korva::platform::sim {

std::expected<InstallOutcome, std::string> SimUpdateInstaller::install(const VerifiedUpdate& update) {
  std::lock_guard lock(mu_);
  // A scripted failure returns before the push, so installed() lists only updates that were
  // accepted.
  if (failure_) return std::unexpected(*failure_);
  installed_.push_back(update);
  if (keep_) return InstallOutcome{update.file};
  return InstallOutcome{};
}

void SimUpdateInstaller::set_keep(bool keep) {
  std::lock_guard lock(mu_);
  keep_ = keep;
}

void SimUpdateInstaller::set_failure(std::optional<std::string> failure) {
  std::lock_guard lock(mu_);
  failure_ = std::move(failure);
}

std::vector<VerifiedUpdate> SimUpdateInstaller::installed() const {
  std::lock_guard lock(mu_);
  return installed_;
}

}  // namespace korva::platform::sim
