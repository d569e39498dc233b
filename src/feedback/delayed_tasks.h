// One thread that runs small tasks once their delay has passed on a clock, in
// the order they fall due: the overlay's delayed hides and the end of an
// overlay notice. Nothing is cancelled; a task that is no longer wanted finds
// that out itself when it runs. Destroying the runner drops the tasks not yet
// due.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"

namespace korva::feedback {

class DelayedTasks {
 public:
  DelayedTasks(std::shared_ptr<Clock> clock, std::string thread_name);
  ~DelayedTasks();
  DelayedTasks(const DelayedTasks&) = delete;
  DelayedTasks& operator=(const DelayedTasks&) = delete;

  void after(std::chrono::nanoseconds delay, std::function<void()> task);
  // How many tasks have run to their end (also when they threw).
  std::uint64_t finished() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace korva::feedback
