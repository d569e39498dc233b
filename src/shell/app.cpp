/*
 * Implements the application handle: App is a shared pointer to one Inner that holds the event
 * loop, task pool, store service, type-keyed managed state, event listeners, command handler, page
 * sink and setup hook. create builds the services, and run drives the loop, calls the setup hook
 * inside it, then shuts down once. Events go first to the page sink and then to core listeners.
 * Commands pass a nesting check and go to the single invoke handler. release_state empties the
 * state in reverse order of management and drops all callbacks, so App copies they captured stop
 * holding Inner alive.
 */
#include "shell/app.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "base/log.h"
#include "base/thread.h"
#include "shell/invoke.h"
#include "shell/store.h"

namespace korva::shell {

namespace {
constexpr std::string_view kTarget = "korva_app_lib::shell";
}

// The message goes to the flushed log and to stderr, then abort ends the process without
// destructors or exit handlers, so unflushed stores are not saved.
void fatal(std::string_view message) {
  log::error(kTarget, "{}", message);
  log::flush();
  // %.*s with the size is needed because a string_view need not end in a null character.
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

std::string StateError::display() const {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using "
      "this command",
      field, command);
}

// ---- Reply -----------------------------------------------------------------

struct Reply::State {
  // exchange(true) lets only the first resolve or reject, even across threads, reach fn; later
  // calls do nothing.
  std::atomic<bool> answered{false};
  Fn fn;
};

Reply::Reply(Fn fn) : state_(std::make_shared<State>()) { state_->fn = std::move(fn); }

void Reply::resolve(std::string json_text) {
  // A Reply without shared state does nothing. The flag is set even when fn is empty.
  if (!state_ || state_->answered.exchange(true)) return;
  if (state_->fn) state_->fn(true, std::move(json_text));
}

void Reply::reject(std::string json_text) {
  if (!state_ || state_->answered.exchange(true)) return;
  if (state_->fn) state_->fn(false, std::move(json_text));
}

void Reply::reject_text(std::string_view message) {
  // Compact JSON without ASCII escaping; invalid UTF-8 is replaced instead of throwing. "oops" is
  // sent as "\"oops\"".
  reject(nlohmann::json(std::string(message)).dump(-1, ' ', false,
                                                   nlohmann::json::error_handler_t::replace));
}

bool Reply::answered() const { return state_ && state_->answered.load(); }

// ---- App -------------------------------------------------------------------

struct App::Inner {
  AppOptions options;
  std::shared_ptr<EventLoop> loop;
  std::unique_ptr<TaskPool> tasks;
  std::unique_ptr<StoreService> stores;

  std::mutex state_mu;
  // The shared_ptr<void> keeps the deleter of the real type, so erasing an entry destroys the
  // object correctly.
  std::unordered_map<std::type_index, std::shared_ptr<void>> state;
  std::vector<std::type_index> state_order;  // the types in the order they were managed
  bool state_released = false;

  std::mutex delivery_mu;  // one page delivery at a time, in emit order
  PageSink page_sink;      // guarded by delivery_mu

  struct Entry {
    std::string event;
    Listener listener;
    bool once = false;
  };
  mutable std::shared_mutex listeners_mu;
  // Ids only grow, so the map's key order is registration order.
  std::map<ListenerId, Entry> listeners;  // in registration order
  // Starts at 1, so 0 is never issued as a listener id.
  std::atomic<ListenerId> next_listener{1};

  std::shared_mutex invoke_mu;
  InvokeHandler invoke_handler;

  std::function<std::expected<void, std::string>(const App&)> setup_hook;  // before run()
  std::once_flag shutdown_once;
};

App App::create(AppOptions options) {
  App app;
  app.inner_ = std::make_shared<Inner>();
  auto& in = *app.inner_;
  // The default clock is filled in before being copied, so the pool, the store service and
  // App::clock get the same value.
  if (!options.clock) options.clock = real_clock();
  in.loop = options.loop ? options.loop : std::make_shared<HeadlessEventLoop>();
  TaskPoolOptions pool;
  pool.name = "korva-task";
  pool.max_threads = options.max_task_threads;
  pool.clock = options.clock;
  in.tasks = std::make_unique<TaskPool>(pool);
  StoreServiceOptions store;
  store.base_dir = options.app_data_dir;
  store.save_delay = options.store_save_delay;
  store.clock = options.clock;
  in.stores = std::make_unique<StoreService>(store);
  // Moved last because the option blocks above still read from it.
  in.options = std::move(options);
  return app;
}

// The first value managed for a type wins and later ones are refused. The refused pointer is kept
// past the lock, so its destructor may call back into the state functions without deadlocking on
// state_mu.
bool App::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
  std::shared_ptr<void> refused;
  {
    std::lock_guard lock(inner_->state_mu);
    auto [it, inserted] = inner_->state.try_emplace(type, value);
    if (inserted) {
      inner_->state_order.push_back(type);
      return true;
    }
    refused = std::move(value);
  }
  log::debug(kTarget, "managed state of type {} is already registered; the new value is dropped",
             type.name());
  return false;  // `refused` (the last owner, unless the caller kept a copy) goes here
}

