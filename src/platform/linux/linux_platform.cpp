#include "platform/linux/linux_platform.h"

#include "platform/linux/png_window_icon.h"
#include "platform/linux/pulse_audio_host.h"
#include "platform/linux/pulse_audio_output.h"
#include "platform/linux/pulse_connection.h"
#include "platform/linux/system_settings_linux.h"
#include "platform/linux/x11_desktop.h"
#include "platform/linux/xdg_autostart.h"
#include "platform/linux/xdg_opener.h"
#include "platform/sim/sim_accessibility.h"
#include "platform/sim/sim_display.h"
#include "platform/sim/sim_ocr.h"
#include "platform/sim/sim_tray.h"
#include "platform/sim/sim_webview_windows.h"
#include "platform/sim/sim_window_capture.h"

namespace korva::platform::linux_impl {

bool sound_server_answers() {
  linux_host::PulseConnection probe;
  return probe.open(std::nullopt, "pulse-probe").has_value();
}


Platform make_linux_platform() {
  Platform p;
  p.audio_host = std::make_shared<linux_host::PulseAudioHost>();
  p.audio_output = std::make_shared<linux_host::PulseAudioOutput>();
  p.microphone_consent = std::make_shared<NoMicrophoneConsentStore>();
  p.system_settings = std::make_shared<LinuxSystemSettings>();
  // Keys, key state, shortcuts, key injection, the clipboard and the focused
  // window come from the X server of DISPLAY, connected on first use.
  x11::X11Backends desktop = x11::make_x11_backends();
  p.key_source = desktop.key_source;
  p.key_state = desktop.key_state;
  p.global_shortcuts = desktop.global_shortcuts;
  // No window toolkit yet: windows are records and the display has no
  // monitor, so nothing is placed near the cursor.
  p.windows = std::make_shared<sim::SimWebViewWindows>();
  p.display = std::make_shared<sim::SimDisplay>();
  p.window_icon = std::make_shared<PngWindowIcon>();
  p.opener = std::make_shared<XdgOpener>();
  p.dialogs = std::make_shared<NoDialogs>();
  // No notification-area back-end yet: the tray is a record.
  p.tray = std::make_shared<sim::SimTray>();
  p.key_injector = desktop.key_injector;
  p.clipboard = desktop.clipboard;
  p.clipboard_owner = desktop.clipboard_owner;
  p.foreground = desktop.foreground;
  // No accessibility, capture or recognition back-end yet: stand-ins without
  // any window, never reached while no window is listed.
  p.accessibility = std::make_shared<sim::SimAccessibility>();
  p.capture = std::make_shared<sim::SimWindowCapture>();
  p.ocr = std::make_shared<sim::SimOcr>();
  p.launch_at_login = std::make_shared<XdgAutostart>();
  return p;
}

}  // namespace korva::platform::linux_impl
