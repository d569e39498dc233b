// The Linux stand-in for the system's installer. The program ships no Linux
// package format it could install itself into, so a verified update is kept
// where the updater wrote it and recorded in "installed.json" beside it (one
// object per update: version, target, file, size), and the log says where it
// is. The outcome names the file, so that the page tells the person where it
// is instead of restarting into the same version.
#pragma once

#include "platform/update_installer.h"

namespace korva::platform::linux_impl {

class KeptUpdateInstaller final : public UpdateInstaller {
 public:
  std::expected<InstallOutcome, std::string> install(const VerifiedUpdate& update) override;
};

}  // namespace korva::platform::linux_impl
