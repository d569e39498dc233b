// The application handle: what every subsystem reaches the shell through. It is
// a cheap, copyable, thread-safe handle to one running application: managed
// state (one value per type), events to the pages and to listeners in the core,
// the main thread's event loop, the task pool of asynchronous commands, the
// key-value store service, and the IPC entry point.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

#include <nlohmann/json_fwd.hpp>

#include "base/clock.h"
#include "shell/event_loop.h"
#include "shell/task_pool.h"

namespace korva::shell {

class StoreService;  // shell/store.h

// Stops the process: a programming error the program cannot go on from. The
// text goes to the log and to standard error.
[[noreturn]] void fatal(std::string_view message);

// ---- Managed state ---------------------------------------------------------

// The failure of a managed-state lookup on behalf of a command.
struct StateError {
  std::string field;    // the parameter's name, camelCase
  std::string command;
  // "state not managed for field `{}` on command `{}`. You must call `.manage()`
  // before using this command"
  std::string display() const;
};

// ---- Events ------------------------------------------------------------------

// Where an event goes: every page, or the pages of one window label.
struct EventTarget {
  std::optional<std::string> label;  // none: every window
  static EventTarget all() { return {}; }
  static EventTarget window(std::string l) { return {std::move(l)}; }
  friend bool operator==(const EventTarget&, const EventTarget&) = default;
};

struct EmitError {
  std::string message;
  const std::string& display() const { return message; }
};
using EmitResult = std::expected<void, EmitError>;

// An event's payload. Objects keep their members in the order they were put in,
// so a payload written in a fixed key order reaches the pages in that order; a
// plain nlohmann::json converts to it with its keys sorted.
using Payload = nlohmann::ordered_json;

// Hands events to the pages (the window layer). Called for one event at a time,
// in emit order.
using PageSink = std::function<EmitResult(std::string_view event, const Payload& payload,
                                          const EventTarget& target)>;

// A listener in the core: gets the payload and the event's target. Events from
// pages arrive with the sending window's label as target.
using Listener = std::function<void(const Payload& payload, const EventTarget& target)>;
using ListenerId = std::uint64_t;

// ---- IPC calls ---------------------------------------------------------------

// Answers one call exactly once. Values travel as JSON text; a failure is a JSON
// value too (the commands' failures are JSON strings). Later answers are ignored.
class Reply {
 public:
  using Fn = std::function<void(bool ok, std::string json_text)>;
  Reply() = default;
  explicit Reply(Fn fn);
  void resolve(std::string json_text);
  void reject(std::string json_text);
  void reject_text(std::string_view message);  // rejects with the JSON string of `message`
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// One call: its command, body, calling window and reply (shell/invoke.h).
struct InvokeCall;

class App;
class WeakApp;

// The program's own dispatcher: true when it took the call (and will answer
// it); false leaves the call unanswered for the shell. The application handle
// is the one the call arrived at.
using InvokeHandler = std::function<bool(const App& app, InvokeCall& call)>;

// ---- The application -----------------------------------------------------------

struct AppOptions {
  std::filesystem::path app_data_dir;  // where relative store paths go
  std::shared_ptr<Clock> clock = real_clock();
  std::chrono::milliseconds store_save_delay{100};
  std::size_t max_task_threads = 64;
  std::chrono::milliseconds shutdown_timeout{5000};
  std::shared_ptr<EventLoop> loop;  // default: a HeadlessEventLoop
};

class App {
 public:
  static App create(AppOptions options = {});
  App() = default;  // an empty handle; only assignable
  explicit operator bool() const { return inner_ != nullptr; }

  // Managed state. manage() keeps the first value of each type; a second value
  // of the same type is refused (false) and released before manage() returns.
  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    return manage_erased(typeid(T), std::move(value));
  }
  template <class T>
  bool manage(T value) const {
    return manage<T>(std::make_shared<T>(std::move(value)));
  }
  // The value of type T, or null when none is managed.
  template <class T>
  std::shared_ptr<T> try_state() const {
    return std::static_pointer_cast<T>(state_erased(typeid(T)));
  }
  // The value of type T for parameter `field` of `command`.
  template <class T>
  std::expected<std::shared_ptr<T>, StateError> state(std::string_view field,
                                                      std::string_view command) const {
    if (auto v = try_state<T>()) return v;
    return std::unexpected(StateError{std::string(field), std::string(command)});
  }

