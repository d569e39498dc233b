/*
 * Assembles the ActionPorts bundle from the platform's interfaces and the application's managed
 * state, then registers the read, write and pick-language bodies through manage_entries.
 * action_ports creates the shared ActionState when it is missing. wire_read_write_actions adds the
 * picker callback and freezes the ports behind one shared const pointer, which the entry bodies
 * and the picker both hold. It creates a LanguagePicker only when none is managed yet.
 */
#include "crosslang_actions/wiring.h"

#include "base/portable_data.h"
#include "base/process.h"
#include "crosslang/read_conversation.h"
#include "crosslang_actions/entries.h"
#include "crosslang_actions/picker.h"
#include "crosslang_actions/read_action.h"
#include "crosslang_actions/write_action.h"
#include "dictation/paste.h"
#include "feedback/overlay.h"
#include "popup/popup.h"

namespace korva::crosslang_actions {

ActionPorts action_ports(const shell::App& app, const platform::Platform& platform) {
  // The application's clock lives as long as the application, which every
  // action run holds: a view of it is enough.
  std::shared_ptr<Clock> clock(std::shared_ptr<void>(), &app.clock());
  auto state = app.try_state<ActionState>();
  if (!state) {
    app.manage(std::make_shared<ActionState>(clock));
    // The fetch is repeated so that the ports hold the instance the application now manages.
    state = app.try_state<ActionState>();
  }
  ActionPorts ports;
  ports.state = state;
  ports.clock = clock;
  ports.foreground = platform.foreground;
  ports.probe = platform.focused_element;
  // probe_wait is set only when a PasswordProbeWait is managed; otherwise the port keeps its
  // default.
  if (auto longer = app.try_state<PasswordProbeWait>()) ports.probe_wait = longer->wait;
  ports.keys = platform.key_source;
  ports.clipboard = platform.clipboard_formats;
  ports.caret = platform.caret;
  ports.memory = app.try_state<crosslang::ConversationMemory>();
  ports.translation = app.try_state<crosslang::TranslationClient>();
  ports.jobs = crosslang::popup_jobs(app);
  ports.reader = [deps = crosslang::ScreenReaderDeps::from_platform(platform, clock)](
                     const crosslang::ReadTarget& target, const crosslang::ReadOptions& options) {
    return crosslang::read_conversation(deps, target, options);
  };
  ports.own_executable = []() -> std::optional<std::string> {
    std::string path = current_executable();
    // An empty path becomes nullopt, so is_own_window gets no path to compare against.
    if (path.empty()) return std::nullopt;
    return path;
  };
  ports.paste_text = [](const shell::App& a, const std::string& text) -> std::expected<bool, std::string> {
    auto pasted = dictation::paste_text(text, a);
    if (!pasted) return std::unexpected(pasted.error());
    // The success value is the elevation flag, so true means the paste was blocked.
    return pasted->blocked_by_elevation;
  };
  return ports;
}

void wire_read_write_actions(const shell::App& app, const platform::Platform& platform) {
  ActionPorts made = action_ports(app, platform);
  // A write without a known language asks the picker, which lives beside the
  // ports and holds them.
  made.open_picker = [](const shell::App& a, const crosslang::ConversationKey& key) {
    // The picker is looked up at call time, so without a managed picker the call does nothing.
    if (auto picker = app_picker(a)) picker->open(a, key, PickerIntent::Write);
  };
  auto ports = std::make_shared<const ActionPorts>(std::move(made));
  EntryPorts entry;
  entry.state = ports->state;
  entry.keys = platform.key_source;
  // A weak handle keeps the closure from holding the application alive; once the application is
  // gone it returns 0.
  entry.next_popup_job = [weak = app.downgrade()]() -> std::uint64_t {
    shell::App live = weak.lock();
    return live ? popup::next_popup_job(live) : 0;
  };
  entry.cancel_check_job = [jobs = ports->jobs] {
    if (jobs) jobs->cancel_check_job();
  };
  // On repeated wiring the first picker stays, with the ports it was given first.
  if (!app_picker(app)) {
    PickerDeps deps;
    deps.actions = ports;
    deps.windows = platform.windows;
    deps.display = platform.display;
    deps.fallback_cursor = [weak = app.downgrade()]() -> std::optional<platform::ScreenPoint> {
      if (shell::App live = weak.lock()) return feedback::cursor_position(live);
      return std::nullopt;
    };
    deps.portable_dir = [] { return portable_data_dir(); };
    deps.next_popup_job = entry.next_popup_job;
    app.manage(std::make_shared<LanguagePicker>(std::move(deps)));
  }
  EntryBodies bodies;
  // The read's result is discarded; only its side effects matter here.
  bodies.read = [ports](const shell::App& a) { (void)run_read_action(a, *ports); };
  bodies.write = [ports](const shell::App& a, std::uint64_t job) { write_action_thread(a, *ports, job); };
  bodies.pick_language = [](const shell::App& a) {
    if (auto picker = app_picker(a)) picker->run_pick_language(a);
  };
  manage_entries(app, entry, std::move(bodies));
}

}  // namespace korva::crosslang_actions
