// The whole work of one read's "korva-context" thread: find the window, read
// its accessibility tree and, when that yields no message and the mode and the
// deadline allow, capture it and recognise its text.
#pragma once

#include <expected>

#include "crosslang/screen_reading.h"

namespace korva::crosslang {

// Only `target`'s app and title are used. The deadline is looked at during
// the Chromium wait and before the capture starts; a read already under way
// runs to its end. The errors are `TargetNotFound`, `NoMessages` and `Other`.
std::expected<WindowReading, ContextError> read_window_messages(const ScreenReaderDeps& deps, const ReadTarget& target,
                                                                ReadMode mode, SteadyTime deadline);

}  // namespace korva::crosslang
