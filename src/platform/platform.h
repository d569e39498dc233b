// The platform object: every operating-system seam the core talks to, chosen
// once at start and passed down. Each member is an interface of this folder; the
// simulated stand-ins fill it for tests and the harness, the Linux back-ends
// where a real one exists. A facility is added here as one more member, never
// reached through a global.
#pragma once

#include <memory>

#include "platform/accessibility.h"
#include "platform/audio_host.h"
#include "platform/audio_output.h"
#include "platform/caret.h"
#include "platform/clipboard.h"
#include "platform/display.h"
#include "platform/foreground.h"
#include "platform/global_shortcuts.h"
#include "platform/key_injection.h"
#include "platform/key_source.h"
#include "platform/key_state.h"
#include "platform/launch_at_login.h"
#include "platform/dialogs.h"
#include "platform/microphone_consent.h"
#include "platform/ocr.h"
#include "platform/opener.h"
#include "platform/system_settings.h"
#include "platform/tray.h"
#include "platform/update_installer.h"
#include "platform/webview_windows.h"
#include "platform/window_capture.h"
#include "platform/window_icon.h"

namespace korva::platform {

struct Platform {
  std::shared_ptr<AudioHost> audio_host;                   // microphones
  std::shared_ptr<AudioOutput> audio_output;               // playback devices and the output mute
  std::shared_ptr<MicrophoneConsentStore> microphone_consent;
  std::shared_ptr<SystemSettings> system_settings;         // languages and theme
  std::shared_ptr<KeySource> key_source;                   // the desktop's keys and mouse buttons
  std::shared_ptr<KeyState> key_state;                     // keys and buttons down now, pressed since
  std::shared_ptr<GlobalShortcutService> global_shortcuts;  // key combinations registered with the desktop
  std::shared_ptr<WebViewWindows> windows;                 // the web-view windows, by label
  std::shared_ptr<Display> display;                        // monitors, cursor, text size
  std::shared_ptr<WindowIconSource> window_icon;           // the default window icon
  std::shared_ptr<Opener> opener;                          // links and folders to the desktop
  std::shared_ptr<Dialogs> dialogs;                        // messages and file choosers
  std::shared_ptr<Tray> tray;                              // the notification-area icon and its menu
  std::shared_ptr<KeyInjector> key_injector;               // keystrokes and text into the focused window
  std::shared_ptr<Clipboard> clipboard;                    // the clipboard's text and pictures
  std::shared_ptr<ClipboardOwnerService> clipboard_owner;  // clipboard entries rendered when read
  std::shared_ptr<FormatClipboard> clipboard_formats;      // the clipboard's formats byte for byte
  std::shared_ptr<Foreground> foreground;                  // the foreground window, its process, the window list
  std::shared_ptr<Accessibility> accessibility;            // other applications' accessibility trees
  // Whether the focused element is a password field; null where no back-end
  // can tell.
  std::shared_ptr<FocusedElementProbe> focused_element;
  // The text caret of the focused window; null where no back-end can tell
  // (popups then go to the mouse cursor).
  std::shared_ptr<Caret> caret;
  std::shared_ptr<WindowCapture> capture;                  // other applications' windows as pictures
  std::shared_ptr<Ocr> ocr;                                // text recognition in pictures
  std::shared_ptr<LaunchAtLogin> launch_at_login;          // the start at login
  std::shared_ptr<UpdateInstaller> update_installer;       // verified updates to the system
};

}  // namespace korva::platform
