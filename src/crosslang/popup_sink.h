// The sink through which a read's translation reaches the popup: each new
// visible text replaces the text of the read's popup state, which goes to the
// popup page whole, and the first text marks when the reader first saw
// something.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "base/clock.h"
#include "crosslang/stream_events.h"
#include "popup/popup_state.h"
#include "shell/app.h"

namespace korva::crosslang {

// When a read's popup first had text: whole milliseconds since the read
// began, set once.
struct FirstVisible {
  std::mutex mu;
  std::optional<Millis> ms;
};

// A read's popup state, behind the lock of its writers.
struct SharedPopupState {
  std::mutex mu;
  popup::PopupState state;
};

// For every text: the first-visible time when none is set yet (since `start`
// on `clock`, zero if the clock went backwards); then, under the state's
// lock, the state's `text` replaced and the whole state sent with
// emit_popup.
TextSink popup_text_sink(shell::App app, std::shared_ptr<Clock> clock, SteadyTime start,
                         std::shared_ptr<FirstVisible> first_visible, std::shared_ptr<SharedPopupState> state);

}  // namespace korva::crosslang
