/*
 * A simulated accessibility back-end for tests that serves configured trees by window and counts
 * every call. SimAccessibility and each Reader it opens share one State under one mutex, so the
 * test's setters and counters see what readers do. A snapshot sleeps on the injected clock for the
 * window's configured time. It then returns the configured failure, a window-gone error or the
 * tree. Once a render widget of the window has been woken and woken_after has passed, the woken
 * tree is served instead.
 */
#include "platform/sim/sim_accessibility.h"

namespace korva::platform::sim {

namespace {

class SimCachedElement final : public CachedElement {
 public:
  explicit SimCachedElement(std::shared_ptr<const SimElement> e) : e_(std::move(e)) {}

  std::optional<ControlType> control_type() const override { return e_->type; }
  std::optional<ElementBounds> bounding_rectangle() const override { return e_->bounds; }
  std::optional<bool> has_keyboard_focus() const override { return e_->focus; }
  std::optional<std::string> name() const override { return e_->name; }
  std::optional<std::string> class_name() const override { return e_->class_name; }
  std::optional<std::string> aria_role() const override { return e_->aria_role; }
  // claimed_children can report a count that differs from the real list. A caller asking for an
  // index past the real children then gets null from cached_child.
  std::optional<std::size_t> cached_child_count() const override {
    if (e_->children_fail) return std::nullopt;
    return e_->claimed_children.value_or(e_->children.size());
  }
  std::unique_ptr<CachedElement> cached_child(std::size_t index) const override {
    if (index >= e_->children.size() || !e_->children[index]) return nullptr;
    return std::make_unique<SimCachedElement>(e_->children[index]);
  }

 private:
  std::shared_ptr<const SimElement> e_;
};

// Render widget ids name their window in the high bits.
constexpr unsigned kWidgetShift = 16;

}  // namespace

std::unique_ptr<CachedElement> make_cached_element(std::shared_ptr<const SimElement> element) {
  return std::make_unique<SimCachedElement>(std::move(element));
}

struct SimAccessibility::State {
  std::shared_ptr<Clock> clock;
  std::mutex mu;
  std::map<std::uint64_t, WindowTree> trees;
  std::map<std::uint64_t, SteadyTime> woken_at;  // by window
  std::optional<AccessibilityError> open_failure;
  std::size_t snapshots = 0;
  std::size_t finished = 0;
  std::size_t wakes = 0;
};

class SimAccessibility::Reader final : public AccessibilityReader {
 public:
  explicit Reader(std::shared_ptr<State> state) : s_(std::move(state)) {}

  // snapshots is counted before the sleep and finished after it, so tests can tell snapshots that
  // started from those that ended, for example one left stalled. The lock is not held during the
  // sleep, so other calls can proceed.
  std::expected<std::unique_ptr<CachedElement>, AccessibilityError> snapshot(std::uint64_t window) override {
    std::chrono::milliseconds takes{0};
    {
      std::lock_guard lock(s_->mu);
      ++s_->snapshots;
      if (auto it = s_->trees.find(window); it != s_->trees.end()) takes = it->second.snapshot_time;
    }
    if (takes.count() > 0) s_->clock->sleep_for(takes);
    // The time is taken after the sleep, so woken_after is measured against the moment the
    // snapshot ends.
    const SteadyTime now = s_->clock->now();
    std::lock_guard lock(s_->mu);
    ++s_->finished;
    auto it = s_->trees.find(window);
    if (it != s_->trees.end() && it->second.failure) return std::unexpected(*it->second.failure);
    if (it == s_->trees.end() || !it->second.tree)
      return std::unexpected(AccessibilityError{AccessibilityError::Kind::WindowGone, "ElementFromHandleBuildCache",
                                                "the element is not available"});
    const WindowTree& t = it->second;
    auto woken = s_->woken_at.find(window);
    // Suppose a window was woken at t=100ms with woken_after 50ms. A snapshot ending at 149ms
    // returns the plain tree, and one ending at 150ms returns the woken tree.
    if (t.woken_tree && woken != s_->woken_at.end() && now >= woken->second + t.woken_after)
      return make_cached_element(t.woken_tree);
    return make_cached_element(t.tree);
  }

  std::vector<std::uint64_t> render_widgets(std::uint64_t window) override {
    std::lock_guard lock(s_->mu);
    std::vector<std::uint64_t> out;
    auto it = s_->trees.find(window);
    if (it == s_->trees.end()) return out;
    // Ids carry the window shifted left 16 bits, with 1 to n in the low bits. Window 3 with two
    // widgets gives 0x30001 and 0x30002.
    for (std::size_t i = 0; i < it->second.render_widgets; ++i) out.push_back((window << kWidgetShift) | (i + 1));
    return out;
  }

  void wake(const std::vector<std::uint64_t>& widgets) override {
    const SteadyTime now = s_->clock->now();
    std::lock_guard lock(s_->mu);
    for (std::uint64_t widget : widgets) {
      ++s_->wakes;
      // try_emplace keeps the first wake time, so waking again does not restart the delay.
      // Shifting right recovers the window from the widget id.
      s_->woken_at.try_emplace(widget >> kWidgetShift, now);
    }
  }

 private:
  std::shared_ptr<State> s_;
};

SimAccessibility::SimAccessibility(std::shared_ptr<Clock> clock) : state_(std::make_shared<State>()) {
  state_->clock = std::move(clock);
}

// The failure is checked on each open, so a test can make opening fail and then let it succeed.
std::expected<std::unique_ptr<AccessibilityReader>, AccessibilityError> SimAccessibility::open_reader() {
  std::lock_guard lock(state_->mu);
  if (state_->open_failure) return std::unexpected(*state_->open_failure);
  return std::make_unique<Reader>(state_);
}

// Wake times are cleared with the trees, so new trees start unwoken.
void SimAccessibility::set_trees(std::map<std::uint64_t, WindowTree> trees) {
  std::lock_guard lock(state_->mu);
  state_->trees = std::move(trees);
  state_->woken_at.clear();
}

// Passing none clears the failure.
void SimAccessibility::fail_open(std::optional<AccessibilityError> error) {
  std::lock_guard lock(state_->mu);
  state_->open_failure = std::move(error);
}

std::size_t SimAccessibility::snapshots() const {
  std::lock_guard lock(state_->mu);
  return state_->snapshots;
}

std::size_t SimAccessibility::finished_snapshots() const {
  std::lock_guard lock(state_->mu);
  return state_->finished;
}

std::size_t SimAccessibility::wakes() const {
  std::lock_guard lock(state_->mu);
  return state_->wakes;
}

}  // namespace korva::platform::sim
