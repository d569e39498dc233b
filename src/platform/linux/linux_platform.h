// The platform of a Linux desktop: the real back-ends that exist (PulseAudio
// capture and output, the locale and theme of the environment, the
// compiled-in window icon, xdg-open, the X11 keys, key state, shortcuts, key
// injection, clipboard, focused window and window list, the accessibility
// bus, window pictures and text recognition), stand-ins for the rest.
#pragma once

#include "platform/linux/system_settings_linux.h"
#include "platform/platform.h"

namespace korva::platform::linux_impl {

// Linux keeps no microphone consent of its own: every scope reads as unset,
// which the privacy check takes as allowed.
class NoMicrophoneConsentStore final : public MicrophoneConsentStore {
 public:
  std::optional<std::string> read_consent_value(ConsentScope) const override { return std::nullopt; }
};

// No native dialogs before the window layer exists: every dialog fails with a
// text saying so, instead of reading as if the person had cancelled.
class NoDialogs final : public Dialogs {
 public:
  std::expected<bool, std::string> message(const MessageDialog&) override { return unavailable(); }
  std::expected<std::vector<std::filesystem::path>, std::string> open(const FileDialog&) override { return unavailable(); }
  std::expected<std::optional<std::filesystem::path>, std::string> save(const FileDialog&) override {
    return unavailable();
  }

 private:
  static std::unexpected<std::string> unavailable() { return std::unexpected(std::string("no dialogs on this desktop yet")); }
};

// The languages text recognition tries, in order: the system's preferred
// ones, English when it names none.
std::vector<std::string> recognition_languages(SystemSettings& settings);

// Whether a sound server takes a connection now (within its bound).
bool sound_server_answers();

// Connects to nothing yet: the sound server is first asked when a stream or a
// device list is wanted, the X server when keys, the clipboard or the focused
// window are. `desktop_theme` reads the desktop's light or dark preference
// (a run with windows has it from the window back-end).
Platform make_linux_platform(LinuxSystemSettings::DesktopTheme desktop_theme = {});

}  // namespace korva::platform::linux_impl
