/*
 * Builds the simulated platform and maps it onto the core's seams. The factory creates every
 * simulated service and passes the one clock to those that keep time. platform() copies the shared
 * pointers, so the core and the test reach the same objects.
 */
#include "platform/sim/sim_platform.h"

namespace korva::platform::sim {

Platform SimPlatform::platform() const {
  Platform p;
  p.audio_host = audio_host;
  p.audio_output = audio_output;
  p.microphone_consent = microphone_consent;
  p.system_settings = system_settings;
  p.key_source = key_source;
  p.key_state = key_state;
  p.global_shortcuts = global_shortcuts;
  p.windows = windows;
  p.display = display;
  p.window_icon = window_icon;
  p.opener = opener;
  p.dialogs = dialogs;
  p.tray = tray;
  p.key_injector = key_injector;
  p.clipboard = clipboard;
  // One clipboard object fills the clipboard, owner and formats seams.
  p.clipboard_owner = clipboard;
  p.clipboard_formats = clipboard;
  p.foreground = foreground;
  p.accessibility = accessibility;
  p.focused_element = text_field;
  p.caret = caret;
  p.capture = capture;
  p.ocr = ocr;
  p.launch_at_login = launch_at_login;
  p.update_installer = update_installer;
  return p;
}

SimPlatform make_sim_platform(std::shared_ptr<Clock> clock) {
  SimPlatform sim;
  sim.audio_host = std::make_shared<SimAudioHost>();
  sim.audio_output = std::make_shared<SimAudioOutput>();
  sim.microphone_consent = std::make_shared<SimMicrophoneConsentStore>();
  sim.system_settings = std::make_shared<SimSystemSettings>();
  sim.key_source = std::make_shared<SimKeySource>(clock);
  // Created right after the key source because it snapshots the source's press counts now; presses
  // the test scripts later count for the first query.
  sim.key_state = std::make_shared<SimKeyState>(sim.key_source);
  sim.global_shortcuts = std::make_shared<SimGlobalShortcuts>();
  sim.windows = std::make_shared<SimWebViewWindows>();
  sim.display = std::make_shared<SimDisplay>();
  sim.window_icon = std::make_shared<SimWindowIcon>();
  sim.opener = std::make_shared<SimOpener>();
  sim.dialogs = std::make_shared<SimDialogs>();
  sim.tray = std::make_shared<SimTray>();
  // The lambda holds the display's pointer and asks for the cursor at each call, so a cursor set
  // later is seen.
  sim.key_injector = std::make_shared<SimKeyInjector>(clock, [display = sim.display] { return display->cursor_position(); });
  sim.clipboard = std::make_shared<SimClipboard>(clock);
  sim.foreground = std::make_shared<SimForeground>();
  sim.accessibility = std::make_shared<SimAccessibility>(clock);
  sim.capture = std::make_shared<SimWindowCapture>();
  sim.ocr = std::make_shared<SimOcr>(clock);
  sim.launch_at_login = std::make_shared<SimLaunchAtLogin>();
  sim.update_installer = std::make_shared<SimUpdateInstaller>();
  // Created last among the input services, after the injector, key source and clipboard it is
  // wired to.
  sim.text_field = SimTextField::create(clock, sim.key_injector, sim.key_source, sim.clipboard);
  sim.caret = std::make_shared<SimCaret>();
  return sim;
}

}  // namespace korva::platform::sim
