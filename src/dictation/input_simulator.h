// Key simulation and the other desktop seams through which the dictation's
// text reaches other programs.
//
// `InputSimulator` is the managed state that the page's
// `initialize_input_simulator` command creates once: the key injector behind
// a lock, held for every batch of key events so that the outputs of different
// callers never interleave their keys. Until it exists, every text output
// that simulates keys fails with kInputNotInitialized.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "ipc/registry.h"
#include "platform/platform.h"
#include "shell/app.h"

namespace korva::dictation {

inline constexpr std::string_view kCommandsTarget = "korva_app_lib::commands";
inline constexpr std::string_view kInputNotInitialized =
    "Input simulation state is not initialized (the page starts it with initialize_input_simulator)";

class InputSimulator {
 public:
  explicit InputSimulator(std::shared_ptr<platform::KeyInjector> injector);

  // The simulator held for one batch of key events; released when it goes.
  class Held {
   public:
    platform::KeyInjector& injector() const { return *injector_; }

   private:
    friend class InputSimulator;
    Held(std::unique_lock<std::mutex> lock, platform::KeyInjector& injector)
        : lock_(std::move(lock)), injector_(&injector) {}
    std::unique_lock<std::mutex> lock_;
    platform::KeyInjector* injector_;
  };

  Held lock();
  // None while another batch holds it.
  std::optional<Held> try_lock();
  // The mouse cursor as the injector reads it, under the lock.
  std::optional<platform::ScreenPoint> cursor_position();

 private:
  std::mutex mu_;
  std::shared_ptr<platform::KeyInjector> injector_;
};

// The desktop seams of the text output, put into the managed state once by the
// run's wiring.
struct OutputSeams {
  std::shared_ptr<platform::KeyInjector> key_injector;
  std::shared_ptr<platform::Clipboard> clipboard;
  std::shared_ptr<platform::ClipboardOwnerService> clipboard_owner;
  std::shared_ptr<platform::Foreground> foreground;
};

// Puts the seams of `platform` in place (a second call changes nothing).
void manage_output_seams(const shell::App& app, const platform::Platform& platform);

// Creates and registers `InputSimulator` over the managed key injector unless
// that happened already (then it only logs). Never fails.
void initialize_input_simulator(const shell::App& app);

// `initialize_input_simulator`.
void register_input_commands(ipc::Registry& registry);

}  // namespace korva::dictation
