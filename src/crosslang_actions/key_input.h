// Keys injected into the focused application on the main thread, which owns
// the input simulation: the exchange that hands a batch of key events there
// and waits (at most 10 s) for the answer, releasing keys last first, and the
// three key chords of the copy and select sequences.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "platform/key_injection.h"
#include "shell/app.h"

namespace korva::crosslang_actions {

// How long an action thread waits for the main thread's answer. The task may
// still run later; the action goes on with the failure.
inline constexpr std::chrono::seconds kMainThreadInputBound{10};

// A batch of key events, run on the main thread with the input simulation held.
using InputTask = std::function<std::expected<void, std::string>(platform::KeyInjector& keys)>;

// Runs `task` on the main thread (inline when already there) with the managed
// input simulation locked, and hands back its result. Failures: "Failed to run
// input on the main thread: " and the loop's text when it takes no work, or
// "timed out" after `bound`; "Main thread dropped the input request" when the
// task is dropped unanswered; the simulation's not-initialized text when the
// page never started it. A task that reaches the main thread after its
// caller stopped waiting is skipped.
std::expected<void, std::string> run_input_on_main_thread(const shell::App& app, InputTask task,
                                                          std::chrono::nanoseconds bound = kMainThreadInputBound);

// A key in the debug notation of messages: "Control", "Shift", or
// "Other(<virtual-key code>)".
std::string key_debug_name(std::uint32_t vk);
// "[Other(160), Other(162)]".
std::string key_list_debug(std::span<const std::uint32_t> keys);

// Key-ups for `keys` from the last to the first; a failing key-up does not
// stop the walk. The last failure met ("release <key>: <text>"), if any.
std::expected<void, std::string> release_keys_reversed(platform::KeyInjector& keys,
                                                       std::span<const std::uint32_t> list);

// The chords, by the numbers callers pass: 0 Copy (Control+C), 1 TerminalCopy
// (Control+Shift+C), any other SelectAll (Control+A).
enum class KeyChord : std::uint8_t { Copy = 0, TerminalCopy = 1, SelectAll = 2 };
KeyChord key_chord(std::uint32_t number);

// On the calling thread: the modifiers pressed in order (a refused press
// releases those already pressed, last first, and ends the chord: "press
// <key>: <text>"), the key clicked (a failure "click <key>: <text>" is kept
// and the chord goes on), 30 ms slept on `clock`, the modifiers released last
// first. The click failure if any, else the release's result.
std::expected<void, std::string> play_key_chord(platform::KeyInjector& keys, Clock& clock, KeyChord chord);

// play_key_chord through the main-thread exchange, sleeping on the
// application's clock.
std::expected<void, std::string> send_key_chord(const shell::App& app, KeyChord chord);

}  // namespace korva::crosslang_actions
