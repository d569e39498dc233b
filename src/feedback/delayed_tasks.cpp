#include "feedback/delayed_tasks.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/thread.h"

namespace korva::feedback {

struct DelayedTasks::Shared {
  std::shared_ptr<Clock> clock;
  mutable std::mutex mu;
  std::condition_variable cv;
  // By due time; tasks due at the same time keep the order they came in.
  std::multimap<SteadyTime, std::function<void()>> tasks;
  std::uint64_t changes = 0;
  std::uint64_t finished = 0;
  bool stop = false;
  std::thread thread;

  void run() {
    std::unique_lock lock(mu);
    while (!stop) {
      if (tasks.empty()) {
        cv.wait(lock, [&] { return stop || !tasks.empty(); });
        continue;
      }
      SteadyTime due = tasks.begin()->first;
      if (clock->now() < due) {
        std::uint64_t seen = changes;
        clock->wait_until(cv, lock, due, [&] { return stop || changes != seen; });
        continue;
      }
      auto task = std::move(tasks.begin()->second);
      tasks.erase(tasks.begin());
      lock.unlock();
      try {
        task();
      } catch (const std::exception& e) {
        log::error("korva_app_lib::overlay", "A delayed overlay task failed: {}", e.what());
      } catch (...) {
        log::error("korva_app_lib::overlay", "A delayed overlay task failed");
      }
      // The task's captures go before the lock is taken again: releasing them
      // may end the application and with it this runner.
      task = nullptr;
      lock.lock();
      ++finished;
    }
  }
};

DelayedTasks::DelayedTasks(std::shared_ptr<Clock> clock, std::string thread_name)
    : shared_(std::make_shared<Shared>()) {
  shared_->clock = clock ? std::move(clock) : real_clock();
  // The thread keeps the shared part alive, so the runner may also be
  // destroyed by one of its own tasks.
  shared_->thread = spawn_thread(std::move(thread_name), [s = shared_] { s->run(); });
}

DelayedTasks::~DelayedTasks() {
  std::thread thread;
  {
    std::lock_guard lock(shared_->mu);
    shared_->stop = true;
    ++shared_->changes;
    thread = std::move(shared_->thread);
  }
  shared_->cv.notify_all();
  if (thread.get_id() == std::this_thread::get_id())
    thread.detach();
  else if (thread.joinable())
    thread.join();
}

void DelayedTasks::after(std::chrono::nanoseconds delay, std::function<void()> task) {
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->stop) return;
    shared_->tasks.emplace(shared_->clock->now() + delay, std::move(task));
    ++shared_->changes;
  }
  shared_->cv.notify_all();
}

std::uint64_t DelayedTasks::finished() const {
  std::lock_guard lock(shared_->mu);
  return shared_->finished;
}

}  // namespace korva::feedback
