// A demonstration of the popup: with KORVA_POPUP_DEMO present at start-up, a
// thread plays three sample translations into the popup over and over, as
// if the read action streamed them, and slips in a state of an older job
// that the popup page must never show.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "popup/popup_state.h"
#include "shell/app.h"

namespace korva::popup {

inline constexpr std::string_view kPopupDemoVariable = "KORVA_POPUP_DEMO";
inline constexpr std::string_view kStaleDemoText = "STALE JOB - SHOULD NEVER APPEAR";

// Whether the variable is present, whatever its value (also empty or "0").
bool popup_demo_requested();

// What the feed drives: the popup's own operations and a wait.
struct DemoPorts {
  std::function<std::uint64_t()> next_job;            // the demo's own counter
  std::function<void(const PopupState&)> emit;        // with the job test
  std::function<void(const PopupState&)> send;        // without it
  std::function<void()> show;                         // at the mouse cursor, not closed by typing
  std::function<bool(std::chrono::milliseconds)> wait;  // false: the feed ends
};

// Waits 3 s, then plays the samples in order for ever: the first state of a
// job with no text, a show, 450 ms, the text three characters (Unicode scalar
// values) at a time 35 ms apart, the stale state for every job but the very
// first, the final state (with the third sample's error), then 12 s. Returns
// only when a wait answers false.
void play_popup_demo(const DemoPorts& ports);

// The feed over the application's popup, waiting on its clock; ends with the
// application.
void run_popup_demo(shell::WeakApp app);

}  // namespace korva::popup
