// The microphone privacy check: the system's consent store read through the
// platform seam, and the hint that leads the user to the privacy settings.
#pragma once

#include <string_view>

#include "capture/backend.h"
#include "capture/recorder_error.h"
#include "platform/microphone_consent.h"

namespace korva::capture {

// What a refused microphone means on this desktop, where the sound server is
// the one that lets a program record or not.
inline constexpr std::string_view kPrivacyHint =
    "the sound server refused access to the microphone (check that korva may use the sound "
    "server, and that no privacy setting of the desktop blocks the microphone)";

// Denied when any of the three values is exactly "Deny"; Allowed when all three
// are exactly "Allow"; otherwise Undetermined. Reads all three every time.
ConsentState microphone_consent(const platform::MicrophoneConsentStore& store);

// Puts the hint in front of the error's detail (or makes it the detail).
RecorderError with_privacy_hint(RecorderError error);

}  // namespace korva::capture
