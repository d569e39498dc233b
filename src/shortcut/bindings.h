// Changing one binding's shortcut, putting it back to its default, and taking
// every binding out of service while the person types a new shortcut. A new
// shortcut is stored only once the active back-end has taken it; a refusal
// registers the previous one again, so the binding keeps its old key.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "settings/app_settings.h"
#include "shell/app.h"

namespace korva::shortcut {

// The answer of change_binding and reset_binding: accepted (success, the
// binding after the change, no error) or refused (no binding, the reason).
struct BindingResponse {
  bool success = false;
  std::optional<settings::ShortcutBinding> binding;
  std::optional<std::string> error;
  bool operator==(const BindingResponse&) const = default;
};

// {"success":…,"binding":{"id","name","description","default_binding","current_binding"}|null,"error":…|null}
std::string to_json_text(const BindingResponse& response);

// Sets the shortcut of binding `id` to `text`. Fails as a whole with "Binding
// cannot be empty" for a blank text and with the validation text when the
// active back-end cannot take `text` (the previous shortcut is registered
// again); refuses "Binding with id '{}' not found in defaults" and "Failed to
// register shortcut: {}". "cancel" is stored without any back-end call: it is
// registered only while a recording runs.
std::expected<BindingResponse, std::string> change_binding(const shell::App& app, const std::string& id,
                                                           const std::string& text);

// change_binding with the binding's default text; "Binding with id '{}' not
// found" when the settings hold no such binding.
std::expected<BindingResponse, std::string> reset_binding(const shell::App& app, const std::string& id);

// Unregisters every stored binding but "cancel". Failures are debug lines only.
void suspend_all_bindings(const shell::App& app);
// Registers every stored binding but "cancel" (and "transcribe_with_post_process"
// while post-processing is off) as the settings hold them now. Failures are
// debug lines only.
void resume_all_bindings(const shell::App& app);

}  // namespace korva::shortcut
