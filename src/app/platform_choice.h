// The platform a run works on, chosen once at start from KORVA_PLATFORM and
// passed down: "sim" (the scriptable stand-ins), "linux" (the desktop's
// back-ends where they exist, stand-ins for the rest), or unset: linux when an
// X server and the sound server answer, else sim.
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

struct ChosenPlatform {
  PlatformKind kind = PlatformKind::Linux;
  platform::Platform platform;
  // Linux: the GTK main loop the windowed run drives, and the windows' page
  // side (schemes, calls, events), which the run wires to the application.
  std::shared_ptr<shell::EventLoop> loop;
  std::shared_ptr<platform::gtk::PageBridge> pages;
};

// Opens the GTK back-ends' module beside the executable (libkorva-gtk.so):
// its main loop, windows with their page side, display, tray and dialogs.
std::expected<platform::gtk::DesktopPorts, std::string> open_gtk_module();

// Reads KORVA_PLATFORM and builds the platform. `windowed`: a run with
// windows, which on Linux opens the GTK module beside the executable.
std::expected<ChosenPlatform, std::string> choose_platform(bool windowed = true);

}  // namespace korva::app
