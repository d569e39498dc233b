// The level callback of the shell: "mic-level" to the recording overlay, at
// most one per 33 ms measured on the monotonic clock.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/clock.h"

namespace korva::audio {

inline constexpr std::string_view kMicLevelEvent = "mic-level";

class MicLevelEmitter {
 public:
  using Emit = std::function<void(const nlohmann::json& payload)>;
  MicLevelEmitter(std::shared_ptr<Clock> clock, std::function<bool()> overlay_enabled, Emit emit);
  // Called on the recorder's delivery thread only.
  void operator()(std::vector<float> levels);

 private:
  std::shared_ptr<Clock> clock_;
  std::function<bool()> overlay_enabled_;
  Emit emit_;
  std::optional<SteadyTime> last_;
};

}  // namespace korva::audio
