// The updater's failures: one kind per way an update can go wrong, each with
// the text the page logs.
#pragma once

#include <string>

namespace korva::updater {

class UpdateError {
 public:
  enum class Kind {
    InsecureUrl,  // an address that is not https
    Network,      // connecting, TLS, reading the answer
    Status,       // the server answered with a status other than 2xx
    Manifest,     // the release manifest is not what the updater reads
    NoPlatform,   // the manifest has no entry for this build's platform
    Signature,    // the package's signature is malformed or does not verify
    NotNewer,     // the announced version is not above the running one
    UnknownUpdate,  // a resource id the updater never handed out
    Install,      // writing or installing the verified package
  };

  UpdateError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind() const { return kind_; }
  const std::string& display() const { return message_; }

 private:
  Kind kind_;
  std::string message_;
};

}  // namespace korva::updater
