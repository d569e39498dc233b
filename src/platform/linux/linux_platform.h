// The platform of a Linux desktop: the real back-ends that exist (PulseAudio
// capture and output, the locale and theme of the environment), stand-ins for
// the rest.
#pragma once

#include "platform/platform.h"

namespace korva::platform::linux_impl {

// Linux keeps no microphone consent of its own: every scope reads as unset,
// which the privacy check takes as allowed.
class NoMicrophoneConsentStore final : public MicrophoneConsentStore {
 public:
  std::optional<std::string> read_consent_value(ConsentScope) const override { return std::nullopt; }
};

// Connects to nothing yet: the sound server is first asked when a stream or a
// device list is wanted.
Platform make_linux_platform();

}  // namespace korva::platform::linux_impl
