// A pool of worker threads for asynchronous work (the asynchronous IPC
// commands and the blocking work they hand off). Threads are started on demand
// up to a maximum, so a task that blocks for long does not hold up the others,
// and an idle thread ends after a keep-alive period.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"

namespace korva::shell {

struct TaskPoolOptions {
  std::string name = "korva-task";          // thread names: name + "-" + number
  std::size_t max_threads = 64;
  std::chrono::milliseconds keep_alive{10000};
  std::shared_ptr<Clock> clock = real_clock();
};

// What shutdown() does with a task that has not started.
enum class AtShutdown {
  Drop,    // refused once shutdown() has begun, and dropped by it from the queue
  Finish,  // admitted all the same and run: work whose loss the end of the run must not cause
};

class TaskPool {
 public:
  explicit TaskPool(TaskPoolOptions options = {});
  // Waits (bounded) for running tasks; see shutdown().
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues `task`; false (task dropped) once shutdown has begun, unless the
  // task is one to finish. Exceptions escaping a task are caught and logged.
  bool spawn(std::function<void()> task, AtShutdown at_shutdown = AtShutdown::Drop);

  // Refuses new tasks and drops the queued ones that have not started, tasks
  // to finish excepted (the threads still take those), and waits up to
  // `timeout` for the running ones. Threads still busy afterwards
  // are left to finish on their own; they keep the pool's shared state alive.
  // Returns true when every thread had ended.
  bool shutdown(std::chrono::milliseconds timeout);

  std::size_t thread_count() const;  // threads alive now
  std::size_t pending() const;       // queued and running tasks

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace korva::shell
