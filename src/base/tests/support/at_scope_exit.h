// Test support: what a test must do however it ends. A failed ASSERT returns
// from the test at once; a thread the test started that still waits (on a
// fake clock nobody moves any more, a latch nobody counts down) would then
// hold the test in the join of its future or fixture until the test runner's
// time limit. The test gives such a thread its way out here, so that a failed
// check ends its test.
#pragma once

#include <functional>
#include <utility>

namespace korva::testing {

// Runs `release` when it goes out of scope. Declared after the futures and
// threads whose waits it ends, it runs before they are joined.
class AtScopeExit {
 public:
  explicit AtScopeExit(std::function<void()> release) : release_(std::move(release)) {}
  ~AtScopeExit() {
    if (release_) release_();
  }
  AtScopeExit(const AtScopeExit&) = delete;
  AtScopeExit& operator=(const AtScopeExit&) = delete;

 private:
  std::function<void()> release_;
};

}  // namespace korva::testing
