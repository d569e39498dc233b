// The bindable actions and the process-wide table from binding id to action.
// Actions keep no state: everything they act on is reached through the
// application handle they are given, so one table serves every thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app.h"
#include "shortcut/handler.h"

namespace korva::dictation {

inline constexpr std::string_view kActionsTarget = "korva_app_lib::actions";
// The speak binding records through the dictation action under its own id.
inline constexpr std::string_view kSpeakBinding = "korva_speak";

using ActionEntry = std::pair<std::string, std::shared_ptr<const shortcut::ShortcutAction>>;

// ACTION_MAP: "transcribe", "transcribe_with_post_process", "cancel", "test",
// "korva_read", "korva_write", "korva_pick_language", "korva_speak", in this
// order. Built on the first call, once, whichever thread gets there first.
const std::vector<ActionEntry>& action_map();

// The action of `binding_id`, or null.
std::shared_ptr<const shortcut::ShortcutAction> find_action(std::string_view binding_id);

// The table as the shortcut dispatch reaches it through the managed state.
class ActionMapTable final : public shortcut::ActionTable {
 public:
  std::shared_ptr<const shortcut::ShortcutAction> find(std::string_view binding_id) const override {
    return find_action(binding_id);
  }
};

// The dictation action: records a take for its binding and hands it to the
// transcription task, asking for post-processing when `post_process` is set.
// Its start runs a take as a speak take for the binding "korva_speak".
class TranscribeAction final : public shortcut::ShortcutAction {
 public:
  explicit TranscribeAction(bool post_process) : post_process_(post_process) {}
  void start(const shell::App& app, const std::string& binding_id, const std::string& shortcut) const override;
  void stop(const shell::App& app, const std::string& binding_id, const std::string& shortcut) const override;
  bool post_process() const { return post_process_; }

 private:
  bool post_process_;
};

// Cancels whatever runs (the take, live transcription, the engine request).
class CancelAction final : public shortcut::ShortcutAction {
 public:
  void start(const shell::App& app, const std::string& binding_id, const std::string& shortcut) const override;
  void stop(const shell::App&, const std::string&, const std::string&) const override {}
};

// Logs its start and stop, for trying a binding out.
class TestAction final : public shortcut::ShortcutAction {
 public:
  void start(const shell::App& app, const std::string& binding_id, const std::string& shortcut) const override;
  void stop(const shell::App& app, const std::string& binding_id, const std::string& shortcut) const override;
};

// The speak binding records through the dictation action under its own id, so
// the take is recognised as a speak take.
class SpeakAction final : public shortcut::ShortcutAction {
 public:
  void start(const shell::App& app, const std::string& binding_id, const std::string& shortcut) const override;
  void stop(const shell::App& app, const std::string& binding_id, const std::string& shortcut) const override;
};

// The entries of the cross-language feature set, put into the managed state
// by their owner (the cross-language actions library sits above this one).
// An entry left null does nothing.
struct CrossLanguageEntries {
  std::shared_ptr<const shortcut::ShortcutAction> read;
  std::shared_ptr<const shortcut::ShortcutAction> write;
  std::shared_ptr<const shortcut::ShortcutAction> pick_language;
};

// The read, write and language-picker bindings: each hands its press and
// release to its managed entry, and does nothing while there is none.
class ReadAction final : public shortcut::ShortcutAction {
 public:
  void start(const shell::App& app, const std::string& binding_id, const std::string& shortcut) const override;
  void stop(const shell::App& app, const std::string& binding_id, const std::string& shortcut) const override;
};
class WriteAction final : public shortcut::ShortcutAction {
 public:
  void start(const shell::App& app, const std::string& binding_id, const std::string& shortcut) const override;
  void stop(const shell::App& app, const std::string& binding_id, const std::string& shortcut) const override;
};
class PickLanguageAction final : public shortcut::ShortcutAction {
 public:
  void start(const shell::App& app, const std::string& binding_id, const std::string& shortcut) const override;
  void stop(const shell::App& app, const std::string& binding_id, const std::string& shortcut) const override;
};

// The "transcribe" entry, which the speak binding records with; null (with a
// warning) when the table has none.
std::shared_ptr<const shortcut::ShortcutAction> dictation_action();

// Cancels the current operation with every step the running application has:
// the recording manager's take, the immediate model unload and the coordinator.
// Nothing happens without a recording manager.
void cancel_current_operation(const shell::App& app);

}  // namespace korva::dictation
