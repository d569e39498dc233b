// The language picker: a small window that asks the person which language a
// conversation is written in. It is opened by the pick-language binding (to
// set or correct the language, nothing else follows) or by a write or a speak
// whose conversation has no known language (the write then resumes once the
// person has chosen). The page reads what to show from "korva://picker-open"
// or `korva_picker_context` and answers with `korva_picker_choose`.
//
// One LanguagePicker lives in the application's managed state; it keeps the
// one picker target (the window in front when it opened, the conversation and
// why it opened), replaced by a later opening and emptied by the answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "crosslang/command_types.h"
#include "crosslang/memory_record.h"
#include "crosslang_actions/action_ports.h"
#include "crosslang_actions/entries.h"
#include "platform/display.h"
#include "platform/webview_windows.h"
#include "shell/app.h"

namespace korva::ipc {
class Registry;
}

namespace korva::crosslang_actions {

using crosslang::PickerContext;
using crosslang::PickerIntent;

inline constexpr std::string_view kPickerTarget = "korva_app_lib::korva::picker";
inline constexpr std::string_view kPickerLabel = "korva_picker";
inline constexpr std::string_view kPickerPage = "src/korva/picker/index.html";
inline constexpr std::string_view kPickerOpenEvent = "korva://picker-open";
inline constexpr double kPickerWidth = 380;
inline constexpr double kPickerHeight = 440;
// The resumed write waits this long so that the picker is gone and the
// target has the focus back before it presses keys.
inline constexpr std::chrono::milliseconds kResumeSettle{180};

struct PickerDeps {
  std::shared_ptr<const ActionPorts> actions;  // foreground, memory, state, clock, the write's ports
  std::shared_ptr<platform::WebViewWindows> windows;
  std::shared_ptr<platform::Display> display;
  // The cursor when the display cannot tell; empty: none.
  std::function<std::optional<platform::ScreenPoint>()> fallback_cursor;
  // The portable data folder (the window's browser data goes to its
  // "webview" folder); empty or none: the default.
  std::function<std::optional<std::filesystem::path>()> portable_dir;
  // The popup's job counter: the number after the increment.
  std::function<std::uint64_t()> next_popup_job;
  // Starts the resumed write's thread.
  ThreadStarter start_thread = start_detached_thread;
};

// The window the picker is built with.
platform::WebViewWindowOptions picker_window_options(const std::optional<std::filesystem::path>& portable_dir);

// Where the picker goes on the monitor under the cursor, at its scale:
// 380 x 440 logical pixels, centred horizontally, a third of the way down.
platform::PhysicalBounds picker_bounds(const platform::Monitor& monitor);

class LanguagePicker {
 public:
  explicit LanguagePicker(PickerDeps deps);

  // Remembers the target (replacing one that waited) and shows the picker on
  // the main thread. Never fails towards the caller.
  void open(const shell::App& app, crosslang::ConversationKey key, PickerIntent intent);
  // What the page shows; none when no picker target waits.
  std::optional<PickerContext> context() const;
  // Main thread: creates the window on first use, places, shows and focuses
  // it, and sends `context` to the page.
  void show(const shell::App& app, const std::optional<PickerContext>& context);
  // The page's answer: a language code, or none (also empty or not a
  // language) to cancel.
  void choose(const shell::App& app, const std::optional<std::string>& language);
  // The body of the pick-language binding's thread.
  void run_pick_language(const shell::App& app);

  struct Resume {
    crosslang::ConversationKey key;
    std::string language;
    std::uint64_t job = 0;
  };
  // The write resumed after a choice, on a thread of its own: the write claim
  // for `resume.job` is held on entry and given back on exit.
  void write_after_pick(const shell::App& app, const Resume& resume);

  const ActionPorts& actions() const { return *deps_.actions; }
  // The next popup job number.
  std::uint64_t next_job() const { return deps_.next_popup_job ? deps_.next_popup_job() : 0; }

 private:
  struct Target {
    std::optional<std::uint64_t> window;
    crosslang::ConversationKey key;
    PickerIntent intent = PickerIntent::Correct;
  };
  std::optional<PickerContext> context_locked() const;

  PickerDeps deps_;
  mutable std::mutex mu_;  // the picker target; never held across window work
  std::optional<Target> target_;
};

// The picker of the running application, or null when there is none.
std::shared_ptr<LanguagePicker> app_picker(const shell::App& app);

// `korva_picker_context` and `korva_picker_choose`.
void register_picker_commands(ipc::Registry& registry);

}  // namespace korva::crosslang_actions
