/*
 * Runs a keyboard listener's thread and the owner-side calls that read from it. start() makes two
 * channels, one for KeyEvents and one for a single readiness message. It moves their sending ends,
 * with the shared running flag, into run_listener on a new thread, and the listener keeps the
 * receivers. run_listener installs the tap and reports success or the failure line once. It then
 * pumps until the flag goes false, refreshing the swallowable keys whenever the blocking set's
 * version changes and re-arming when the hooks ask. stop() clears the flag and joins.
 */
#include "shortcut/listener.h"

#include <cstdio>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/thread.h"

namespace korva::shortcut {

namespace {

// How long the thread waits for input before it looks at its flags again, so
// a stop is noticed within this time.
constexpr std::chrono::milliseconds kPumpWait{10};

void to_stderr(std::string_view line) { fmt::print(stderr, "{}\n", line); }

// Everything the thread owns, moved in whole. running is shared with the listener so that stop()
// can end the loop from the owner's side.
struct ThreadArgs {
  std::shared_ptr<platform::KeySource> source;
  std::shared_ptr<BlockingHotkeys> blocking;
  Sender<KeyEvent> events;
  Sender<std::optional<std::string>> ready;
  std::shared_ptr<std::atomic<bool>> running;
  ListenerReport report;
};

void run_listener(ThreadArgs args) {
  ListenerHooks hooks(*args.source, std::move(args.events), args.blocking, args.report);
  auto tap = args.source->open(hooks);
  if (!tap) {
    const char* what = tap.error().part == platform::TapError::Part::Keyboard ? "keyboard" : "mouse";
    std::string line = fmt::format("Failed to install {} hook: {}", what, tap.error().message);
    args.report(line);
    (void)args.ready.send(std::move(line));
    return;  // the hooks go, and with them the sending end: the owner sees the events end
  }
  (void)args.ready.send(std::nullopt);
  // Only one readiness message is ever sent, so the sending end is let go at once.
  args.ready.reset();
  // Starts empty, so the first pass always pushes the swallow targets to the tap, whatever version
  // the set starts at.
  std::optional<std::uint64_t> swallowable_version;
  while (args.running->load(std::memory_order_acquire)) {
    // A back-end that withholds only what it claimed ahead learns the
    // current hotkeys before the next input arrives.
    if (args.blocking && swallowable_version != args.blocking->version()) {
      // The version is read before the snapshot. A change made between the two reads then differs
      // on the next pass and is pushed again, rather than being missed.
      swallowable_version = args.blocking->version();
      std::vector<Hotkey> hotkeys = args.blocking->snapshot();
      (*tap)->set_swallowable(swallow_targets(hotkeys));
    }
    (*tap)->pump(kPumpWait);
    // Session signals reach the hooks during pump on this thread, so the re-arm they ask for is
    // carried out here, between pumps.
    if (hooks.take_rearm_request()) {
      if ((*tap)->rearm()) {
        args.report("pelto-keys: re-armed hooks after session/power change");
      } else {
        args.report("pelto-keys: failed to re-install hooks after session/power change");
      }
    }
  }
  // Removes the tap while the hooks it calls into still exist. The hooks and their event sender go
  // when this returns, which ends the events for the owner.
  tap->reset();
}

}  // namespace

// No blocking set, so this listener only observes and never swallows.
std::expected<KeyboardListener, HotkeyError> KeyboardListener::create(std::shared_ptr<platform::KeySource> source,
                                                                      ListenerOptions options) {
  return start(std::move(source), nullptr, std::move(options));
}

std::expected<KeyboardListener, HotkeyError> KeyboardListener::with_blocking(
    std::shared_ptr<platform::KeySource> source, std::shared_ptr<BlockingHotkeys> blocking, ListenerOptions options) {
  return start(std::move(source), std::move(blocking), std::move(options));
}

std::expected<KeyboardListener, HotkeyError> KeyboardListener::start(std::shared_ptr<platform::KeySource> source,
                                                                     std::shared_ptr<BlockingHotkeys> blocking,
                                                                     ListenerOptions options) {
  // A null source fails here, before any channel or thread exists.
  if (!source) return std::unexpected(HotkeyError::of(HotkeyErrorKind::Platform, "no key source"));
  auto [tx, rx] = channel<KeyEvent>();
  auto [ready_tx, ready_rx] = channel<std::optional<std::string>>();
  KeyboardListener listener;
  listener.events_ = std::move(rx);
  listener.ready_ = std::move(ready_rx);
  // Shared with the thread and true from the start; only stop() sets it false.
  listener.running_ = std::make_shared<std::atomic<bool>>(true);
  listener.clock_ = options.clock ? std::move(options.clock) : real_clock();
  ThreadArgs args{std::move(source), std::move(blocking), std::move(tx), std::move(ready_tx), listener.running_,
                  options.report ? std::move(options.report) : ListenerReport(to_stderr)};
  // If the spawn throws, Io is returned and the unused listener is destroyed; its stop() finds no
  // joinable thread.
  try {
    listener.thread_ =
        spawn_thread("key-listener", [args = std::move(args)]() mutable { run_listener(std::move(args)); });
  } catch (const std::system_error& e) {
    return std::unexpected(HotkeyError::of(HotkeyErrorKind::Io, e.what()));
  }
  return listener;
}

// Stops and joins this listener's own thread before taking over the other's. The moved-from
// shared_ptr is null and the moved-from thread is not joinable, so other's later stop() does
// nothing.
KeyboardListener& KeyboardListener::operator=(KeyboardListener&& other) noexcept {
  if (this != &other) {
    stop();
    events_ = std::move(other.events_);
    ready_ = std::move(other.ready_);
    readiness_ = std::move(other.readiness_);
    running_ = std::move(other.running_);
    clock_ = std::move(other.clock_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

KeyboardListener::~KeyboardListener() { stop(); }

// Can be called again: a second call stores false on the same flag (or none), and the joined
// thread is no longer joinable.
void KeyboardListener::stop() {
  if (running_) running_->store(false, std::memory_order_release);
  if (thread_.joinable()) thread_.join();
}

// An empty receiver yields none, the same as an empty queue.
std::optional<KeyEvent> KeyboardListener::try_recv() {
  if (!events_) return std::nullopt;
  auto event = events_.try_recv();
  if (!event) return std::nullopt;
  return *event;
}

std::expected<KeyEvent, HotkeyError> KeyboardListener::recv_timeout(std::chrono::nanoseconds timeout) {
  if (!events_) return std::unexpected(HotkeyError::of(HotkeyErrorKind::EventLoopNotRunning));
  auto event = events_.recv_for(*clock_, timeout);
  if (event) return *event;
  if (event.error() == RecvError::Timeout) return std::unexpected(HotkeyError::of(HotkeyErrorKind::Timeout));
  return std::unexpected(HotkeyError::of(HotkeyErrorKind::EventLoopNotRunning));
}

// The first definite answer is cached in readiness_, so later calls return it without touching the
// channel. Timeout is never cached. Example: the thread sent nullopt, so the first call caches
// success, and every later call returns success even after the thread has ended.
std::expected<void, HotkeyError> KeyboardListener::wait_ready(std::chrono::nanoseconds timeout) {
  if (readiness_) return *readiness_;
  if (!ready_) return std::unexpected(HotkeyError::of(HotkeyErrorKind::EventLoopNotRunning));
  auto message = ready_.recv_for(*clock_, timeout);
  if (!message) {
    if (message.error() == RecvError::Timeout) return std::unexpected(HotkeyError::of(HotkeyErrorKind::Timeout));
    // The channel closed with no message: the thread ended without saying. This answer is final.
    readiness_ = std::unexpected(HotkeyError::of(HotkeyErrorKind::EventLoopNotRunning));
  } else if (*message) {
    // The failure line the thread sent becomes the message of the Platform error.
    readiness_ = std::unexpected(HotkeyError::of(HotkeyErrorKind::Platform, std::move(**message)));
  } else {
    readiness_ = std::expected<void, HotkeyError>();
  }
  return *readiness_;
}

}  // namespace korva::shortcut
