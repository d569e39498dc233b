#include "platform/linux/linux_platform.h"

#include "base/env.h"
#include "platform/linux/png_window_icon.h"
#include "platform/linux/pulse_connection.h"
#include "platform/linux/proc_foreground.h"
#include "platform/linux/pulse_audio_host.h"
#include "platform/linux/pulse_audio_output.h"
#include "platform/linux/system_settings_linux.h"
#include "platform/linux/xdg_autostart.h"
#include "platform/linux/xdg_opener.h"
#include "platform/sim/sim_accessibility.h"
#include "platform/sim/sim_clipboard.h"
#include "platform/sim/sim_display.h"
#include "platform/sim/sim_global_shortcuts.h"
#include "platform/sim/sim_key_injector.h"
#include "platform/sim/sim_key_source.h"
#include "platform/sim/sim_ocr.h"
#include "platform/sim/sim_tray.h"
#include "platform/sim/sim_webview_windows.h"
#include "platform/sim/sim_window_capture.h"

namespace korva::platform::linux_impl {

bool sound_server_answers() {
  linux_host::PulseConnection probe;
  return probe.open(std::nullopt, "pulse-probe").has_value();
}

bool display_named() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    if (auto v = env_get(name); v && !v->empty()) return true;
  }
  return false;
}

Platform make_linux_platform() {
  Platform p;
  p.audio_host = std::make_shared<linux_host::PulseAudioHost>();
  p.audio_output = std::make_shared<linux_host::PulseAudioOutput>();
  p.microphone_consent = std::make_shared<NoMicrophoneConsentStore>();
  p.system_settings = std::make_shared<LinuxSystemSettings>();
  // No desktop input back-end yet: a source on which no key is ever pressed.
  p.key_source = std::make_shared<sim::SimKeySource>();
  // No global-shortcut back-end yet: a desktop on which no combination fires.
  p.global_shortcuts = std::make_shared<sim::SimGlobalShortcuts>();
  // No window toolkit yet: windows are records and the display has no
  // monitor, so nothing is placed near the cursor.
  p.windows = std::make_shared<sim::SimWebViewWindows>();
  p.display = std::make_shared<sim::SimDisplay>();
  p.window_icon = std::make_shared<PngWindowIcon>();
  p.opener = std::make_shared<XdgOpener>();
  p.dialogs = std::make_shared<NoDialogs>();
  // No notification-area back-end yet: the tray is a record.
  p.tray = std::make_shared<sim::SimTray>();
  // No display-server input or clipboard back-end yet: keys and text go
  // nowhere, and the clipboard is the program's own.
  p.key_injector = std::make_shared<sim::SimKeyInjector>();
  auto clipboard = std::make_shared<sim::SimClipboard>();
  p.clipboard = clipboard;
  p.clipboard_owner = clipboard;
  // Processes are read from /proc; the foreground window needs the display
  // server's back-end, so there is none yet.
  p.foreground = std::make_shared<ProcForeground>();
  // No accessibility, capture or recognition back-end yet: stand-ins without
  // any window, never reached while no window is listed.
  p.accessibility = std::make_shared<sim::SimAccessibility>();
  p.capture = std::make_shared<sim::SimWindowCapture>();
  p.ocr = std::make_shared<sim::SimOcr>();
  p.launch_at_login = std::make_shared<XdgAutostart>();
  return p;
}

}  // namespace korva::platform::linux_impl
