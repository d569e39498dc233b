// The main thread's loop on the GTK main loop: posted work runs from the
// toolkit's own dispatch, so windows, web views and the tray live on the
// thread that runs it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/event_loop.h"

namespace korva::platform::gtk {

class GtkEventLoop final : public shell::EventLoop {
 public:
  GtkEventLoop() = default;
  ~GtkEventLoop() override;
  bool post(std::function<void()> task) override;
  // Initialises GTK on the calling thread (fails the process with a text
  // when there is no display), runs `on_start`, then the GTK main loop.
  int run(std::function<void()> on_start = {}) override;
  void exit(int code) override;
  bool is_main_thread() const override;
  bool has_ended() const override;

 private:
  struct Queued;
  static int dispatch(void* data);

  mutable std::mutex mu_;
  std::optional<std::thread::id> main_;
  std::optional<int> exit_code_;
  bool ended_ = false;
  bool running_ = false;
  // Tasks posted but not yet run; drained and dropped when the loop ends.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace korva::platform::gtk
