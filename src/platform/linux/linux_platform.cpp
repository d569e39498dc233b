#include "platform/linux/linux_platform.h"

#include "platform/named_format_clipboard.h"

#include "platform/linux/kept_update_installer.h"
#include "platform/linux/png_window_icon.h"
#include "platform/linux/pulse_audio_host.h"
#include "platform/linux/pulse_audio_output.h"
#include "platform/linux/pulse_connection.h"
#include "platform/linux/system_settings_linux.h"
#include "platform/linux/x11_desktop.h"
#include "platform/linux/xdg_autostart.h"
#include "platform/linux/xdg_opener.h"
#include "platform/linux/atspi_accessibility.h"
#include "platform/linux/tesseract_ocr.h"
#include "platform/sim/sim_display.h"
#include "platform/sim/sim_tray.h"
#include "platform/sim/sim_webview_windows.h"

namespace korva::platform::linux_impl {

std::vector<std::string> recognition_languages(SystemSettings& settings) {
  auto languages = settings.preferred_languages();
  if (languages && !languages->empty()) return *languages;
  // The plain C locale names no language; its texts are English.
  return {"en"};
}

bool sound_server_answers() {
  linux_host::PulseConnection probe;
  return probe.open(std::nullopt, "pulse-probe").has_value();
}

Platform make_linux_platform(LinuxSystemSettings::DesktopTheme desktop_theme) {
  Platform p;
  p.audio_host = std::make_shared<linux_host::PulseAudioHost>();
  p.audio_output = std::make_shared<linux_host::PulseAudioOutput>();
  p.microphone_consent = std::make_shared<NoMicrophoneConsentStore>();
  p.system_settings = std::make_shared<LinuxSystemSettings>(std::move(desktop_theme));
  // Keys, key state, shortcuts, key injection, the clipboard and the focused
  // window come from the X server of DISPLAY, connected on first use.
  x11::X11Backends desktop = x11::make_x11_backends();
  p.key_source = desktop.key_source;
  p.key_state = desktop.key_state;
  p.global_shortcuts = desktop.global_shortcuts;
  // Records for processes without windows (headless runs, the harness); a
  // run with windows replaces the windows, display and tray with the GTK
  // module's back-ends.
  p.windows = std::make_shared<sim::SimWebViewWindows>();
  p.display = std::make_shared<sim::SimDisplay>();
  p.window_icon = std::make_shared<PngWindowIcon>();
  p.opener = std::make_shared<XdgOpener>();
  p.dialogs = std::make_shared<NoDialogs>();
  p.tray = std::make_shared<sim::SimTray>();
  p.key_injector = desktop.key_injector;
  p.clipboard = desktop.clipboard;
  p.clipboard_owner = desktop.clipboard_owner;
  // The selection knows formats by name only; blocks past 64 MiB are never
  // copied by the actions, so they are not read at all.
  p.clipboard_formats = std::make_shared<NamedFormatClipboard>(desktop.clipboard_owner, desktop.clipboard,
                                                               std::size_t{64} * 1024 * 1024);
  p.foreground = desktop.foreground;
  // The focused element of the foreground application, from the
  // accessibility bus: whether it is a password field, and its text caret.
  auto focus = std::make_shared<AtspiFocus>(desktop.foreground, desktop.window_owner);
  p.focused_element = focus;
  p.caret = focus;
  // Other applications' trees come from the accessibility bus, their
  // pictures from the X server, the text in them from the recogniser.
  p.accessibility = std::make_shared<AtspiAccessibility>(desktop.window_owner);
  p.capture = desktop.capture;
  p.ocr = std::make_shared<TesseractOcr>([settings = p.system_settings] { return recognition_languages(*settings); });
  p.launch_at_login = std::make_shared<XdgAutostart>();
  p.update_installer = std::make_shared<KeptUpdateInstaller>();
  return p;
}

}  // namespace korva::platform::linux_impl
