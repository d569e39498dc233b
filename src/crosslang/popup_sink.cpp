#include "crosslang/popup_sink.h"

#include <chrono>
#include <utility>

#include "popup/popup.h"

namespace korva::crosslang {

TextSink popup_text_sink(shell::App app, std::shared_ptr<Clock> clock, SteadyTime start,
                         std::shared_ptr<FirstVisible> first_visible, std::shared_ptr<SharedPopupState> state) {
  return [app = std::move(app), clock = std::move(clock), start, first_visible = std::move(first_visible),
          state = std::move(state)](const std::string& text) {
    {
      std::lock_guard lock(first_visible->mu);
      if (!first_visible->ms) {
        auto elapsed = clock->now() - start;
        first_visible->ms = elapsed.count() < 0 ? Millis(0) : std::chrono::duration_cast<Millis>(elapsed);
      }
    }
    // The lock stays held while the state goes out, so two writers never
    // send their states in the other order.
    std::lock_guard lock(state->mu);
    state->state.text = text;
    popup::emit_popup(app, state->state);
  };
}

}  // namespace korva::crosslang
