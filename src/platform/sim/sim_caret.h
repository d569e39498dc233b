// The caret of the simulated desktop: wherever the test puts it, or none.
#pragma once

#include <mutex>

#include "platform/caret.h"

namespace korva::platform::sim {

class SimCaret final : public Caret {
 public:
  std::optional<ScreenPoint> caret_position() override;
  // None: the focused window shows no caret (the start).
  void set(std::optional<ScreenPoint> at);

 private:
  std::mutex mu_;
  std::optional<ScreenPoint> at_;
};

}  // namespace korva::platform::sim