  // Events. emit() goes to every page and every core listener of the name;
  // emit_to() to the pages of one window label and the core listeners. Page
  // delivery is serialised in emit order; core listeners run on the emitting
  // thread after it. The error is the page layer's.
  EmitResult emit(std::string_view event, const Payload& payload) const;
  EmitResult emit_to(std::string_view label, std::string_view event, const Payload& payload) const;
  ListenerId listen(std::string event, Listener listener) const;
  ListenerId once(std::string event, Listener listener) const;
  void unlisten(ListenerId id) const;
  // An event sent by a page of window `label`: reaches the core listeners.
  void deliver_from_page(std::string_view label, std::string_view event, const Payload& payload) const;
  // An event a page sends on to the pages of `target` (all of them for
  // EventTarget::all()): reaches the pages only, in order with every other
  // event; deliver_from_page() is its way to the core listeners.
  EmitResult send_to_pages(std::string_view event, const Payload& payload, const EventTarget& target) const;
  void set_page_sink(PageSink sink) const;

  // IPC: hands the call to the invoke handler; a call it does not take is
  // answered "Command {} not found". A JSON body whose arrays and objects nest
  // deeper than json::kMaxNesting never reaches the handler: it is answered
  // "invalid args for command `{}`: recursion limit exceeded".
  void set_invoke_handler(InvokeHandler handler) const;
  void invoke(InvokeCall call) const;

  // Threads and services.
  EventLoop& main_loop() const;
  bool is_main_thread() const;
  TaskPool& tasks() const;
  StoreService& stores() const;
  Clock& clock() const;
  const std::filesystem::path& app_data_dir() const;

  // Runs `work` on the main thread and waits for it (inline on the main thread).
  template <class F>
  auto run_on_main(F work, std::chrono::nanoseconds timeout = std::chrono::seconds(30)) const {
    return shell::run_on_main(main_loop(), std::move(work), clock(), timeout);
  }

  // The setup hook: called once on the main thread when the event loop starts,
  // before any posted work. An error stops the process: "Failed to setup app: {}".
  void set_setup_hook(std::function<std::expected<void, std::string>(const App&)> hook) const;

  // A handle that does not keep the application alive.
  WeakApp downgrade() const;

  // Runs the event loop on the calling thread until exit(); then shuts down (task
  // pool drained within the time-out, stores flushed) and returns the exit code.
  int run() const;
  void exit(int code) const;
  // The shutdown steps of run(), for runs that never start the loop. Idempotent.
  void shutdown() const;
  // Lets go of everything the application holds for its parts: the managed
  // states (the last managed first), then the core listeners, the invoke
  // handler, the page sink and the setup hook. Parts that hold one another
  // (or the application) through these would otherwise keep the whole run
  // alive past its end. For the very end of a run, once every thread that
  // uses them has stopped: lookups answer null afterwards. The values are
  // released outside the application's locks, so their destructors may
  // still use the handle and find the states managed before theirs.
  void release_state() const;
  // Whether release_state() has begun. A thread that outlived the end of the
  // run (its wait was bounded) tells by it that a missing state is gone, not
  // yet to come, and leaves its work undone instead of stopping the process.
  bool state_released() const;

  struct Inner;

 private:
  bool manage_erased(std::type_index type, std::shared_ptr<void> value) const;
  std::shared_ptr<void> state_erased(std::type_index type) const;
  EmitResult emit_impl(std::string_view event, const Payload& payload, const EventTarget& target) const;
  friend class WeakApp;
  EmitResult to_pages(std::string_view event, const Payload& payload, const EventTarget& target) const;
  std::shared_ptr<Inner> inner_;
};

// A handle that does not keep the application alive: for callbacks that the
// application itself holds (listeners, managed state), which would otherwise
// keep it from ever being released.
class WeakApp {
 public:
  WeakApp() = default;
  // The application, or an empty handle once it is gone.
  App lock() const;

 private:
  friend class App;
  std::weak_ptr<App::Inner> inner_;
};

}  // namespace korva::shell
