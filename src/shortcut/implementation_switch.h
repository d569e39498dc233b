// Switching the shortcut back-end while the program runs: every binding moves
// from the old back-end to the new one in the same call, and the bindings the
// new one cannot take go back to their defaults.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "shell/app.h"

namespace korva::shortcut {

struct ImplementationChangeResult {
  bool success = true;
  std::vector<std::string> reset_bindings;  // binding ids, in the order they were reset
  bool operator==(const ImplementationChangeResult&) const = default;
};

// {"success":true,"reset_bindings":[…]}
std::string to_json_text(const ImplementationChangeResult& result);

// Switches `keyboard_implementation` to the back-end named `text` ("shell",
// "pelto_keys", "none"; any other text means "shell", with a warning). The
// same back-end again changes nothing. The bindings are unregistered from the
// old back-end, the setting stored, the program's own back-end started when it
// never ran in this process (it registers the bindings itself), and otherwise
// every default binding checked, reset where the new back-end refuses it, and
// registered; then "settings-changed" announces the change with the reset ids.
// Fails only when the program's own back-end cannot start: "shell" is stored
// and registered instead and the text says so.
std::expected<ImplementationChangeResult, std::string> change_keyboard_implementation(const shell::App& app,
                                                                                      const std::string& text);

}  // namespace korva::shortcut