bool App::state_released() const {
  std::lock_guard lock(inner_->state_mu);
  return inner_->state_released;
}

// Returns a copy of the pointer, which keeps the object alive even if release_state erases it
// meanwhile. It is null if the type was never managed or has been released.
std::shared_ptr<void> App::state_erased(std::type_index type) const {
  std::lock_guard lock(inner_->state_mu);
  auto it = inner_->state.find(type);
  return it == inner_->state.end() ? nullptr : it->second;
}

// delivery_mu serialises deliveries, so pages get events in emit order. With no sink the result is
// an empty success. A std::exception from the sink becomes an EmitError; other exceptions
// propagate.
EmitResult App::to_pages(std::string_view event, const Payload& payload, const EventTarget& target) const {
  std::lock_guard lock(inner_->delivery_mu);
  if (!inner_->page_sink) return {};
  try {
    return inner_->page_sink(event, payload, target);
  } catch (const std::exception& e) {
    return std::unexpected(EmitError{e.what()});
  }
}

// Reaches only the pages; core listeners are not called.
EmitResult App::send_to_pages(std::string_view event, const Payload& payload, const EventTarget& target) const {
  return to_pages(event, payload, target);
}

// Matching listeners are copied under the lock, and once-listeners are erased during the same
// scan, so two concurrent emits cannot both fire them. The copies run unlocked, so they may
// listen, unlisten or emit. Example: with listener 1 (once, "a") and listener 2 ("a"), emit("a")
// calls both and removes 1, and the next emit("a") calls only 2. Listener failures are only
// logged; the page result is returned.
EmitResult App::emit_impl(std::string_view event, const Payload& payload, const EventTarget& target) const {
  EmitResult result = to_pages(event, payload, target);
  // Core listeners run outside the delivery lock so that they may emit.
  std::vector<Listener> to_call;
  {
    std::unique_lock lock(inner_->listeners_mu);
    for (auto it = inner_->listeners.begin(); it != inner_->listeners.end();) {
      if (it->second.event == event) {
        to_call.push_back(it->second.listener);
        if (it->second.once) {
          it = inner_->listeners.erase(it);
          continue;
        }
      }
      ++it;
    }
  }
  for (auto& l : to_call) {
    try {
      l(payload, target);
    } catch (const std::exception& e) {
      log::error(kTarget, "listener of event {} failed: {}", event, e.what());
    } catch (...) {
      log::error(kTarget, "listener of event {} failed", event);
    }
  }
  return result;
}

EmitResult App::emit(std::string_view event, const Payload& payload) const {
  return emit_impl(event, payload, EventTarget::all());
}

EmitResult App::emit_to(std::string_view label, std::string_view event, const Payload& payload) const {
  return emit_impl(event, payload, EventTarget::window(std::string(label)));
}

ListenerId App::listen(std::string event, Listener listener) const {
  ListenerId id = inner_->next_listener++;
  std::unique_lock lock(inner_->listeners_mu);
  inner_->listeners.emplace(id, Inner::Entry{std::move(event), std::move(listener), false});
  return id;
}

ListenerId App::once(std::string event, Listener listener) const {
  ListenerId id = inner_->next_listener++;
  std::unique_lock lock(inner_->listeners_mu);
  inner_->listeners.emplace(id, Inner::Entry{std::move(event), std::move(listener), true});
  return id;
}

// An unknown id is ignored. The removed entry is destroyed after the unlock, so its captures are
// released outside the lock. A call already copied by a running emit still happens.
void App::unlisten(ListenerId id) const {
  Inner::Entry removed;
  std::unique_lock lock(inner_->listeners_mu);
  auto it = inner_->listeners.find(id);
  if (it == inner_->listeners.end()) return;
  removed = std::move(it->second);
  inner_->listeners.erase(it);
  lock.unlock();
}

// Core listeners receive the source window as their target.
void App::deliver_from_page(std::string_view label, std::string_view event, const Payload& payload) const {
  // Page events go to core listeners only, not back to the pages.
  std::vector<Listener> to_call;
  {
    std::unique_lock lock(inner_->listeners_mu);
    for (auto it = inner_->listeners.begin(); it != inner_->listeners.end();) {
      if (it->second.event == event) {
        to_call.push_back(it->second.listener);
        if (it->second.once) {
          it = inner_->listeners.erase(it);
          continue;
        }
      }
      ++it;
    }
  }
  EventTarget from = EventTarget::window(std::string(label));
  for (auto& l : to_call) {
    try {
      l(payload, from);
    } catch (const std::exception& e) {
      log::error(kTarget, "listener of event {} failed: {}", event, e.what());
    } catch (...) {
      log::error(kTarget, "listener of event {} failed", event);
    }
  }
}

