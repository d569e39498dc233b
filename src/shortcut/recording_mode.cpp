/*
 * Carries out recording mode for the program's own back-end. A start checks the back-end, suspends
 * every binding, builds a plain keyboard listener and waits until it is ready, then puts it into
 * PeltoKeysState under recording_mu and spawns a forwarder thread. The forwarder polls that
 * listener every 10 ms and emits each event to the main window as a payload. It stops when its
 * running flag drops, the application or state is gone, or the window is hidden. Both the
 * hidden-window path and a stop go through end_recording_state and then resume the bindings.
 */
#include "shortcut/recording_mode.h"

#include <array>
#include <chrono>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/thread.h"
#include "settings/app_state.h"
#include "shortcut/bindings.h"
#include "shortcut/seams.h"

namespace korva::shortcut {

namespace {

// How long the forwarder waits when nothing is queued.
constexpr std::chrono::milliseconds kForwarderPoll{10};

// One modifier's name with its left and right flags: the hotkey text tests the two sides
// separately, the payload tests them together.
struct ModifierPair {
  std::string_view name;
  Modifiers left;
  Modifiers right;
};
// This order (ctrl, alt, shift, super) is the order of names in both the hotkey text and the
// payload's "modifiers" array.
constexpr std::array<ModifierPair, 4> kPairs{{
    {"ctrl", Modifiers::CTRL_LEFT, Modifiers::CTRL_RIGHT},
    {"alt", Modifiers::OPT_LEFT, Modifiers::OPT_RIGHT},
    {"shift", Modifiers::SHIFT_LEFT, Modifiers::SHIFT_RIGHT},
    {"super", Modifiers::CMD_LEFT, Modifiers::CMD_RIGHT},
}};

bool pelto_keys_active(const shell::App& app) {
  return settings::get_settings(app).keyboard_implementation == settings::KeyboardImplementation::PeltoKeys;
}

// Whether the main window exists and is hidden. Runs without windows (and a
// run whose window layer cannot say) have nothing to follow.
bool main_window_hidden(const shell::App& app) {
  auto seams = app.try_state<ShortcutSeams>();
  if (!seams || !seams->windows) return false;
  // An empty answer from the window layer counts as not hidden, so only a definite "not visible"
  // ends the mode.
  auto visible = seams->windows->is_visible(kMainWindowLabel);
  return visible && !*visible;
}

// Releases the listener and forgets the binding id; the flags go false first
// so the forwarder stops polling.
void end_recording_state(PeltoKeysState& state) {
  state.recording_active.store(false);
  state.forwarder_running->store(false);
  std::optional<KeyboardListener> listener;
  {
    // The listener is moved out under the same lock the forwarder takes for try_recv, so the
    // forwarder sees either the old listener or none.
    std::lock_guard lock(state.recording_mu);
    listener = std::move(state.recording_listener);
    state.recording_listener.reset();
    state.recording_binding_id.reset();
  }
  // Dropped outside the lock: stopping the listener waits for its thread.
}

// Each pass locks the weak handle anew and fetches the state again, so the thread does not hold
// the application between polls and stops once either is gone.
void forward_recorded_keys(shell::WeakApp weak, std::shared_ptr<std::atomic<bool>> running) {
  for (;;) {
    shell::App app = weak.lock();
    if (!app || !running->load()) break;
    auto state = app.try_state<PeltoKeysState>();
    if (!state) break;

    if (main_window_hidden(app)) {
      // Only the forwarder that still owns the mode ends it.
      if (state->recording_active.exchange(false)) {
        end_recording_state(*state);
        log::debug(kPeltoKeysTarget, "Main window hidden; stopped pelto-keys recording mode");
        // Bindings are resumed only by the forwarder that won the exchange; a later stop then
        // finds the flags already false.
        resume_all_bindings(app);
      }
      // The loop ends whether or not this forwarder ended the mode itself.
      break;
    }

    std::optional<KeyEvent> event;
    {
      // The lock covers only try_recv, not the sleep or the emit, so start and stop can swap or
      // drop the listener in between.
      std::lock_guard lock(state->recording_mu);
      if (state->recording_listener) event = state->recording_listener->try_recv();
    }
    if (!event) {
      state->clock().sleep_for(kForwarderPoll);
      continue;
    }
    // A failed emit is only logged; the loop goes on with the next event.
    if (auto emitted = app.emit_to(kMainWindowLabel, kRecordedKeyEvent, recorded_key_payload(*event)); !emitted)
      log::error(kPeltoKeysTarget, "Failed to emit key event: {}", emitted.error().display());
  }
  log::debug(kPeltoKeysTarget, "Recording loop ended");
}

}  // namespace

std::optional<std::string> recorded_hotkey_string(Modifiers modifiers, std::optional<Key> key) {
  // Only a fully empty state gives none; with just Fn held the loop adds nothing and an empty
  // string comes back.
  if (modifiers.empty() && !key) return std::nullopt;
  std::string out;
  for (const ModifierPair& pair : kPairs) {
    bool left = modifiers.contains(pair.left);
    bool right = modifiers.contains(pair.right);
    if (!left && !right) continue;
    if (!out.empty()) out += '+';
    out += pair.name;
    // Exactly one side held: ctrl left alone with both shifts and a key gives "ctrl_left+shift+"
    // followed by the key's text.
    if (left != right) out += left ? "_left" : "_right";
  }
  if (key) {
    if (!out.empty()) out += '+';
    out += key_text(*key);
  }
  return out;
}

shell::Payload recorded_key_payload(const KeyEvent& event) {
  shell::Payload modifiers = shell::Payload::array();
  for (const ModifierPair& pair : kPairs)
    if (event.modifiers.contains(pair.left | pair.right)) modifiers.push_back(pair.name);
  if (event.modifiers.contains(Modifiers::FN)) modifiers.push_back("fn");
  shell::Payload out = shell::Payload::object();
  out["modifiers"] = std::move(modifiers);
  out["key"] = event.key ? shell::Payload(std::string(key_text(*event.key))) : shell::Payload(nullptr);
  out["is_key_down"] = event.is_key_down;
  auto text = recorded_hotkey_string(event.modifiers, event.key);
  out["hotkey_string"] = text ? shell::Payload(*text) : shell::Payload(nullptr);
  return out;
}

ShortcutResult start_pelto_keys_recording(const shell::App& app, const std::string& binding_id) {
  if (!pelto_keys_active(app)) return std::unexpected(std::string("pelto-keys is not the active keyboard implementation"));
  auto state = app.try_state<PeltoKeysState>();
  if (!state) return std::unexpected(std::string("PeltoKeysState not initialized"));

  suspend_all_bindings(app);
  // Every failure after the suspend goes through this helper, so no failure path leaves the
  // bindings suspended.
  auto fail = [&](std::string text) -> ShortcutResult {
    resume_all_bindings(app);
    return std::unexpected(std::move(text));
  };
  if (state->recording_active.load()) return fail("Already recording");

  // A plain listener: it reports every key and withholds none.
  auto seams = app.try_state<ShortcutSeams>();
  // Without managed seams, the default options and a null key source are used.
  HotkeyManagerOptions options = seams ? seams->hotkeys : HotkeyManagerOptions{};
  auto listener = KeyboardListener::create(seams ? seams->key_source : nullptr, {options.clock, options.report});
  if (!listener) return fail(fmt::format("Failed to create keyboard listener: {}", listener.error().display()));
  // A listener whose tap cannot be installed would forward nothing.
  if (auto ready = listener->wait_ready(options.ready_timeout); !ready)
    return fail(fmt::format("Failed to create keyboard listener: {}", ready.error().display()));

  // The forwarder of an earlier recording ends within one poll; it goes first
  // so it never sees the flag set again.
  state->join_forwarder();
  // The replaced listener is dropped after the lock is released, as in end_recording_state,
  // because stopping it waits for its thread.
  std::optional<KeyboardListener> replaced;
  {
    std::lock_guard lock(state->recording_mu);
    replaced = std::move(state->recording_listener);
    state->recording_listener = std::move(*listener);
    state->recording_binding_id = binding_id;
  }
  replaced.reset();
  // The flags are set only after the listener is in place, so the new forwarder's first poll finds
  // it.
  state->recording_active.store(true);
  state->forwarder_running->store(true);
  // The forwarder gets the weak handle and its own share of the running flag, so it can read the
  // flag even after the state is gone.
  state->adopt_forwarder(spawn_thread("pelto-keys-recorder", [weak = app.downgrade(), running = state->forwarder_running] {
    forward_recorded_keys(weak, running);
  }));
  log::debug(kPeltoKeysTarget, "Started pelto-keys recording mode");
  return {};
}

// Safe to call with no recording on: end_recording_state only resets what is there.
ShortcutResult stop_pelto_keys_recording(const shell::App& app) {
  if (!pelto_keys_active(app)) return std::unexpected(std::string("pelto-keys is not the active keyboard implementation"));
  auto state = app.try_state<PeltoKeysState>();
  if (!state) return std::unexpected(std::string("PeltoKeysState not initialized"));
  end_recording_state(*state);
  log::debug(kPeltoKeysTarget, "Stopped pelto-keys recording mode");
  resume_all_bindings(app);
  return {};
}

}  // namespace korva::shortcut
