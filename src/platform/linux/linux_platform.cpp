#include "platform/linux/linux_platform.h"

#include "platform/linux/pulse_audio_host.h"
#include "platform/linux/pulse_audio_output.h"
#include "platform/linux/system_settings_linux.h"

namespace korva::platform::linux_impl {

Platform make_linux_platform() {
  Platform p;
  p.audio_host = std::make_shared<linux_host::PulseAudioHost>();
  p.audio_output = std::make_shared<linux_host::PulseAudioOutput>();
  p.microphone_consent = std::make_shared<NoMicrophoneConsentStore>();
  p.system_settings = std::make_shared<LinuxSystemSettings>();
  return p;
}

}  // namespace korva::platform::linux_impl
