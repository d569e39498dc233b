/*
 * Runs the shortcut manager thread, which owns a HotkeyManager and maps binding ids to hotkey ids,
 * and the calls other threads use to reach it. Callers send Register or Unregister commands
 * through PeltoKeysState and wait a bounded time for the reply. The thread serves commands one at
 * a time, each after draining the queued hotkey events, which it hands to the dispatch with the
 * binding's id and text. init_pelto_keys_shortcuts creates the manager and thread, registers the
 * bindings and hands the state to the app. shutdown() sends Shutdown, joins the manager thread,
 * then the forwarder.
 */
#include "shortcut/pelto_keys.h"

#include <map>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "base/thread.h"
#include "settings/app_state.h"
#include "settings/defaults.h"
#include "shortcut/handler.h"
#include "shortcut/seams.h"

namespace korva::shortcut {

namespace {

// The longest the manager thread waits for a command before it serves the
// hotkey events again: the bound on how long a press waits to be dispatched.
constexpr std::chrono::milliseconds kCommandWait{10};

struct Registration {
  std::string binding_id;
  std::string hotkey_text;  // as the binding registered it, handed to the dispatch
  Hotkey hotkey;
};

// The manager thread's own tables; no other thread touches them.
struct Tables {
  // binding_to_hotkey finds a binding's current hotkey when it is registered again or
  // unregistered. hotkey_to_binding turns an incoming event's id back into the binding.
  std::map<std::string, HotkeyId> binding_to_hotkey;
  std::map<HotkeyId, Registration> hotkey_to_binding;
};

// Runs the dispatch on the manager thread. Exceptions are logged and not rethrown, so a failing
// handler does not end the thread.
void dispatch_event(const Tables& tables, const HotkeyEvent& event, const ShortcutDispatch& dispatch) {
  auto it = tables.hotkey_to_binding.find(event.id);
  if (it == tables.hotkey_to_binding.end()) return;  // unregistered a moment ago
  const Registration& r = it->second;
  log::debug(kPeltoKeysTarget, "pelto-keys event: binding={}, hotkey={}, state={}", r.binding_id, r.hotkey_text,
             hotkey_state_name(event.state));
  try {
    // pressed is true only for HotkeyState::Pressed; every other state is reported as not pressed.
    dispatch(r.binding_id, r.hotkey_text, event.state == HotkeyState::Pressed, event.at);
  } catch (const std::exception& e) {
    log::error(kPeltoKeysTarget, "Shortcut dispatch for {} failed: {}", r.binding_id, e.what());
  } catch (...) {
    log::error(kPeltoKeysTarget, "Shortcut dispatch for {} failed", r.binding_id);
  }
}

ShortcutResult serve_register(Tables& tables, HotkeyManager& manager, const std::string& binding_id,
                              const std::string& text) {
  // Text that does not parse is rejected before the tables or the manager are touched.
  auto hotkey = parse_hotkey(text);
  if (!hotkey) return std::unexpected(fmt::format("Failed to parse hotkey '{}': {}", text, hotkey.error().display()));

  std::optional<HotkeyId> old;
  if (auto it = tables.binding_to_hotkey.find(binding_id); it != tables.binding_to_hotkey.end()) old = it->second;
  if (old) {
    auto& current = tables.hotkey_to_binding.at(*old);
    // Compares parsed hotkeys, not text. So the same combination written differently keeps its id,
    // and only the text handed to the dispatch changes.
    if (current.hotkey == *hotkey) {
      // The same combination again: it stays registered under its id.
      current.hotkey_text = text;
      log::debug(kPeltoKeysTarget, "Registered pelto-keys shortcut: {} -> {}", binding_id, hotkey_debug(*hotkey));
      return {};
    }
  }
  auto id = manager.register_hotkey(*hotkey);
  if (!id) return std::unexpected(fmt::format("Failed to register hotkey: {}", id.error().display()));
  if (old) {
    // Released only now, so that a refused combination leaves the old one
    // working, and no longer kept anywhere, so none stays grabbed unseen.
    (void)manager.unregister(*old);
    tables.hotkey_to_binding.erase(*old);
  }
  // operator[] overwrites the binding's previous id, so the binding now maps only to the new one.
  tables.binding_to_hotkey[binding_id] = *id;
  tables.hotkey_to_binding[*id] = Registration{binding_id, text, *hotkey};
  log::debug(kPeltoKeysTarget, "Registered pelto-keys shortcut: {} -> {}", binding_id, hotkey_debug(*hotkey));
  return {};
}

// An unknown binding id succeeds with nothing to do.
ShortcutResult serve_unregister(Tables& tables, HotkeyManager& manager, const std::string& binding_id) {
  auto it = tables.binding_to_hotkey.find(binding_id);
  if (it == tables.binding_to_hotkey.end()) return {};
  HotkeyId id = it->second;
  tables.binding_to_hotkey.erase(it);
  if (auto r = manager.unregister(id); !r)
    return std::unexpected(fmt::format("Failed to unregister hotkey: {}", r.error().display()));
  tables.hotkey_to_binding.erase(id);
  log::debug(kPeltoKeysTarget, "Unregistered pelto-keys shortcut: {}", binding_id);
  return {};
}

// Sends one request and waits for its reply.
ShortcutResult request(PeltoKeysState& state, std::string_view what,
                       const std::function<PeltoKeysCommand(ReplySender<ShortcutResult>)>& make) {
  // make wraps the fresh reply sender into the command, so each request waits on its own reply
  // channel. A failed send, or no reply within kPeltoKeysReplyTimeout, becomes an error string
  // naming the command.
  auto [reply, answer] = reply_channel<ShortcutResult>();
  if (!state.send(make(std::move(reply)))) return std::unexpected(fmt::format("Failed to send {} command", what));
  auto got = answer.recv_for(state.clock(), kPeltoKeysReplyTimeout);
  if (!got) return std::unexpected(fmt::format("Failed to receive {} response", what));
  return std::move(*got);
}

}  // namespace

void pelto_keys_manager_thread(Receiver<PeltoKeysCommand> commands, ShortcutDispatch dispatch, HotkeyManager manager,
                               std::shared_ptr<Clock> clock) {
  log::info(kPeltoKeysTarget, "pelto-keys manager thread started");
  Tables tables;
  for (;;) {
    // Queued events go before any command.
    while (auto event = manager.try_recv()) dispatch_event(tables, *event, dispatch);

    auto command = commands.recv_for(*clock, kCommandWait);
    // A timeout only loops back to drain events. A disconnected command channel ends the thread
    // just as Shutdown does.
    if (!command) {
      if (command.error() == RecvError::Timeout) continue;
      log::info(kPeltoKeysTarget, "Command channel disconnected, shutting down");
      break;
    }
    // Shutdown ends the loop at once. The manager, a by-value parameter, is destroyed when the
    // function returns.
    if (std::holds_alternative<PeltoKeysCommand::Shutdown>(command->body)) {
      log::info(kPeltoKeysTarget, "pelto-keys manager thread shutting down");
      break;
    }
    if (auto* reg = std::get_if<PeltoKeysCommand::Register>(&command->body)) {
      reg->reply.send(serve_register(tables, manager, reg->binding_id, reg->hotkey));
    } else if (auto* unreg = std::get_if<PeltoKeysCommand::Unregister>(&command->body)) {
      unreg->reply.send(serve_unregister(tables, manager, unreg->binding_id));
    }
  }
  log::info(kPeltoKeysTarget, "pelto-keys manager thread stopped");
}

PeltoKeysState::PeltoKeysState(Sender<PeltoKeysCommand> sender, std::thread manager_thread,
                               std::shared_ptr<Clock> clock)
    : command_sender_(std::move(sender)),
      manager_thread_(std::move(manager_thread)),
      clock_(clock ? std::move(clock) : real_clock()) {}

// Shuts the threads down before clearing the recording fields under recording_mu.
PeltoKeysState::~PeltoKeysState() {
  shutdown();
  std::lock_guard lock(recording_mu);
  recording_listener.reset();
  recording_binding_id.reset();
}

// sender_mu_ keeps a send from overlapping shutdown's send and reset of the same sender.
bool PeltoKeysState::send(PeltoKeysCommand command) {
  std::lock_guard lock(sender_mu_);
  return command_sender_.send(std::move(command)).has_value();
}

// Order: the flags clear first. Then Shutdown is sent and the sender reset under sender_mu_, so
// later requests reach a reset sender. The manager thread is then moved out under thread_mu_ and
// joined outside the lock. A second call finds no joinable thread.
void PeltoKeysState::shutdown() {
  forwarder_running->store(false);
  recording_active.store(false);
  {
    std::lock_guard lock(sender_mu_);
    (void)command_sender_.send(PeltoKeysCommand{PeltoKeysCommand::Shutdown{}});
    command_sender_.reset();
  }
  std::thread thread;
  {
    std::lock_guard lock(thread_mu_);
    thread = std::move(manager_thread_);
  }
  if (thread.joinable()) thread.join();
  join_forwarder();
}

// Joins the forwarder held so far before keeping the new one, because assigning over a joinable
// std::thread calls std::terminate.
void PeltoKeysState::adopt_forwarder(std::thread thread) {
  join_forwarder();
  std::lock_guard lock(thread_mu_);
  forwarder_thread_ = std::move(thread);
}

void PeltoKeysState::join_forwarder() {
  std::thread thread;
  {
    std::lock_guard lock(thread_mu_);
    thread = std::move(forwarder_thread_);
  }
  if (!thread.joinable()) return;
  // A thread cannot join itself (std::thread::join throws), so a forwarder that gets here on its
  // own thread is detached instead.
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

ShortcutResult register_pelto_keys_shortcut(PeltoKeysState& state, const settings::ShortcutBinding& binding) {
  return request(state, "register", [&](ReplySender<ShortcutResult> reply) {
    return PeltoKeysCommand{PeltoKeysCommand::Register{binding.id, binding.current_binding, std::move(reply)}};
  });
}

// Fails with a message when the app holds no PeltoKeysState, as before init.
ShortcutResult unregister_pelto_keys_shortcut(const shell::App& app, const settings::ShortcutBinding& binding) {
  auto state = app.try_state<PeltoKeysState>();
  if (!state) return std::unexpected(std::string("PeltoKeysState not initialized"));
  return request(*state, "unregister", [&](ReplySender<ShortcutResult> reply) {
    return PeltoKeysCommand{PeltoKeysCommand::Unregister{binding.id, std::move(reply)}};
  });
}

ShortcutResult init_pelto_keys_shortcuts(const shell::App& app) {
  auto seams = app.try_state<ShortcutSeams>();
  HotkeyManagerOptions options = seams ? seams->hotkeys : HotkeyManagerOptions{};
  // The same clock serves the manager thread's command waits and the state's reply waits.
  std::shared_ptr<Clock> clock = options.clock ? options.clock : real_clock();
  auto manager = HotkeyManager::create(seams ? seams->key_source : nullptr, options);
  if (!manager) return std::unexpected(fmt::format("Failed to create HotkeyManager: {}", manager.error().display()));

  auto [tx, rx] = channel<PeltoKeysCommand>();
  ShortcutDispatch dispatch = [app](const std::string& binding_id, const std::string& shortcut, bool pressed,
                                     std::optional<SteadyTime> at) {
    handle_shortcut_event(app, binding_id, shortcut, pressed, at);
  };
  struct ThreadArgs {
    Receiver<PeltoKeysCommand> commands;
    HotkeyManager manager;
  };
  // The thread moves the receiver and the manager out of args when it runs.
  auto args = std::make_shared<ThreadArgs>(ThreadArgs{std::move(rx), std::move(*manager)});
  std::thread thread = spawn_thread("pelto-keys-manager", [args, dispatch, clock]() mutable {
    pelto_keys_manager_thread(std::move(args->commands), dispatch, std::move(args->manager), clock);
  });
  auto state = std::make_shared<PeltoKeysState>(std::move(tx), std::move(thread), clock);

  settings::BindingMap defaults = settings::default_bindings();
  settings::AppSettings current = settings::get_settings_logged(app);
  for (const auto& [id, default_binding] : defaults) {
    // cancel is never registered here, and the post-process binding is registered only when post
    // processing is on. Every other default id uses its stored binding when one exists, else the
    // default.
    if (id == "cancel") continue;
    if (id == "transcribe_with_post_process" && !current.post_process_enabled) continue;
    auto stored = current.bindings.find(id);
    const settings::ShortcutBinding& binding = stored != current.bindings.end() ? stored->second : default_binding;
    // A failed registration is logged and the rest carry on; init still returns success.
    if (auto r = register_pelto_keys_shortcut(*state, binding); !r)
      log::error(kPeltoKeysTarget, "Failed to register pelto-keys shortcut {} during init: {}", id, r.error());
  }
  // A state managed already stays in use; this one's thread ends here.
  if (!app.manage<PeltoKeysState>(state)) state.reset();
  log::info(kPeltoKeysTarget, "pelto-keys shortcuts initialized");
  return {};
}

}  // namespace korva::shortcut
