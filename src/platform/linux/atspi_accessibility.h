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
#include <mutex>
#include <string>

#include "platform/accessibility.h"
#include "platform/caret.h"
#include "platform/foreground.h"
#include "platform/linux/window_owner.h"

namespace korva::platform::linux_impl {

// Limits of one snapshot, against an application that claims an endless tree.
inline constexpr std::size_t kAtspiMaxNodes = 12000;
inline constexpr std::size_t kAtspiMaxDepth = 200;
// Every call on the bus gives up after this long.
inline constexpr int kAtspiCallTimeoutMs = 1000;

// The desktop's accessibility switch as the readers borrow it. Waking a
// browser engine's tree needs it on, and the accessibility bus keeps it in
// the desktop's settings, so every toolkit would load its accessibility
// bridge from then on: a reader that wakes holds it, and once the last
// holder is done (or this goes, at the end of the run) it is put back off,
// unless it was on already when first held.
class AccessibilitySwitch {
 public:
  AccessibilitySwitch() = default;
  ~AccessibilitySwitch();
  AccessibilitySwitch(const AccessibilitySwitch&) = delete;
  AccessibilitySwitch& operator=(const AccessibilitySwitch&) = delete;

  // Switches it on for one more holder, when it was off.
  void hold();
  // One holder less; the last one puts it back off if it was switched on.
  void release();
  // Whether it is on because of the holders.
  bool turned_on() const;

 private:
  void put_back();

  mutable std::mutex mu_;
  int holders_ = 0;
  bool turned_on_ = false;
};

class AtspiAccessibility final : public Accessibility {
 public:
  explicit AtspiAccessibility(WindowOwnerLookup owners);
  std::expected<std::unique_ptr<AccessibilityReader>, AccessibilityError> open_reader() override;

 private:
  WindowOwnerLookup owners_;
  std::shared_ptr<AccessibilitySwitch> switch_;
};

// Elements past this many are not looked at when the focus is searched.
inline constexpr std::size_t kAtspiMaxFocusWalk = 4000;

// The focused element of the foreground window's application, found on the
// accessibility bus: whether it is a password field (its role is password
// text) and where its text caret is (the character extents at the caret, in
// screen pixels). Only the element's role and geometry are read, never its
// text.
class AtspiFocus final : public FocusedElementProbe, public Caret {
 public:
  AtspiFocus(std::shared_ptr<Foreground> foreground, WindowOwnerLookup owners);
  // False when nothing in the foreground application holds the focus.
  std::expected<bool, AccessibilityError> focused_is_password() override;
  std::optional<ScreenPoint> caret_position() override;

 private:
  std::shared_ptr<Foreground> foreground_;
  WindowOwnerLookup owners_;
};

// The desktop's accessibility switch on the session bus's accessibility
// status ("org.a11y.Status" IsEnabled), which browser engines watch to build
// their trees: read, set, and switched on. The error is "{operation}:
// {message}".
std::expected<bool, AccessibilityError> desktop_accessibility_enabled();
std::expected<void, AccessibilityError> set_desktop_accessibility(bool on);
std::expected<void, AccessibilityError> enable_desktop_accessibility();

}  // namespace korva::platform::linux_impl
