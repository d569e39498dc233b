// The accessibility seam on Linux: the accessibility bus (AT-SPI, through
// libatspi, opened on first use). A window is found as the bus's application
// of the window's process and, in it, the frame with the window's title; a
// snapshot reads that frame's whole subtree into plain values, one tree level
// at a time with every element of the level asked at once, each call bounded
// by the bus's 1000 ms time-out. Edit fields (editable
// text, password text) keep only their kind, box and focus: what is typed in
// them is never read.
//
// libatspi keeps one process-wide bus connection and is not safe across
// threads, so every use of it is serialised; readers of different threads
// take turns.
#pragma once

#include <memory>
#include <string>

#include "platform/accessibility.h"
#include "platform/linux/window_owner.h"

namespace korva::platform::linux_impl {

// Limits of one snapshot, against an application that claims an endless tree.
inline constexpr std::size_t kAtspiMaxNodes = 12000;
inline constexpr std::size_t kAtspiMaxDepth = 200;
// Every call on the bus gives up after this long.
inline constexpr int kAtspiCallTimeoutMs = 1000;

class AtspiAccessibility final : public Accessibility {
 public:
  explicit AtspiAccessibility(WindowOwnerLookup owners);
  std::expected<std::unique_ptr<AccessibilityReader>, AccessibilityError> open_reader() override;

 private:
  WindowOwnerLookup owners_;
};

// Switches the desktop's accessibility on through the session bus's
// accessibility status ("org.a11y.Status" IsEnabled), which browser engines
// watch to build their trees. The error is "{operation}: {message}".
std::expected<void, AccessibilityError> enable_desktop_accessibility();

}  // namespace korva::platform::linux_impl
