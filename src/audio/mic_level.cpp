/*
 * Throttles band levels into JSON arrays for the overlay. A call emits only when the overlay
 * predicate exists and returns true and 33 ms of steady time have passed since the last emitted
 * call; dropped calls do not move that mark.
 */
#include "audio/mic_level.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace korva::audio {

MicLevelEmitter::MicLevelEmitter(std::shared_ptr<Clock> clock, std::function<bool()> overlay_enabled, Emit emit)
    : clock_(std::move(clock)), overlay_enabled_(std::move(overlay_enabled)), emit_(std::move(emit)) {}

void MicLevelEmitter::operator()(std::vector<float> levels) {
  if (!overlay_enabled_ || !overlay_enabled_()) return;
  // A monotonic clock: a wall clock set back would silence the meter.
  SteadyTime now = clock_->now();
  if (last_ && now - *last_ < std::chrono::milliseconds(33)) return;
  last_ = now;
  nlohmann::json payload = nlohmann::json::array();
  for (float v : levels) {
    // NaN and infinity have no JSON number form, so they are sent as null.
    if (std::isfinite(v)) payload.push_back(v);
    else payload.push_back(nullptr);
  }
  if (emit_) emit_(payload);
}

}  // namespace korva::audio
