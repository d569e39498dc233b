// A scriptable global-shortcut service for tests: registrations are kept as the
// system would keep them, a test fires presses and releases of a combination
// and makes the system refuse chosen combinations, and every register and
// unregister call is recorded.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/global_shortcuts.h"

namespace korva::platform::sim {

class SimGlobalShortcuts final : public GlobalShortcutService {
 public:
  // --- the seam ---
  bool is_registered(const GlobalShortcut& shortcut) const override;
  std::expected<void, GlobalShortcutError> register_shortcut(const GlobalShortcut& shortcut,
                                                             ShortcutHandler handler) override;
  std::expected<void, GlobalShortcutError> unregister(const GlobalShortcut& shortcut) override;
  void unregister_all() override;

  // --- scripting ---
  // From now on the system refuses `shortcut` with `error`, as when another
  // program holds it; none: it accepts it again. Existing registrations stay.
  void refuse(const GlobalShortcut& shortcut, std::optional<std::string> error);
  // A press or release of `shortcut` on the desktop, at `at` when given: its
  // handler is called on this thread. False when nothing is registered for it.
  bool fire(const GlobalShortcut& shortcut, ShortcutState state, std::optional<SteadyTime> at = std::nullopt);

  // --- records ---
  // The registered shortcuts, in the order they were registered.
  std::vector<GlobalShortcut> registered() const;
  // Every register and unregister call in order, as "register control+Space",
  // "unregister control+Space", with " refused" after a failed one.
  std::vector<std::string> calls() const;
  void clear_calls();

 private:
  struct Registration {
    GlobalShortcut shortcut;
    ShortcutHandler handler;
  };
  struct Refusal {
    GlobalShortcut shortcut;
    std::string error;
  };

  mutable std::mutex mu_;
  std::vector<Registration> registrations_;
  std::vector<Refusal> refusals_;
  std::vector<std::string> calls_;
};

}  // namespace korva::platform::sim
