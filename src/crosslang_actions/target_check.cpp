/*
 * Runs the checks made before keys are injected and deals with modifiers still held from the
 * shortcut. check_target reads the foreground window and refuses an elevated one. It then asks the
 * focused-element probe, on its own thread and for a bounded time, whether a password field has
 * focus, and finally tests for a terminal. release_held_modifiers polls the physical modifier
 * state and, through a release function the caller supplies, sends key-ups only for those still
 * down after the wait.
 */
#include "crosslang_actions/target_check.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "base/channel.h"
#include "base/log.h"
#include "base/text.h"
#include "base/thread.h"
#include "crosslang_actions/key_input.h"
#include "crosslang_actions/target_window.h"
#include "crosslang_actions/texts.h"
#include "dictation/window_integrity.h"

namespace korva::crosslang_actions {

namespace {

// The terminals of the desktops the program runs on, followed by those of an
// X11 desktop (their executables' names as /proc tells them).
constexpr std::array<std::string_view, 41> kTerminalNames{
    "cmd",     "wsl",     "pwsh",    "warp",     "hyper",    "tabby",     "kitty",
    "mintty",  "conemu",  "iterm2",  "stable",   "conhost",  "wezterm",   "ghostty",
    "conemu64", "terminal", "alacritty", "powershell", "openconsole", "wezterm-gui", "windowsterminal",
    "xterm", "uxterm", "gnome-terminal", "gnome-terminal-server", "konsole", "xfce4-terminal", "mate-terminal",
    "lxterminal", "qterminal", "terminator", "tilix", "urxvt", "rxvt", "st", "foot", "sakura", "guake",
    "yakuake", "terminology", "kgx",
};

using ProbeAnswer = std::expected<bool, std::string>;

}  // namespace

bool is_terminal_executable(std::string_view exe_name) {
  // Normalised before matching: " WezTerm.EXE" is trimmed, lower-cased to "wezterm.exe", then cut
  // to "wezterm", which the table holds.
  std::string name = text::ascii_lower(text::trim(exe_name));
  if (name.empty()) return false;
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  return std::find(kTerminalNames.begin(), kTerminalNames.end(), name) != kTerminalNames.end();
}

std::expected<void, std::string> start_named_detached_thread(std::string name, std::function<void()> body) {
  try {
    // The thread is detached, so nothing waits for it; a std::system_error from starting it
    // becomes its code's message.
    spawn_thread(std::move(name), std::move(body)).detach();
    return {};
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.code().message()));
  }
}

std::expected<TargetCheck, std::string> check_target(const TargetCheckPorts& ports) {
  std::optional<TargetWindow> target = foreground_window(*ports.foreground);
  // A missing window is only logged; the elevation and probe checks still run, and the result then
  // falls back to not a terminal.
  if (!target) log::debug(kTextIoTarget, "korva text_io: no foreground window identified");

  // Checked before any probe thread starts, so an elevated window never gets a probe.
  if (dictation::focused_window_integrity(*ports.foreground)) return std::unexpected(std::string(kElevatedWindow));

  // The probe answers on a channel with room for its one answer, so a late
  // answer never blocks its thread; once the receiver is gone it is dropped.
  auto [tx, rx] = channel<ProbeAnswer>();
  auto started = ports.start_thread("korva-uia-probe", [probe = ports.probe, tx = std::move(tx)] {
    // The probe pointer is captured by copy, so the thread keeps it alive; without a probe the
    // answer is an error, later logged and taken as no password field.
    ProbeAnswer answer = std::unexpected(std::string("focused element: not supported here"));
    if (probe) {
      auto password = probe->focused_is_password();
      answer = password ? ProbeAnswer(*password) : std::unexpected(password.error().display());
    }
    (void)tx.send(std::move(answer));
  });
  // A probe thread that cannot start is skipped silently; the sender went
  // with the unstarted thread's data.
  if (started) {
    auto got = rx.recv_for(*ports.clock, ports.probe_wait);
    // Only a received answer holding true refuses. A received error is logged at debug level and
    // no answer in time at warn level, and in both cases the check goes on.
    if (got && *got && **got) return std::unexpected(std::string(kSecureField));
    if (got && !*got) {
      log::debug(kTextIoWindowsTarget, "korva text_io: UI Automation probe failed: {}", got->error());
    } else if (!got) {
      log::warn(kTextIoWindowsTarget, "korva text_io: UI Automation probe timed out");
    }
  }
  rx.close();

  if (!target) return TargetCheck{false};
  return TargetCheck{is_terminal_executable(target->exe_name)};
}

std::vector<std::uint32_t> held_modifier_keys(platform::KeySource& keys) {
  const platform::HeldModifierKeys held = keys.physical_modifiers();
  std::vector<std::uint32_t> out;
  // The pairs fix the output order, so the same held keys always give the same list, whatever
  // order they were pressed in.
  const std::pair<bool, std::uint32_t> order[] = {
      {held.shift_left, 0xA0}, {held.shift_right, 0xA1}, {held.ctrl_left, 0xA2}, {held.ctrl_right, 0xA3},
      {held.alt_left, 0xA4},   {held.alt_right, 0xA5},   {held.win_left, 0x5B},  {held.win_right, 0x5C},
  };
  for (const auto& [down, vk] : order)
    if (down) out.push_back(vk);
  return out;
}

std::expected<void, std::string> release_held_modifiers(const ModifierReleasePorts& ports) {
  Clock& clock = *ports.clock;
  const SteadyTime start = clock.now();
  // Loops while any modifier is down; the check uses >=, so it stops at the first poll at or past
  // the limit.
  while (!held_modifier_keys(*ports.keys).empty()) {
    if (clock.now() - start >= kHeldModifierWait) break;
    clock.sleep_for(kHeldModifierPoll);
  }
  // Read again after the wait, so keys let go during the last pause are not released; with none
  // held the call succeeds without sending anything.
  std::vector<std::uint32_t> held = held_modifier_keys(*ports.keys);
  if (held.empty()) return {};
  log::debug(kTextIoTarget, "korva text_io: releasing held modifiers {}", key_list_debug(held));
  return ports.release(held);
}

std::expected<void, std::string> release_keys_on_main_thread(const shell::App& app, std::vector<std::uint32_t> keys) {
  // The list is moved into the task, so it stays valid for as long as the main thread takes to run
  // it.
  return run_input_on_main_thread(
      app, [keys = std::move(keys)](platform::KeyInjector& injector) { return release_keys_reversed(injector, keys); });
}

}  // namespace korva::crosslang_actions
