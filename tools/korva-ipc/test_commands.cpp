// Test commands of the harness: each exercises one road through the registry,
// the dispatcher, the events and the store. Registered only with --test-commands.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "ipc/events.h"
#include "shell/store.h"

namespace korva::harness {

namespace {

using ipc::Fallible;
using ipc::Kind;
using ipc::Unit;

// One instance, made by setup_test_state and held in the app's managed state, is shared by every
// test_counter call. The atomic lets calls that run at the same time increment it without a lock,
// and because it starts at 0 the first call answers 1.
struct TestCounter {
  std::atomic<std::uint64_t> value{0};
};
// Never managed: for the state-not-managed answer.
struct UnmanagedStandIn {};

}  // namespace

void register_test_commands(ipc::Registry& reg) {
  reg.add({"test_echo", Kind::Sync, " Echoes its text and the optional channel."},
          ipc::params(ipc::arg<std::string>("text_value"), ipc::arg<std::optional<std::uint16_t>>("channel_number")),
          [](std::string text, std::optional<std::uint16_t> channel) {
            // A missing channel is spelled out instead of left empty, so ("hi", 7) answers "hi:7"
            // and ("hi", no channel) answers "hi:none".
            return text + ":" + (channel ? std::to_string(*channel) : std::string("none"));
          });

  reg.add({"test_sum", Kind::Sync, " Adds two numbers; refuses a negative left one."},
          ipc::params(ipc::arg<std::int64_t>("left_value"), ipc::arg<std::uint8_t>("right_value")),
          [](std::int64_t left, std::uint8_t right) -> Fallible<std::int64_t> {
            // The sign check runs before the addition, so -1 plus 0 is refused as negative instead
            // of being summed.
            if (left < 0) return std::unexpected(std::string("negative left value"));
            std::int64_t sum = 0;
            // Here left is at least 0 and right is at most 255, so only a left value above
            // INT64_MAX - 255 can overflow. For example, INT64_MAX + 1 answers "sum out of range"
            // instead of wrapping.
            if (__builtin_add_overflow(left, std::int64_t{right}, &sum)) {
              return std::unexpected(std::string("sum out of range"));
            }
            return sum;
          });

  // Pre-increment on the atomic returns the new count, so the answer already includes this call.
  // Two calls in a row answer 1, then 2.
  reg.add({"test_counter", Kind::Sync, " Counts its calls in managed state."},
          ipc::params(ipc::state<TestCounter>("test_counter")),
          [](std::shared_ptr<TestCounter> c) -> std::uint64_t { return ++c->value; });

  // setup_test_state manages only a TestCounter, so this state request has nothing to find. The
  // handler's body is empty and returns nothing.
  reg.add({"test_unmanaged", Kind::Sync, " Needs state nobody manages."},
          ipc::params(ipc::state<UnmanagedStandIn>("model_manager")),
          [](std::shared_ptr<UnmanagedStandIn>) {});

  reg.add({"test_emit", Kind::Sync, " Emits the named events in order, then answers."},
          ipc::params(ipc::app(), ipc::arg<std::vector<std::string>>("event_names"),
                      ipc::arg<std::optional<std::string>>("window_label")),
          [](shell::App app, std::vector<std::string> names, std::optional<std::string> label) {
            for (std::size_t i = 0; i < names.size(); ++i) {
              // Each payload carries the event's position in the list, so a listener can check
              // that events arrived in the order given.
              nlohmann::json payload = {{"index", i}};
              // With a label, each event goes through emit_to for that one window. Without a
              // label, app.emit is used for every name.
              if (label) {
                app.emit_to(*label, names[i], payload);
              } else {
                app.emit(names[i], payload);
              }
            }
            // The answer is the number of events emitted, narrowed to 32 bits. An empty list emits
            // nothing and answers 0.
            return static_cast<std::uint32_t>(names.size());
          });

  reg.add({"test_recording_state", Kind::Sync, " Emits a typed recording-state event."},
          ipc::params(ipc::app(), ipc::arg<std::string>("phase")),
          [](shell::App app, std::string phase) {
            ipc::emit_typed(app, ipc::TypedEventKind::RecordingStateEvent, {{"phase", phase}});
          });

  reg.add({"test_sleep", Kind::Async, " Answers after the given time, from the task pool."},
          ipc::params(ipc::arg<std::uint32_t>("delay_ms")),
          [](std::uint32_t ms) {
            // Async, so the sleep blocks the pool thread running it, not the caller. The answer
            // echoes the delay, so a delay of 0 answers 0 at once.
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return ms;
          });

  reg.add({"test_on_main", Kind::Async, " Runs work on the main thread and reports where it ran."},
          ipc::params(ipc::app()),
          [](shell::App app) -> Fallible<bool> {
            // The lambda captures its own copy of app and runs on the main thread, and its
            // is_main_thread result comes back. An answer of true shows the hop to the main thread
            // worked.
            auto r = app.run_on_main([app] { return app.is_main_thread(); });
            // A failed hop is not a boolean; it is answered as the text shell::display gives for
            // its error.
            if (!r) return std::unexpected(std::string(shell::display(r.error())));
            return *r;
          });

  reg.add({"test_store_set", Kind::Sync, " Sets a text under a key of a store file."},
          ipc::params(ipc::app(), ipc::arg<std::string>("file_name"), ipc::arg<std::string>("key"),
                      ipc::arg<std::string>("value")),
          [](shell::App app, std::string file, std::string key, std::string value) -> Fallible<Unit> {
            // The store file is opened by name on every call, and nothing is cached between calls.
            // An open failure is answered with its error after a fixed prefix.
            auto store = app.stores().open(file);
            if (!store) return std::unexpected("Failed to initialize store: " + store.error());
            (*store)->set(key, value);
            return Unit{};
          });

  reg.add({"test_store_get", Kind::Sync, " Reads a text under a key of a store file."},
          ipc::params(ipc::app(), ipc::arg<std::string>("file_name"), ipc::arg<std::string>("key")),
          [](shell::App app, std::string file, std::string key) -> Fallible<std::optional<std::string>> {
            auto store = app.stores().open(file);
            if (!store) return std::unexpected("Failed to initialize store: " + store.error());
            auto v = (*store)->get(key);
            // A missing key and a value that is not a string both answer an empty optional, not an
            // error. A number stored under the key therefore reads back as empty.
            if (!v || !v->is_string()) return std::optional<std::string>{};
            return v->get<std::string>();
          });
}

// Must run before test_counter is dispatched, because that command asks for this state. It is kept
// apart from register_test_commands, which only receives the registry.
void setup_test_state(const shell::App& app) { app.manage(std::make_shared<TestCounter>()); }

}  // namespace korva::harness
