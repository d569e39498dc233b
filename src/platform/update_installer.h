// Hands a downloaded update whose signature has been checked to the system's
// installer. Nothing reaches this seam unverified: the updater checks the
// package against the compiled-in key before it writes the file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace korva::platform {

struct VerifiedUpdate {
  std::string version;          // the version the release manifest announced ("0.11.2")
  std::string target;           // the manifest entry it came from ("linux-x86_64")
  std::filesystem::path file;   // the verified package, written by the updater
  std::uint64_t size = 0;       // its length in bytes
};

// What the system did with a verified update.
struct InstallOutcome {
  // Set when the system cannot install the package itself and kept it here for
  // the person to install by hand. The running version stays, so a restart
  // would only start it again (and offer the same update): the page does not
  // restart then. Empty: installed, in effect after the restart.
  std::optional<std::filesystem::path> kept_at;
};

class UpdateInstaller {
 public:
  virtual ~UpdateInstaller() = default;
  // Installs the package (the page then restarts the application) or keeps it
  // where it is and says so.
  virtual std::expected<InstallOutcome, std::string> install(const VerifiedUpdate& update) = 0;
};

}  // namespace korva::platform
