#include "shell/task_pool.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

#include "base/log.h"
#include "base/thread.h"

namespace korva::shell {

namespace {
constexpr std::string_view kTarget = "korva_app_lib::shell::tasks";
}

struct TaskPool::State {
  TaskPoolOptions options;
  mutable std::mutex mu;
  std::condition_variable work;   // tasks queued or shutting down
  std::condition_variable ended;  // a thread ended
  struct Queued {
    std::function<void()> task;
    AtShutdown at_shutdown;
  };
  std::deque<Queued> queue;  // once stopping, only tasks to finish
  std::size_t threads = 0;
  std::size_t idle = 0;
  std::size_t running = 0;
  std::size_t started = 0;  // for thread names
  bool stopping = false;
};

namespace {

void worker(const std::shared_ptr<TaskPool::State>& s);

// The pool whose worker the calling thread is, if any: a pool shut down from its
// own task (say, when that task drops the last handle of its owner) must not
// wait for the thread that is waiting.
thread_local const TaskPool::State* current_pool = nullptr;

}  // namespace

TaskPool::TaskPool(TaskPoolOptions options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  if (!state_->options.clock) state_->options.clock = real_clock();
  if (state_->options.max_threads == 0) state_->options.max_threads = 1;
}

TaskPool::~TaskPool() { shutdown(std::chrono::milliseconds(5000)); }

bool TaskPool::spawn(std::function<void()> task, AtShutdown at_shutdown) {
  auto& s = *state_;
  bool start_thread = false;
  std::size_t number = 0;
  {
    std::lock_guard lock(s.mu);
    if (s.stopping && at_shutdown == AtShutdown::Drop) return false;
    s.queue.push_back({std::move(task), at_shutdown});
    // Every queued task beyond the idle threads wants a thread of its own.
    if (s.queue.size() > s.idle && s.threads < s.options.max_threads) {
      ++s.threads;
      ++s.idle;  // counts as idle until it takes a task
      number = ++s.started;
      start_thread = true;
    }
  }
  if (start_thread) {
    auto st = state_;
    std::thread t = spawn_thread(st->options.name + "-" + std::to_string(number),
                                 [st] { worker(st); });
    t.detach();
  } else {
    s.work.notify_one();
  }
  return true;
}

namespace {

void worker(const std::shared_ptr<TaskPool::State>& st) {
  auto& s = *st;
  current_pool = st.get();
  std::unique_lock lock(s.mu);
  for (;;) {
    (void)s.options.clock->wait_for(s.work, lock, s.options.keep_alive,
                                    [&] { return s.stopping || !s.queue.empty(); });
    // Shut down with nothing left to finish, or idle past the keep-alive.
    if (s.queue.empty()) break;
    auto task = std::move(s.queue.front().task);
    s.queue.pop_front();
    --s.idle;
    ++s.running;
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      log::error(kTarget, "an asynchronous task failed: {}", e.what());
    } catch (...) {
      log::error(kTarget, "an asynchronous task failed with an unknown exception");
    }
    task = nullptr;  // release captures before taking the lock again
    lock.lock();
    --s.running;
    ++s.idle;
  }
  --s.idle;
  --s.threads;
  s.ended.notify_all();
}

}  // namespace

bool TaskPool::shutdown(std::chrono::milliseconds timeout) {
  auto& s = *state_;
  std::deque<State::Queued> dropped;
  std::unique_lock lock(s.mu);
  s.stopping = true;
  // The tasks to finish stay queued, in their order, for the threads to take.
  for (auto it = s.queue.begin(); it != s.queue.end();) {
    if (it->at_shutdown == AtShutdown::Finish) {
      ++it;
    } else {
      dropped.push_back(std::move(*it));
      it = s.queue.erase(it);
    }
  }
  s.work.notify_all();
  std::size_t self = current_pool == &s ? 1 : 0;
  bool done = s.options.clock->wait_for(s.ended, lock, timeout, [&] { return s.threads == self; });
  if (!done) {
    log::warn(kTarget, "{} asynchronous task(s) still running at shutdown", s.running);
  }
  lock.unlock();
  return done;  // dropped tasks are destroyed outside the lock
}

std::size_t TaskPool::thread_count() const {
  std::lock_guard lock(state_->mu);
  return state_->threads;
}

std::size_t TaskPool::pending() const {
  std::lock_guard lock(state_->mu);
  return state_->queue.size() + state_->running;
}

}  // namespace korva::shell
