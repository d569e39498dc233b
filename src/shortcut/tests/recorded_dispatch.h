// What the shortcut dispatch reaches, recorded: a coordinator input and an
// action table that write every call into one ordered list of texts.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "shell/app.h"
#include "shortcut/handler.h"

namespace korva::shortcut::test_dispatch {

using V = std::vector<std::string>;
using Mode = settings::ShortcutActivation;

// Everything the dispatch reaches, as one ordered list of texts.
struct Calls {
  // Guards lines, so add and take may run on different threads.
  std::mutex mu;
  V lines;
  void add(std::string line) {
    std::lock_guard lock(mu);
    lines.push_back(std::move(line));
  }
  // Hands over everything recorded so far and leaves the list empty, so each take returns only the
  // calls made since the last one.
  V take() {
    std::lock_guard lock(mu);
    V out;
    out.swap(lines);
    return out;
  }
};

// Records each input the coordinator would get as one line: binding, shortcut, press or release,
// activation as its number, hold threshold in nanoseconds, the cli flag and, when given, the key's
// time.
class RecordedInput final : public CoordinatorInput {
 public:
  explicit RecordedInput(std::shared_ptr<Calls> calls) : calls_(std::move(calls)) {}
  void send_input(const std::string& binding_id, const std::string& shortcut, bool is_pressed, Mode activation,
                  std::chrono::nanoseconds hold_threshold, bool from_cli, std::optional<SteadyTime> key_at) override {
    // For example, a press of transcribe with no key time and from_cli false ends in "cli=false"
    // with nothing after it.
    calls_->add(fmt::format("input {} {} {} {} {}ns cli={}{}", binding_id, shortcut, is_pressed ? "press" : "release",
                            static_cast<int>(activation), hold_threshold.count(), from_cli,
                            key_at ? fmt::format(" at={}ns", key_at->time_since_epoch().count()) : ""));
  }

 private:
  std::shared_ptr<Calls> calls_;
};

// Records start and stop as "start <id> <shortcut>" and "stop <id> <shortcut>", ignoring the app.
class RecordedAction final : public ShortcutAction {
 public:
  explicit RecordedAction(std::shared_ptr<Calls> calls) : calls_(std::move(calls)) {}
  void start(const shell::App&, const std::string& id, const std::string& shortcut) const override {
    calls_->add("start " + id + " " + shortcut);
  }
  void stop(const shell::App&, const std::string& id, const std::string& shortcut) const override {
    calls_->add("stop " + id + " " + shortcut);
  }

 private:
  std::shared_ptr<Calls> calls_;
};

// Every binding of the default table has an action, the dictation ones too.
class RecordedTable final : public ActionTable {
 public:
  // One action serves every known id, so the lines show the binding's id but cannot tell actions
  // apart.
  explicit RecordedTable(std::shared_ptr<Calls> calls) : action_(std::make_shared<RecordedAction>(std::move(calls))) {}
  // Gives the shared action for the eight listed ids, and null for any other id.
  std::shared_ptr<const ShortcutAction> find(std::string_view id) const override {
    for (std::string_view known : {"transcribe", "transcribe_with_post_process", "cancel", "test", "korva_read",
                                   "korva_write", "korva_pick_language", "korva_speak"})
      if (id == known) return action_;
    return nullptr;
  }

 private:
  std::shared_ptr<const ShortcutAction> action_;
};

}  // namespace korva::shortcut::test_dispatch
