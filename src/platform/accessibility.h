// The accessibility seam: one cached snapshot of another application's
// accessibility tree, and the nudge that makes a browser engine build its tree
// when it has not yet done so.
//
// A reader holds what one pass of reading needs on the calling thread (a COM
// apartment, an automation object and its cache request on Windows; a bus
// connection on Linux). It is opened, used and dropped on one thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/cached_element.h"

namespace korva::platform {

struct AccessibilityError {
  enum class Kind : std::uint8_t {
    WindowGone,  // the window's element is no longer available
    Failed,      // a call of the framework failed
  };
  Kind kind = Kind::Failed;
  std::string operation;  // the failed step ("CreateCacheRequest", "ElementFromHandleBuildCache", …)
  std::string message;    // the system's text for the failure
  // "{operation}: {message}".
  std::string display() const { return operation + ": " + message; }
};

class AccessibilityReader {
 public:
  virtual ~AccessibilityReader() = default;

  // One snapshot of window `window`'s tree, the whole subtree read in one
  // request with these properties cached: control type, name, bounding box,
  // class name, keyboard focus and ARIA role, in the framework's control view,
  // holding no live references into the application. Bounded by the
  // framework's call time-out (1000 ms where it has one).
  virtual std::expected<std::unique_ptr<CachedElement>, AccessibilityError> snapshot(std::uint64_t window) = 0;

  // The browser-engine render surfaces inside `window` whose accessibility can
  // be switched on from outside (Chromium's render widget hosts); empty when
  // there are none.
  virtual std::vector<std::uint64_t> render_widgets(std::uint64_t window) = 0;
  // Asks each of `widgets` for its accessible object, which makes the engine
  // build its tree; failures are ignored.
  virtual void wake(const std::vector<std::uint64_t>& widgets) = 0;
};

class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // A reader for the calling thread; the error when the framework cannot be
  // set up ("CoInitializeEx", "CUIAutomation", a cache-request step, …).
  virtual std::expected<std::unique_ptr<AccessibilityReader>, AccessibilityError> open_reader() = 0;
};

// Whether the element that has the keyboard focus, in whichever application,
// is a password field.
class FocusedElementProbe {
 public:
  virtual ~FocusedElementProbe() = default;
  // Sets the framework up for the calling thread, asks, and releases it again.
  // May take as long as the focused application takes to answer. The failure
  // names its step ("CoInitializeEx", "CUIAutomation", "GetFocusedElement",
  // "CurrentIsPassword", …).
  virtual std::expected<bool, AccessibilityError> focused_is_password() = 0;
};

}  // namespace korva::platform
