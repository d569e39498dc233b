// The program's own shortcut back-end ("pelto_keys"): a hotkey manager owned by
// one manager thread, reached by the rest of the program only through a
// command channel whose sending end lives in the managed PeltoKeysState. The
// thread registers and unregisters bindings on request and hands every press
// and release of a registered binding to the shortcut dispatch.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "base/channel.h"
#include "base/clock.h"
#include "settings/app_settings.h"
#include "shell/app.h"
#include "shortcut/hotkey_manager.h"
#include "shortcut/listener.h"

namespace korva::shortcut {

inline constexpr std::string_view kPeltoKeysTarget = "korva_app_lib::shortcut::pelto_keys";

// Success, or the failure text the requester decides what to do with.
using ShortcutResult = std::expected<void, std::string>;

struct PeltoKeysCommand {
  // Register `hotkey` (a shortcut text) for `binding_id`.
  struct Register {
    std::string binding_id;
    std::string hotkey;
    ReplySender<ShortcutResult> reply;
  };
  // Release the hotkey of `binding_id`, if it has one.
  struct Unregister {
    std::string binding_id;
    ReplySender<ShortcutResult> reply;
  };
  struct Shutdown {};
  std::variant<Register, Unregister, Shutdown> body;
};

// What the manager thread does with a press (`pressed` true) or release of a
// registered binding: the binding id, the text it was registered with, and
// when the key moved where the key source says.
using ShortcutDispatch = std::function<void(const std::string& binding_id, const std::string& shortcut, bool pressed,
                                            std::optional<SteadyTime> at)>;

// The manager thread's body. Serves the hotkey events first (each one
// dispatched before the next command is taken), then waits at most 10 ms for
// a command; ends on Shutdown or once every sender is gone, and then drops the
// hotkey manager, which releases its hotkeys and stops the keyboard hook.
//
// Registering a binding that already has a hotkey replaces it: the new one is
// registered first and the old one released afterwards, so a refusal leaves
// the binding as it was and no old hotkey stays behind.
void pelto_keys_manager_thread(Receiver<PeltoKeysCommand> commands, ShortcutDispatch dispatch, HotkeyManager manager,
                               std::shared_ptr<Clock> clock);

// The back-end's managed state, one per process once the back-end has started.
class PeltoKeysState {
 public:
  PeltoKeysState(Sender<PeltoKeysCommand> sender, std::thread manager_thread, std::shared_ptr<Clock> clock);
  // shutdown(), then the recording listener still held goes (its hook stops).
  ~PeltoKeysState();
  PeltoKeysState(const PeltoKeysState&) = delete;
  PeltoKeysState& operator=(const PeltoKeysState&) = delete;

  // Sends one command under the sender's lock, held for the send only; false
  // when the manager thread is gone (or shutdown() ran).
  bool send(PeltoKeysCommand command);
  // Ends the manager thread and waits for it: the recording flags go false,
  // Shutdown is sent and the thread joined, then the recording forwarder is
  // joined. Later sends fail. Idempotent.
  void shutdown();
  Clock& clock() const { return *clock_; }

  // Shortcut recording mode: a plain listener while the user types a new
  // shortcut, and the binding it is for, under their own lock.
  std::mutex recording_mu;
  std::optional<KeyboardListener> recording_listener;
  std::optional<std::string> recording_binding_id;
  std::atomic<bool> recording_active{false};
  // Keeps the recording forwarder thread running; shared with it.
  std::shared_ptr<std::atomic<bool>> forwarder_running = std::make_shared<std::atomic<bool>>(false);

  // The recording forwarder thread: kept so that the next recording and the
  // shutdown can wait for the one before (it ends within one poll once
  // `forwarder_running` is false). Joining from the forwarder itself only
  // lets it go.
  void adopt_forwarder(std::thread thread);
  void join_forwarder();

 private:
  std::mutex sender_mu_;
  Sender<PeltoKeysCommand> command_sender_;
  std::mutex thread_mu_;
  std::thread manager_thread_;
  std::thread forwarder_thread_;  // under thread_mu_
  std::shared_ptr<Clock> clock_;
};

// The longest a requester waits for the manager thread's reply.
inline constexpr std::chrono::seconds kPeltoKeysReplyTimeout{30};

// Registers the binding's `current_binding` under its id with the manager
// thread of `state`, and waits for the reply: success, the thread's own
// failure text, or "Failed to send register command" / "Failed to receive
// register response".
ShortcutResult register_pelto_keys_shortcut(PeltoKeysState& state, const settings::ShortcutBinding& binding);
// Releases the binding's hotkey (found by its id) through the managed state:
// "PeltoKeysState not initialized" while there is none.
ShortcutResult unregister_pelto_keys_shortcut(const shell::App& app, const settings::ShortcutBinding& binding);

// Starts the back-end: creates the hotkey manager over the managed shortcut
// seams ("Failed to create HotkeyManager: {}" when it cannot start; nothing
// is left behind then), starts the manager thread, registers the bindings of
// the default table (the stored binding of each id, else the default one;
// never "cancel"; "transcribe_with_post_process" only while post-processing is
// on), logging each failure, and puts the state into the application. When a
// state is managed already, the new one is shut down and the old one stays.
ShortcutResult init_pelto_keys_shortcuts(const shell::App& app);

}  // namespace korva::shortcut
