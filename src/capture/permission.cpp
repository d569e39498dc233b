/*
 * Folds the three consent scopes into one state, and puts the privacy hint in front of an error's
 * detail.
 */
#include "capture/permission.h"

#include <fmt/format.h>

namespace korva::capture {

ConsentState microphone_consent(const platform::MicrophoneConsentStore& store) {
  using platform::ConsentScope;
  const std::optional<std::string> values[] = {
      store.read_consent_value(ConsentScope::Machine),
      store.read_consent_value(ConsentScope::User),
      store.read_consent_value(ConsentScope::UserDesktopApps),
  };
  bool all_allow = true;
  for (const auto& v : values) {
    if (v && *v == "Deny") return ConsentState::Denied;
    // A missing value blocks Allowed without denying anything: "Allow", missing, "Allow" gives
    // Undetermined.
    if (!v || *v != "Allow") all_allow = false;
  }
  return all_allow ? ConsentState::Allowed : ConsentState::Undetermined;
}

RecorderError with_privacy_hint(RecorderError error) {
  if (error.detail()) {
    error.set_detail(fmt::format("{}: {}", kPrivacyHint, *error.detail()));
  } else {
    error.set_detail(std::string(kPrivacyHint));
  }
  return error;
}

}  // namespace korva::capture
