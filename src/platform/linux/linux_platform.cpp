#include "platform/linux/linux_platform.h"

#include "platform/linux/png_window_icon.h"
#include "platform/linux/pulse_audio_host.h"
#include "platform/linux/system_settings_linux.h"
#include "platform/linux/xdg_opener.h"
#include "platform/sim/sim_audio_output.h"
#include "platform/sim/sim_dialogs.h"

namespace korva::platform::linux_impl {

Platform make_linux_platform() {
  Platform p;
  p.audio_host = std::make_shared<linux_host::PulseAudioHost>();
  // No playback back-end yet: sounds are recorded, not heard.
  p.audio_output = std::make_shared<sim::SimAudioOutput>();
  p.microphone_consent = std::make_shared<NoMicrophoneConsentStore>();
  p.system_settings = std::make_shared<LinuxSystemSettings>();
  p.window_icon = std::make_shared<PngWindowIcon>();
  p.opener = std::make_shared<XdgOpener>();
  // No native dialogs before the window layer exists: every dialog fails with
  // a text saying so instead of pretending the person cancelled.
  p.dialogs = std::make_shared<sim::SimDialogs>();
  return p;
}

}  // namespace korva::platform::linux_impl
