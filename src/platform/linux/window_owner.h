// Who shows a top-level window: the process it names and its title, which is
// how the accessibility bus is searched for the window's application and frame.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace korva::platform::linux_impl {

struct WindowOwner {
  std::optional<std::int64_t> pid;  // none: the window names no process
  std::string title;
  bool operator==(const WindowOwner&) const = default;
};

// The owner of window `id` now; none when the window is gone.
using WindowOwnerLookup = std::function<std::optional<WindowOwner>(std::uint64_t id)>;

}  // namespace korva::platform::linux_impl
