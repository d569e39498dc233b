// A scriptable accessibility framework: each window has a scripted tree of
// elements (any read of which may fail), optional browser render widgets whose
// wake makes a fuller tree appear after a while, and snapshots that take time
// on the clock. It counts the snapshots and wakes it was asked for.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/accessibility.h"

namespace korva::platform::sim {

// One scripted element; a read listed as failing answers nullopt.
struct SimElement {
  std::optional<ControlType> type = ControlType::Group;
  std::optional<ElementBounds> bounds = ElementBounds{};
  std::optional<bool> focus = false;
  std::optional<std::string> name = std::string();
  std::optional<std::string> class_name = std::string();
  std::optional<std::string> aria_role = std::string();
  // A null child cannot be fetched.
  std::vector<std::shared_ptr<const SimElement>> children;
  // The number of children the element claims (none: children.size()); the
  // fetch of an index past `children` fails.
  std::optional<std::size_t> claimed_children;
  bool children_fail = false;  // the child list itself cannot be read
};

// The element's cached view for a snapshot.
std::unique_ptr<CachedElement> make_cached_element(std::shared_ptr<const SimElement> element);

class SimAccessibility final : public Accessibility {
 public:
  struct WindowTree {
    // Null: the window's element is not available (the window is gone).
    std::shared_ptr<const SimElement> tree;
    std::optional<AccessibilityError> failure;  // every snapshot fails with this
    std::size_t render_widgets = 0;
    // The tree once the widgets were woken and `woken_after` has passed.
    std::shared_ptr<const SimElement> woken_tree;
    std::chrono::milliseconds woken_after{0};
    std::chrono::milliseconds snapshot_time{0};  // each snapshot takes this long
  };

  explicit SimAccessibility(std::shared_ptr<Clock> clock = real_clock());

  std::expected<std::unique_ptr<AccessibilityReader>, AccessibilityError> open_reader() override;

  // Replaces every window's tree; windows not named have no element.
  void set_trees(std::map<std::uint64_t, WindowTree> trees);
  // Makes every later open_reader fail with `error` (none: they succeed again).
  void fail_open(std::optional<AccessibilityError> error);

  std::size_t snapshots() const;       // snapshots taken (started) so far
  std::size_t finished_snapshots() const;
  std::size_t wakes() const;           // widgets woken so far

 private:
  struct State;
  class Reader;
  // Shared with the readers, which may outlive this object on a reading thread.
  std::shared_ptr<State> state_;
};

}  // namespace korva::platform::sim
