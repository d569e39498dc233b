// Which window a read looks at: the recorded window when it is still in
// front, else a visible window of the same application, the one with the
// recorded title first, else the largest.
#pragma once

#include <expected>
#include <string_view>

#include "crosslang/screen_reading.h"
#include "platform/foreground.h"

namespace korva::crosslang {

// The last component of a path, split at "\" and "/".
std::string_view path_file_name(std::string_view path);

// Whether `window` belongs to `target`'s application (its executable's file
// name equals `app` but for ASCII letter case; always when `app` is empty)
// and, with `check_title` and a recorded title, carries exactly that title.
bool window_matches(const platform::WindowInfo& window, const ReadTarget& target, bool check_title);

// The foreground window when it matches with its title; otherwise, for a
// target with an application, the first visible titled window (top-most
// first) that matches with its title, else the largest one of the
// application (the first met wins a tie). `TargetNotFound` when none.
std::expected<platform::WindowInfo, ContextError> find_target_window(platform::Foreground& windows,
                                                                     const ReadTarget& target);

}  // namespace korva::crosslang
