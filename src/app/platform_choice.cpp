/*
 * Decides the platform for a run and builds it. platform_kind turns KORVA_PLATFORM into sim or
 * linux and probes the X server only when the variable is unset, keeping a notice when it falls
 * back. For a windowed Linux run, the GTK module is loaded with stop signals blocked. Its windows,
 * display, tray and dialogs then replace the Linux platform's, and its loop and page bridge are
 * kept. The remaining helpers look for a session bus on the tray's behalf and word the fallback
 * lines.
 */
#include "app/platform_choice.h"

#include <fmt/format.h>

#include "base/env.h"
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "base/process.h"
#include "platform/linux/gtk/gtk_desktop.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/x11_desktop.h"

namespace korva::app {

std::expected<PlatformKind, std::string> platform_kind(const std::optional<std::string>& value,
                                                       const std::function<bool()>& desktop_answers) {
  if (!value) return desktop_answers() ? PlatformKind::Linux : PlatformKind::Sim;
  if (*value == "sim") return PlatformKind::Sim;
  if (*value == "linux") return PlatformKind::Linux;
  // The match is exact: "Linux" or "gtk" give "unknown KORVA_PLATFORM value `gtk`: use `sim` or
  // `linux`".
  return std::unexpected(fmt::format("unknown {} value `{}`: use `sim` or `linux`", kPlatformVariable, *value));
}

platform::sim::SimPlatform make_sim_desktop() {
  platform::sim::SimPlatform sim = platform::sim::make_sim_platform();
  platform::HostInputConfig mono16{1, 16000, platform::HostSampleFormat::F32};
  sim.audio_host->add_device({"a", "A", mono16, true, false, platform::sim::SimSignal::sine(440, 0.5)});
  sim.audio_host->add_device({"b", "B", {2, 16000, platform::HostSampleFormat::F32}, false, false,
                              platform::sim::SimSignal::sine(440, 0.5)});
  sim.audio_host->add_device({"m", "M", mono16, false, true, platform::sim::SimSignal::silence()});
  // The default microphone is chosen by its id "a".
  sim.audio_host->set_default(std::string("a"));
  // A single monitor; the trailing 0 picks it from the list as the primary one.
  sim.display->set_monitors({{"Sim Monitor", 0, 0, 1920, 1080, 1.0}}, 0);
  return sim;
}

std::expected<platform::gtk::DesktopPorts, std::string> open_gtk_module() {
  namespace gtk = platform::gtk;
  // The module is looked for only beside the running executable, not on the loader's search path.
  std::filesystem::path file = std::filesystem::path(current_executable()).parent_path() / gtk::kDesktopModuleFile;
  // The web engine's libraries start threads as they load, before the stop
  // signals are watched: with SIGTERM and SIGINT open in them, a stop would
  // kill the process instead of ending the run. Their threads inherit the
  // block; the calling thread gets its own mask back.
  sigset_t stops, before;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &stops, &before);
  // Never closed: the windows live until the process ends.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  // Starts out holding a default DesktopPorts value, which the entry point fills in place through
  // &*out.
  std::expected<gtk::DesktopPorts, std::string> out;
  if (!handle) {
    // dlerror gives the loader's reason, such as a missing file or an unresolved symbol.
    out = std::unexpected(fmt::format("cannot open the window back-end {}: {}", file.string(), ::dlerror()));
  } else if (auto entry = reinterpret_cast<gtk::DesktopModuleEntry>(::dlsym(handle, gtk::kDesktopModuleEntry)); !entry) {
    out = std::unexpected(fmt::format("{} lacks {}", file.string(), gtk::kDesktopModuleEntry));
  } else {
    entry(&*out);
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  // The signal mask is restored on all three paths before returning.
  return out;
}

namespace {

bool program_on_path(std::string_view name) {
  auto path = env_get("PATH");
  if (!path) return false;
  std::size_t start = 0;
  // Using <= lets a trailing empty entry be visited; for "/usr/bin::/bin" the folders are
  // "/usr/bin", "" (skipped) and "/bin", and the loop ends when start passes the size.
  while (start <= path->size()) {
    std::size_t colon = path->find(':', start);
    if (colon == std::string::npos) colon = path->size();
    std::string folder = path->substr(start, colon - start);
    // X_OK asks whether the calling process may execute the file.
    if (!folder.empty() && ::access((std::filesystem::path(folder) / name).c_str(), X_OK) == 0) return true;
    start = colon + 1;
  }
  return false;
}

}  // namespace

std::optional<std::string> tray_without_session_bus() {
  // Any one of three signs is enough: a bus address, a bus socket in the runtime folder, or
  // dbus-launch on PATH.
  if (auto address = env_get("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty()) return std::nullopt;
  if (auto runtime = env_get("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    std::error_code ec;
    // The error_code form makes an unreadable or missing folder count as no socket instead of
    // throwing.
    if (std::filesystem::is_socket(std::filesystem::path(*runtime) / "bus", ec)) return std::nullopt;
  }
  if (program_on_path("dbus-launch")) return std::nullopt;
  return std::string(
      "No tray icon: the tray needs a D-Bus session bus and a tray host, and no session bus was found "
      "(DBUS_SESSION_BUS_ADDRESS is not set, there is no bus in XDG_RUNTIME_DIR and dbus-launch is not installed). "
      "The windows and the shortcuts work without it.");
}

std::string stand_in_notice(const std::string& x_server_error) {
  return fmt::format("korva: no X server was found ({}); the windows, the keys and the microphone are simulated. "
                     "Ctrl+C ends korva.\n",
                     x_server_error);
}

std::string no_sound_server_line() {
  return "korva: no sound server answered (PulseAudio, or PipeWire with its PulseAudio service), so there is no "
         "microphone: dictation records nothing until one runs. The windows, the keys and the clipboard are the "
         "desktop's.\n";
}

std::expected<ChosenPlatform, std::string> choose_platform(bool windowed) {
  std::string notice;
  // The notice is filled only when the variable is unset and the X check fails; an explicit "sim"
  // leaves it empty.
  auto kind = platform_kind(env_get(kPlatformVariable), [&notice] {
    auto x_server = platform::linux_impl::x11::check_x11_display();
    if (!x_server) notice = stand_in_notice(x_server.error());
    return x_server.has_value();
  });
  if (!kind) return std::unexpected(kind.error());
  if (*kind == PlatformKind::Sim) return ChosenPlatform{PlatformKind::Sim, std::move(notice), make_sim_desktop().platform()};
  // Without windows no module is loaded, there is no loop or page bridge, and
  // sound_server_answered keeps its default true.
  if (!windowed) return ChosenPlatform{PlatformKind::Linux, {}, platform::linux_impl::make_linux_platform(), {}, {}};
  auto ports = open_gtk_module();
  if (!ports) return std::unexpected(ports.error());
  // The module's light desktop part seeds the Linux platform; the four ports below then replace
  // the platform's own.
  ChosenPlatform chosen{PlatformKind::Linux, {}, platform::linux_impl::make_linux_platform(ports->desktop_light), {}, {}};
  chosen.sound_server_answered = platform::linux_impl::sound_server_answers();
  chosen.platform.windows = ports->windows;
  chosen.platform.display = ports->display;
  chosen.platform.tray = ports->tray;
  chosen.platform.dialogs = ports->dialogs;
  chosen.loop = ports->loop;
  chosen.pages = ports->pages;
  return chosen;
}

}  // namespace korva::app
