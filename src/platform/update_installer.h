// Hands a downloaded update whose signature has been checked to the system's
// installer. Nothing reaches this seam unverified: the updater checks the
// package against the compiled-in key before it writes the file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace korva::platform {

struct VerifiedUpdate {
  std::string version;          // the version the release manifest announced ("0.11.2")
  std::string target;           // the manifest entry it came from ("linux-x86_64")
  std::filesystem::path file;   // the verified package, written by the updater
  std::uint64_t size = 0;       // its length in bytes
};

class UpdateInstaller {
 public:
  virtual ~UpdateInstaller() = default;
  // Installs the package; the application is restarted afterwards by the page.
  virtual std::expected<void, std::string> install(const VerifiedUpdate& update) = 0;
};

}  // namespace korva::platform
