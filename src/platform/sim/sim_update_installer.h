// A stand-in for the system's installer: it records each verified update it is
// given, and fails, or keeps the package as a system without an installer
// does, when a test says so.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/update_installer.h"

namespace korva::platform::sim {

class SimUpdateInstaller final : public UpdateInstaller {
 public:
  std::expected<InstallOutcome, std::string> install(const VerifiedUpdate& update) override;
  // Every later install fails with `failure`; nullopt makes them succeed again.
  void set_failure(std::optional<std::string> failure);
  // Every later install keeps the package (its outcome names the file) or,
  // with false, installs it.
  void set_keep(bool keep);
  std::vector<VerifiedUpdate> installed() const;

 private:
  mutable std::mutex mu_;
  std::vector<VerifiedUpdate> installed_;
  std::optional<std::string> failure_;
  bool keep_ = false;
};

}  // namespace korva::platform::sim
