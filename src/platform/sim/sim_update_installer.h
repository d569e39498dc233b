// A stand-in for the system's installer: it records each verified update it is
// given and fails when a test says so.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/update_installer.h"

namespace korva::platform::sim {

class SimUpdateInstaller final : public UpdateInstaller {
 public:
  std::expected<void, std::string> install(const VerifiedUpdate& update) override;
  // Every later install fails with `failure`; nullopt makes them succeed again.
  void set_failure(std::optional<std::string> failure);
  std::vector<VerifiedUpdate> installed() const;

 private:
  mutable std::mutex mu_;
  std::vector<VerifiedUpdate> installed_;
  std::optional<std::string> failure_;
};

}  // namespace korva::platform::sim
