/*
 * Runs main-thread work without a display. post() appends a task to a mutex-guarded queue and
 * wakes run(). run() records the calling thread as the main thread, calls on_start, then runs one
 * task at a time until exit() sets a code. From then on post() refuses work, and is_main_thread()
 * reads false once the loop has ended.
 */
#include "shell/event_loop.h"

#include <exception>

#include "base/log.h"

namespace korva::shell {

namespace {
constexpr std::string_view kTarget = "korva_app_lib::shell";
}

const char* display(MainThreadError e) {
  switch (e) {
    case MainThreadError::Stopped: return "the main thread's event loop has ended";
    case MainThreadError::Timeout: return "the main thread did not answer in time";
  }
  return "";
}

bool HeadlessEventLoop::post(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    // Refuses as soon as exit() has set a code, not only after the loop has ended, so nothing is
    // queued that would only be dropped.
    if (ended_ || exit_code_) return false;
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
  return true;
}

int HeadlessEventLoop::run(std::function<void()> on_start) {
  {
    std::lock_guard lock(mu_);
    main_ = std::this_thread::get_id();
  }
  if (on_start) on_start();
  int code = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return exit_code_.has_value() || !queue_.empty(); });
      // The exit code wins over queued work: with tasks still waiting, the loop ends here and
      // those tasks are dropped below.
      if (exit_code_) {
        code = *exit_code_;
        ended_ = true;
        break;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      log::error(kTarget, "a main-thread task failed: {}", e.what());
    } catch (...) {
      log::error(kTarget, "a main-thread task failed with an unknown exception");
    }
  }
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    dropped.swap(queue_);
  }
  return code;  // dropped tasks are destroyed here, outside the lock
}

void HeadlessEventLoop::exit(int code) {
  {
    std::lock_guard lock(mu_);
    if (!exit_code_) exit_code_ = code;
  }
  cv_.notify_all();
}

bool HeadlessEventLoop::is_main_thread() const {
  std::lock_guard lock(mu_);
  return main_ && *main_ == std::this_thread::get_id() && !ended_;
}

bool HeadlessEventLoop::has_ended() const {
  std::lock_guard lock(mu_);
  return ended_ || exit_code_.has_value();
}

}  // namespace korva::shell
