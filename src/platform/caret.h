// The text caret of the focused window: where the person is typing, so that
// a popup about what was just written can sit beside it.
#pragma once

#include <optional>

#include "platform/display.h"

namespace korva::platform {

class Caret {
 public:
  virtual ~Caret() = default;
  // The top-left corner of the caret of the foreground window's focused
  // field, in screen pixels; none when that window shows no caret or the
  // system cannot tell.
  virtual std::optional<ScreenPoint> caret_position() = 0;
};

}  // namespace korva::platform
