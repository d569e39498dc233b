// The bindable entries of the cross-language actions: read, write and pick
// language. A press returns at once and the work runs on a detached thread of
// its own; a release does nothing. The entries are given their thread bodies
// and the ports they reach the rest of the program through, so the wiring
// decides what each press runs.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "crosslang_actions/action_state.h"
#include "platform/key_source.h"
#include "shell/app.h"
#include "shortcut/handler.h"

namespace korva::crosslang_actions {

// Starts `body` on a new detached thread with the default stack size; the
// system's text when the thread cannot be created.
using ThreadStarter = std::function<std::expected<void, std::string>(std::function<void()> body)>;
std::expected<void, std::string> start_detached_thread(std::function<void()> body);

struct EntryPorts {
  std::shared_ptr<ActionState> state;
  std::shared_ptr<platform::KeySource> keys;      // where the Alt mask goes
  std::function<std::uint64_t()> next_popup_job;  // the popup's job counter: the number after the increment
  std::function<void()> cancel_check_job;         // stops a running back-translation check
  ThreadStarter start_thread = start_detached_thread;
};

using ActionBody = std::function<void(const shell::App& app)>;
// The write's body gets its job number, which holds the write claim.
using WriteBody = std::function<void(const shell::App& app, std::uint64_t job)>;

// Alt mask, then the body on a thread of its own. A thread that cannot start
// is logged ("korva read: no thread: …") and the press is dropped.
class ReadEntry final : public shortcut::ShortcutAction {
 public:
  ReadEntry(EntryPorts ports, ActionBody body) : ports_(std::move(ports)), body_(std::move(body)) {}
  void start(const shell::App& app, const std::string& binding_id, const std::string& shortcut) const override;
  void stop(const shell::App&, const std::string&, const std::string&) const override {}

 private:
  EntryPorts ports_;
  ActionBody body_;
};

// The same for the language picker ("korva pick language: no thread: …").
class PickLanguageEntry final : public shortcut::ShortcutAction {
 public:
  PickLanguageEntry(EntryPorts ports, ActionBody body) : ports_(std::move(ports)), body_(std::move(body)) {}
  void start(const shell::App& app, const std::string& binding_id, const std::string& shortcut) const override;
  void stop(const shell::App&, const std::string&, const std::string&) const override {}

 private:
  EntryPorts ports_;
  ActionBody body_;
};

// Alt mask; takes the next popup job number n (used up even when refused);
// claims the write for n, or logs "korva write: already running, ignored" and
// stops; drops a spoken text waiting for the picker; cancels a running check;
// runs the body with n on a thread of its own and gives the claim back when
// the body returns (unless the body gave it back already). A thread that
// cannot start is logged ("korva write: no thread: …") and the claim given
// back at once.
class WriteEntry final : public shortcut::ShortcutAction {
 public:
  WriteEntry(EntryPorts ports, WriteBody body) : ports_(std::move(ports)), body_(std::move(body)) {}
  void start(const shell::App& app, const std::string& binding_id, const std::string& shortcut) const override;
  void stop(const shell::App&, const std::string&, const std::string&) const override {}

 private:
  EntryPorts ports_;
  WriteBody body_;
};

struct EntryBodies {
  ActionBody read;
  WriteBody write;
  ActionBody pick_language;
};

// Builds the three entries over `ports` and puts them where the action table
// finds them ("korva_read", "korva_write", "korva_pick_language"); an entry
// whose body is empty is left out. A second call changes nothing.
void manage_entries(const shell::App& app, const EntryPorts& ports, EntryBodies bodies);

}  // namespace korva::crosslang_actions
