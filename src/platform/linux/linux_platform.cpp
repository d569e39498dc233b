#include "platform/linux/linux_platform.h"

#include "platform/linux/pulse_audio_host.h"
#include "platform/linux/pulse_audio_output.h"
#include "platform/linux/system_settings_linux.h"
#include "platform/sim/sim_display.h"
#include "platform/sim/sim_key_source.h"
#include "platform/sim/sim_webview_windows.h"

namespace korva::platform::linux_impl {

Platform make_linux_platform() {
  Platform p;
  p.audio_host = std::make_shared<linux_host::PulseAudioHost>();
  p.audio_output = std::make_shared<linux_host::PulseAudioOutput>();
  p.microphone_consent = std::make_shared<NoMicrophoneConsentStore>();
  p.system_settings = std::make_shared<LinuxSystemSettings>();
  // No desktop input back-end yet: a source on which no key is ever pressed.
  p.key_source = std::make_shared<sim::SimKeySource>();
  // No window toolkit yet: windows are records and the display has no
  // monitor, so nothing is placed near the cursor.
  p.windows = std::make_shared<sim::SimWebViewWindows>();
  p.display = std::make_shared<sim::SimDisplay>();
  return p;
}

}  // namespace korva::platform::linux_impl