// Taking delivery_mu makes the swap wait for a delivery in progress.
void App::set_page_sink(PageSink sink) const {
  std::lock_guard lock(inner_->delivery_mu);
  inner_->page_sink = std::move(sink);
}

void App::set_invoke_handler(InvokeHandler handler) const {
  std::unique_lock lock(inner_->invoke_mu);
  inner_->invoke_handler = std::move(handler);
}

// The handler is copied under a shared lock and called unlocked, so it may replace itself. A
// handler returning true must answer the reply itself; false, or no handler, rejects with "Command
// X not found".
void App::invoke(InvokeCall call) const {
  // Copying and decoding a body are recursive: one nested deeper than any JSON
  // entry point allows is refused before a handler sees it.
  if (auto* body = std::get_if<nlohmann::json>(&call.body); body && !json::value_nesting_within_limit(*body)) {
    call.reply.reject_text(fmt::format("invalid args for command `{}`: recursion limit exceeded", call.command));
    return;
  }
  InvokeHandler handler;
  {
    std::shared_lock lock(inner_->invoke_mu);
    handler = inner_->invoke_handler;
  }
  bool handled = false;
  if (handler) handled = handler(*this, call);
  if (!handled) call.reply.reject_text(fmt::format("Command {} not found", call.command));
}

// These references point into Inner and stay valid only while some App keeps it alive.
EventLoop& App::main_loop() const { return *inner_->loop; }
bool App::is_main_thread() const { return inner_->loop->is_main_thread(); }
TaskPool& App::tasks() const { return *inner_->tasks; }
StoreService& App::stores() const { return *inner_->stores; }
Clock& App::clock() const { return *inner_->options.clock; }
const std::filesystem::path& App::app_data_dir() const { return inner_->options.app_data_dir; }

void App::set_setup_hook(std::function<std::expected<void, std::string>(const App&)> hook) const {
  inner_->setup_hook = std::move(hook);
}

// The lambda holds its own App copy, so Inner outlives the callback. A failed setup hook is fatal.
// Shutdown runs after the loop returns, and the loop's exit code is returned.
int App::run() const {
  set_current_thread_name("main");
  App self = *this;
  int code = inner_->loop->run([self] {
    if (!self.inner_->setup_hook) return;
    auto r = self.inner_->setup_hook(self);
    if (!r) fatal(fmt::format("Failed to setup app: {}", r.error()));
  });
  shutdown();
  return code;
}

void App::exit(int code) const { inner_->loop->exit(code); }

// The weak handle does not keep Inner alive.
WeakApp App::downgrade() const {
  WeakApp weak;
  weak.inner_ = inner_;
  return weak;
}

// The returned App has a null inner_ once every strong App is gone.
App WeakApp::lock() const {
  App app;
  app.inner_ = inner_.lock();
  return app;
}

// call_once makes the shutdown in run and any explicit call act only once. Tasks are stopped,
// within the timeout, before the stores are flushed, so their last writes are included. The local
// copy keeps Inner alive until it ends.
void App::shutdown() const {
  auto inner = inner_;
  std::call_once(inner->shutdown_once, [&] {
    inner->tasks->shutdown(inner->options.shutdown_timeout);
    inner->stores->flush_all();
    log::flush();
  });
}

void App::release_state() const {
  // The states go one at a time, the last managed first, as the parts of a
  // run are built on the ones before them: a part's destructor (stopping its
  // threads, say) still finds the settings and whatever else came earlier.
  // Each is taken out under the lock and destroyed after it, so that such a
  // destructor does not find the lock taken.
  {
    // The flag is set before any value is removed, so state_released() reports true while the
    // destructors run.
    std::lock_guard lock(inner_->state_mu);
    inner_->state_released = true;
  }
  for (;;) {
    std::shared_ptr<void> value;
    {
      std::lock_guard lock(inner_->state_mu);
      if (inner_->state_order.empty()) break;
      auto it = inner_->state.find(inner_->state_order.back());
      inner_->state_order.pop_back();
      // A type still listed in the order but gone from the map is skipped.
      if (it == inner_->state.end()) continue;
      value = std::move(it->second);
      inner_->state.erase(it);
    }
  }
  // Listeners, handler, sink and hook are swapped out under their own locks and destroyed when
  // this function returns, outside those locks. After this, emits reach no listeners, the page
  // sink answers with an empty success, and invoke rejects every command as not found.
  std::map<ListenerId, Inner::Entry> listeners;
  InvokeHandler handler;
  PageSink sink;
  std::function<std::expected<void, std::string>(const App&)> hook;
  {
    std::unique_lock lock(inner_->listeners_mu);
    listeners.swap(inner_->listeners);
  }
  {
    std::unique_lock lock(inner_->invoke_mu);
    handler.swap(inner_->invoke_handler);
  }
  {
    std::lock_guard lock(inner_->delivery_mu);
    sink.swap(inner_->page_sink);
  }
  hook.swap(inner_->setup_hook);
}

}  // namespace korva::shell
