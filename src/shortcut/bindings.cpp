/*
 * Implements the binding commands. change_binding reads the settings and takes the stored binding,
 * or else its default. It then unregisters the old shortcut, validates and registers the new text,
 * and writes the settings only once registration succeeds; a stored "cancel" is written at once.
 * On a failed validation or registration, restore_binding registers the previous shortcut again.
 * reset_binding sends the stored default text through change_binding. suspend_all_bindings and
 * resume_all_bindings walk the stored bindings, skipping "cancel", and to_json_text writes a
 * BindingResponse as the record the pages read.
 */
#include "shortcut/bindings.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/text.h"
#include "settings/app_state.h"
#include "settings/defaults.h"
#include "shortcut/registration.h"

namespace korva::shortcut {

namespace {

// Both helpers build success values of change_binding's expected. A refusal is therefore still a
// returned response with success false, not an unexpected failure.
BindingResponse accepted(settings::ShortcutBinding binding) { return {true, std::move(binding), std::nullopt}; }
BindingResponse refused(std::string reason) { return {false, std::nullopt, std::move(reason)}; }

// Registers the binding's previous shortcut again; a failure is only logged.
void restore_binding(const shell::App& app, const settings::ShortcutBinding& previous) {
  // Called after an attempt to unregister the previous shortcut has been made. The caller returns
  // its own error whatever this registration does.
  if (auto r = register_shortcut(app, previous); !r)
    log::error(kShortcutTarget, "Failed to restore previous binding '{}' ({}): {}", previous.id,
               previous.current_binding, r.error());
}

void store_binding(const shell::App& app, const std::string& id, const settings::ShortcutBinding& binding) {
  // insert_or_assign also adds a binding that was built from the defaults and is not yet in the
  // map.
  settings::update_settings(app, [&](settings::AppSettings& s) { s.bindings.insert_or_assign(id, binding); });
}

}  // namespace

std::string to_json_text(const BindingResponse& response) {
  // ordered_json keeps insertion order, so the text always reads success, binding, error.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["success"] = response.success;
  if (response.binding) {
    const settings::ShortcutBinding& b = *response.binding;
    out["binding"] = nlohmann::ordered_json{{"id", b.id},
                                            {"name", b.name},
                                            {"description", b.description},
                                            {"default_binding", b.default_binding},
                                            {"current_binding", b.current_binding}};
  } else {
    // "binding" and "error" are always present, and null when empty, so the pages see the same
    // keys each time.
    out["binding"] = nullptr;
  }
  out["error"] = response.error ? nlohmann::ordered_json(*response.error) : nlohmann::ordered_json(nullptr);
  // The output is compact. The replace handler substitutes invalid UTF-8 instead of throwing while
  // dumping.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<BindingResponse, std::string> change_binding(const shell::App& app, const std::string& id,
                                                           const std::string& text) {
  // A blank text fails before the settings are read, so nothing is unregistered.
  if (text::is_blank(text)) return std::unexpected(std::string("Binding cannot be empty"));

  settings::AppSettings current = settings::get_settings(app);
  settings::ShortcutBinding previous;
  bool stored = false;
  // stored records whether the binding came from the settings; only that case takes the "cancel"
  // shortcut below.
  if (auto it = current.bindings.find(id); it != current.bindings.end()) {
    previous = it->second;
    stored = true;
  } else {
    // An id that the settings lack but the defaults hold is built from its default and is added to
    // the settings only when the change succeeds. An id unknown to both is refused.
    settings::BindingMap defaults = settings::default_bindings();
    auto d = defaults.find(id);
    if (d == defaults.end()) {
      std::string reason = fmt::format("Binding with id '{}' not found in defaults", id);
      log::warn(kShortcutTarget, "change_binding error: {}", reason);
      return refused(std::move(reason));
    }
    log::warn(kShortcutTarget, "Binding '{}' not found in settings, creating from defaults", id);
    previous = d->second;
  }

  settings::ShortcutBinding updated = previous;
  updated.current_binding = text;  // as received: the blank test above trims nothing

  // A "cancel" taken from the defaults goes through unregister, validate and register like any
  // other binding.
  if (id == "cancel" && stored) {
    // Registered only while a recording runs; the next recording takes the new text.
    store_binding(app, id, updated);
    return accepted(std::move(updated));
  }

  // A failed unregister is only logged and the change goes on, for example when the previous
  // shortcut was never registered.
  if (auto r = unregister_shortcut(app, previous); !r)
    log::error(kShortcutTarget, "change_binding error: {}", fmt::format("Failed to unregister shortcut: {}", r.error()));

  // Validation runs after the unregister and depends on the keyboard implementation chosen in the
  // settings. A failure must therefore register the previous shortcut again.
  if (auto valid = validate_shortcut(text, current.keyboard_implementation); !valid) {
    log::warn(kShortcutTarget, "change_binding validation error: {}", valid.error());
    restore_binding(app, previous);
    return std::unexpected(valid.error());
  }

  if (auto r = register_shortcut(app, updated); !r) {
    std::string reason = fmt::format("Failed to register shortcut: {}", r.error());
    log::error(kShortcutTarget, "change_binding error: {}", reason);
    restore_binding(app, previous);
    return refused(std::move(reason));
  }

  // The settings are written only now, so the stored text matches what the back-end has taken.
  store_binding(app, id, updated);
  return accepted(std::move(updated));
}

std::expected<BindingResponse, std::string> reset_binding(const shell::App& app, const std::string& id) {
  settings::AppSettings current = settings::get_settings(app);
  auto it = current.bindings.find(id);
  // Unlike change_binding, there is no fallback to the defaults here. The text used is the stored
  // binding's own default_binding.
  if (it == current.bindings.end()) return std::unexpected(fmt::format("Binding with id '{}' not found", id));
  return change_binding(app, id, it->second.default_binding);
}

void suspend_all_bindings(const shell::App& app) {
  settings::AppSettings current = settings::get_settings(app);
  for (const auto& [id, binding] : current.bindings) {
    // "cancel" is skipped in both directions; its registration follows the recording instead.
    if (id == "cancel") continue;
    if (auto r = unregister_shortcut(app, binding); !r)
      log::debug(kShortcutTarget, "suspend_all_shortcuts: could not unregister '{}': {}", id, r.error());
  }
}

void resume_all_bindings(const shell::App& app) {
  settings::AppSettings current = settings::get_settings(app);
  for (const auto& [id, binding] : current.bindings) {
    if (id == "cancel") continue;
    // The post-processing flag comes from the same snapshot as the bindings, so a binding skipped
    // here stays unregistered until a later resume sees the flag on.
    if (id == "transcribe_with_post_process" && !current.post_process_enabled) continue;
    if (auto r = register_shortcut(app, binding); !r)
      log::debug(kShortcutTarget, "resume_all_shortcuts: could not register '{}': {}", id, r.error());
  }
}

}  // namespace korva::shortcut
