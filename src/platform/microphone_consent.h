// The system's microphone consent store, read only. The three places the
// engine looks at are the machine-wide switch, the user's switch and the user's
// switch for desktop (non-packaged) programs; each holds a short text value
// ("Allow", "Deny") or nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace korva::platform {

enum class ConsentScope {
  Machine,             // machine-wide microphone access
  User,                // the user's microphone access
  UserDesktopApps,     // the user's access for desktop programs
};

class MicrophoneConsentStore {
 public:
  virtual ~MicrophoneConsentStore() = default;
  // The stored value of one scope, or none when it is missing or unreadable.
  // Never fails; reads afresh on every call.
  virtual std::optional<std::string> read_consent_value(ConsentScope scope) const = 0;
};

}  // namespace korva::platform
