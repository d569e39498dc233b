#include "platform/linux/gtk/gtk_event_loop.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

#include "base/sanitizer_sync.h"

namespace korva::platform::gtk {

// One posted task; `alive` is false once the loop has ended, so work still
// queued in GLib's context is dropped instead of run.
struct GtkEventLoop::Queued {
  std::function<void()> task;
  std::shared_ptr<std::atomic<bool>> alive;
  GtkEventLoop* loop;
};

GtkEventLoop::~GtkEventLoop() { alive_->store(false); }

int GtkEventLoop::dispatch(void* data) {
  taken_over(data);
  std::unique_ptr<Queued> q(static_cast<Queued*>(data));
  if (!q->alive->load()) return G_SOURCE_REMOVE;
  {
    std::lock_guard lock(q->loop->mu_);
    if (q->loop->exit_code_) return G_SOURCE_REMOVE;
  }
  try {
    q->task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "korva: a main-thread task failed: %s\n", e.what());
  } catch (...) {
    std::fputs("korva: a main-thread task failed\n", stderr);
  }
  return G_SOURCE_REMOVE;
}

bool GtkEventLoop::post(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    if (ended_ || exit_code_) return false;
  }
  auto* q = new Queued{std::move(task), alive_, this};
  // A source of the default context, never run inline (even on the main
  // thread): work posted before run() waits for GTK's main loop. The context
  // hands the task over under GLib's own lock.
  handed_over(q);
  g_idle_add_full(G_PRIORITY_DEFAULT, &GtkEventLoop::dispatch, q, nullptr);
  return true;
}

int GtkEventLoop::run(std::function<void()> on_start) {
  {
    std::lock_guard lock(mu_);
    main_ = std::this_thread::get_id();
    running_ = true;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("korva: cannot open the display for the windows (is DISPLAY set?)\n", stderr);
    std::lock_guard lock(mu_);
    ended_ = true;
    alive_->store(false);
    return 1;
  }
  if (on_start) {
    try {
      on_start();
    } catch (...) {
      std::fputs("korva: the start-up work failed\n", stderr);
    }
  }
  bool exit_now;
  {
    std::lock_guard lock(mu_);
    exit_now = exit_code_.has_value();
  }
  if (!exit_now) gtk_main();
  std::lock_guard lock(mu_);
  ended_ = true;
  running_ = false;
  alive_->store(false);
  return exit_code_.value_or(0);
}

void GtkEventLoop::exit(int code) {
  {
    std::lock_guard lock(mu_);
    if (exit_code_) return;
    exit_code_ = code;
    if (!running_) return;
  }
  // gtk_main_quit belongs to the main thread; a new source wakes the loop.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](void*) -> gboolean {
        if (gtk_main_level() > 0) gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

bool GtkEventLoop::is_main_thread() const {
  std::lock_guard lock(mu_);
  return main_ && *main_ == std::this_thread::get_id();
}

bool GtkEventLoop::has_ended() const {
  std::lock_guard lock(mu_);
  return ended_;
}

}  // namespace korva::platform::gtk
