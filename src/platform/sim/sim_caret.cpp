/*
 * Guards the scripted caret position with a mutex, so a test can move it while other threads read
 * it.
 */
#include "platform/sim/sim_caret.h"

namespace korva::platform::sim {

std::optional<ScreenPoint> SimCaret::caret_position() {
  std::lock_guard lock(mu_);
  return at_;
}

void SimCaret::set(std::optional<ScreenPoint> at) {
  std::lock_guard lock(mu_);
  at_ = at;
}

}  // namespace korva::platform::sim
