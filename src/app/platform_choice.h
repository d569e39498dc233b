// The platform a run works on, chosen once at start from KORVA_PLATFORM and
// passed down: "sim" (the scriptable stand-ins), "linux" (the desktop's
// back-ends where they exist, stand-ins for the rest), or unset: linux when an
// X server answers, else sim. The sound server does not take part: without it
// the desktop's windows, keys and clipboard still work, only the microphone is
// missing, and a person who sees no window at all thinks korva did not start.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "platform/linux/gtk/gtk_desktop.h"
#include "platform/platform.h"
#include "shell/event_loop.h"
#include "platform/sim/sim_platform.h"

namespace korva::app {

inline constexpr const char* kPlatformVariable = "KORVA_PLATFORM";

enum class PlatformKind { Sim, Linux };

// The kind for the variable's value; an unknown value is the error text that
// names it. `desktop_answers` is asked only when the value is unset.
std::expected<PlatformKind, std::string> platform_kind(const std::optional<std::string>& value,
                                                       const std::function<bool()>& desktop_answers);

// A desktop made of stand-ins with something to work on: microphones "A" (the
// default) and "B", a monitor "M" of the output that is no microphone, and one
// 1920 x 1080 monitor at (0, 0), scale 1, the primary one, with no cursor position.
platform::sim::SimPlatform make_sim_desktop();

// The line a start with windows prints when KORVA_PLATFORM is unset and no X
// server answered, so that it runs on the stand-ins: `x_server_error` says why.
std::string stand_in_notice(const std::string& x_server_error);

// The line a run with windows on the desktop prints when no sound server
// answered at its start: there is no microphone, the rest is the desktop's.
std::string no_sound_server_line();

// The tray icon is offered to the desktop's tray host over the D-Bus session
// bus. The plain-words line a Linux run with windows logs when no session bus
// can be found (no address, no bus in the runtime folder, no dbus-launch to
// start one), so that no icon appears; nothing when one can be.
std::optional<std::string> tray_without_session_bus();

struct ChosenPlatform {
  PlatformKind kind = PlatformKind::Linux;
  // Set when an unset choice fell back to the stand-ins (stand_in_notice).
  std::string fallback_notice;
  platform::Platform platform;
  // Linux: the GTK main loop the windowed run drives, and the windows' page
  // side (schemes, calls, events), which the run wires to the application.
  std::shared_ptr<shell::EventLoop> loop;
  std::shared_ptr<platform::gtk::PageBridge> pages;
  // Linux with windows: whether a sound server answered at the start. Without
  // one nothing can be recorded until one runs (the audio host connects anew
  // for every stream).
  bool sound_server_answered = true;
};

// Opens the GTK back-ends' module beside the executable (libkorva-gtk.so):
// its main loop, windows with their page side, display, tray and dialogs.
std::expected<platform::gtk::DesktopPorts, std::string> open_gtk_module();

// Reads KORVA_PLATFORM and builds the platform. `windowed`: a run with
// windows, which on Linux opens the GTK module beside the executable.
std::expected<ChosenPlatform, std::string> choose_platform(bool windowed = true);

}  // namespace korva::app
