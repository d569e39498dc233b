// The platform made of scriptable stand-ins. The same objects are held twice:
// typed, so a test or the harness can script them, and as the seams the core
// is given.
#pragma once

#include <memory>

#include "platform/platform.h"
#include "platform/sim/sim_accessibility.h"
#include "platform/sim/sim_audio_host.h"
#include "platform/sim/sim_audio_output.h"
#include "platform/sim/sim_caret.h"
#include "platform/sim/sim_clipboard.h"
#include "platform/sim/sim_display.h"
#include "platform/sim/sim_foreground.h"
#include "platform/sim/sim_key_injector.h"
#include "platform/sim/sim_global_shortcuts.h"
#include "platform/sim/sim_key_source.h"
#include "platform/sim/sim_key_state.h"
#include "platform/sim/sim_launch_at_login.h"
#include "platform/sim/sim_dialogs.h"
#include "platform/sim/sim_microphone_consent.h"
#include "platform/sim/sim_ocr.h"
#include "platform/sim/sim_tray.h"
#include "platform/sim/sim_update_installer.h"
#include "platform/sim/sim_webview_windows.h"
#include "platform/sim/sim_window_capture.h"
#include "platform/sim/sim_opener.h"
#include "platform/sim/sim_text_field.h"
#include "platform/sim/sim_window_icon.h"
#include "platform/sim/system_settings_sim.h"

namespace korva::platform::sim {

struct SimPlatform {
  std::shared_ptr<SimAudioHost> audio_host;
  std::shared_ptr<SimAudioOutput> audio_output;
  std::shared_ptr<SimMicrophoneConsentStore> microphone_consent;
  std::shared_ptr<SimSystemSettings> system_settings;
  std::shared_ptr<SimKeySource> key_source;
  std::shared_ptr<SimKeyState> key_state;  // over key_source
  std::shared_ptr<SimGlobalShortcuts> global_shortcuts;
  std::shared_ptr<SimWebViewWindows> windows;
  std::shared_ptr<SimDisplay> display;
  std::shared_ptr<SimWindowIcon> window_icon;
  std::shared_ptr<SimOpener> opener;
  std::shared_ptr<SimDialogs> dialogs;
  std::shared_ptr<SimTray> tray;
  std::shared_ptr<SimKeyInjector> key_injector;
  std::shared_ptr<SimClipboard> clipboard;  // also the clipboard owner service
  std::shared_ptr<SimForeground> foreground;
  std::shared_ptr<SimAccessibility> accessibility;
  std::shared_ptr<SimWindowCapture> capture;
  std::shared_ptr<SimOcr> ocr;
  std::shared_ptr<SimLaunchAtLogin> launch_at_login;
  std::shared_ptr<SimUpdateInstaller> update_installer;  // records the verified updates
  // The focused application's text field; also the focused-element probe.
  std::shared_ptr<SimTextField> text_field;
  std::shared_ptr<SimCaret> caret;  // none at the start

  // The seams the core is given: these same stand-ins.
  Platform platform() const;
};

// Fresh stand-ins: a sound system without devices, an output without devices,
// an empty consent store (access allowed), a system that tells nothing, a
// desktop where no key is down and no shortcut is registered (the key state
// reads that key source), no windows, a
// display without monitors or cursor, a small window icon, an opener that
// records, dialogs without scripted answers, no tray icon yet, a key injector
// that reads the display's cursor, an empty clipboard, no foreground window
// and no other windows (load a screen scene for those: sim_screen_scene.h), a
// recogniser with an English engine that finds nothing, no start at login,
// no focused text field (the key injector's events reach one once it is set);
// everything that keeps time on `clock`.
SimPlatform make_sim_platform(std::shared_ptr<Clock> clock = real_clock());

}  // namespace korva::platform::sim
