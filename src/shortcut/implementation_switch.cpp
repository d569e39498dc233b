/*
 * Moves every shortcut binding from the stored keyboard back-end to the one named by a text.
 * change_keyboard_implementation reads the current back-end from settings and unregisters the
 * bindings through unregister_from. It then stores the new choice and either starts the PeltoKeys
 * back-end or checks each default binding and registers it through register_with. Last, it writes
 * back the bindings it reset and announces the change. Failures on single bindings are logged, not
 * returned; to_json_text renders the result.
 */
#include "shortcut/implementation_switch.h"

#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "settings/app_state.h"
#include "settings/defaults.h"
#include "shortcut/pelto_keys.h"
#include "shortcut/registration.h"
#include "shortcut/shell_impl.h"

namespace korva::shortcut {

namespace {

using settings::KeyboardImplementation;

// The match is exact against each stored name, so a different case or spelling gives none, which
// the caller turns into Shell.
std::optional<KeyboardImplementation> implementation_named(std::string_view text) {
  for (auto value : {KeyboardImplementation::Shell, KeyboardImplementation::PeltoKeys, KeyboardImplementation::None})
    if (settings::stored_name(value) == text) return value;
  return std::nullopt;
}

ShortcutResult unregister_from(const shell::App& app, KeyboardImplementation implementation,
                               const settings::ShortcutBinding& binding) {
  // None has nothing registered, so leaving it succeeds without doing anything.
  switch (implementation) {
    case KeyboardImplementation::Shell:
      return unregister_shell_shortcut(app, binding);
    case KeyboardImplementation::PeltoKeys:
      return unregister_pelto_keys_shortcut(app, binding);
    case KeyboardImplementation::None:
      break;
  }
  return {};
}

ShortcutResult register_with(const shell::App& app, KeyboardImplementation implementation,
                             const settings::ShortcutBinding& binding) {
  switch (implementation) {
    case KeyboardImplementation::Shell:
      return register_shell_shortcut(app, binding);
    // Registering with PeltoKeys needs the back-end's state in the app; without it this fails with
    // a message and registers nothing.
    case KeyboardImplementation::PeltoKeys: {
      auto state = app.try_state<PeltoKeysState>();
      if (!state) return std::unexpected(std::string("PeltoKeysState not initialized"));
      return register_pelto_keys_shortcut(*state, binding);
    }
    case KeyboardImplementation::None:
      break;
  }
  return {};
}

void store_implementation(const shell::App& app, KeyboardImplementation implementation) {
  // Only keyboard_implementation is written; every other setting keeps its stored value.
  settings::update_settings(app, [&](settings::AppSettings& s) { s.keyboard_implementation = implementation; });
}

}  // namespace

std::string to_json_text(const ImplementationChangeResult& result) {
  // ordered_json keeps insertion order, so "success" always comes before "reset_bindings".
  // dump(-1) gives one compact line, non-ASCII is written as is, and invalid UTF-8 in an id is
  // replaced rather than thrown on.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["success"] = result.success;
  out["reset_bindings"] = result.reset_bindings;
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<ImplementationChangeResult, std::string> change_keyboard_implementation(const shell::App& app,
                                                                                      const std::string& text) {
  KeyboardImplementation current = settings::get_settings(app).keyboard_implementation;
  KeyboardImplementation next = KeyboardImplementation::Shell;
  if (auto named = implementation_named(text)) {
    next = *named;
  } else {
    log::warn(kShortcutTarget,
              "Invalid keyboard implementation '{}', using the shell's global-shortcut service (\"shell\") instead",
              text);
  }
  // Example: current Shell and text "bogus" resolve to Shell, so this returns success with no
  // reset ids, unregisters nothing and emits no event.
  if (next == current) return ImplementationChangeResult{};

  log::info(kShortcutTarget, "Switching keyboard implementation from {} to {}", settings::debug_name(current),
            settings::debug_name(next));

  // Off the old back-end. The post-processing binding goes too, registered or
  // not: its failure is only a line.
  for (const auto& [id, binding] : settings::get_settings(app).bindings) {
    // The cancel binding is skipped both here and in the registering loop below, so a switch
    // leaves it as it was.
    if (id == "cancel") continue;
    if (auto r = unregister_from(app, current, binding); !r)
      log::warn(kShortcutTarget, "Failed to unregister shortcut '{}' during switch: {}", id, r.error());
  }

  // The new choice is stored before either path below, so the PeltoKeys failure path has to
  // overwrite it with Shell.
  store_implementation(app, next);

  // Taken only when the app holds no PeltoKeysState. If one exists from an earlier start, the
  // general path below registers the bindings through it.
  if (next == KeyboardImplementation::PeltoKeys && !app.try_state<PeltoKeysState>()) {
    // Its start registers the bindings itself; one it refuses is only logged.
    auto started = init_pelto_keys_shortcuts(app);
    // On success the result is empty: nothing is checked or reset here and no "settings-changed"
    // is emitted.
    if (started) return ImplementationChangeResult{};
    log::error(kShortcutTarget, "Failed to initialize PeltoKeys: {}", started.error());
    store_implementation(app, KeyboardImplementation::Shell);
    init_shell_shortcuts(app);
    return std::unexpected(fmt::format(
        "Failed to initialize PeltoKeys: {}. The shell's global-shortcut service (\"shell\") was restored.",
        started.error()));
  }

  ImplementationChangeResult result;
  settings::BindingMap reset;
  settings::AppSettings now = settings::get_settings(app);
  for (const auto& [id, default_binding] : settings::default_bindings()) {
    if (id == "cancel") continue;
    // The post-processing binding was unregistered above in any case, but it is registered again
    // only while post-processing is enabled.
    if (id == "transcribe_with_post_process" && !now.post_process_enabled) continue;
    auto stored = now.bindings.find(id);
    // A stored binding wins over the default. Ids that are only in the stored bindings and not
    // among the defaults are not registered.
    settings::ShortcutBinding binding = stored != now.bindings.end() ? stored->second : default_binding;
    // Only current_binding is reset; the other fields of a stored binding are kept. The reset
    // binding is what gets registered, and a failed registration is only logged.
    if (auto valid = validate_shortcut(binding.current_binding, next); !valid) {
      log::info(kShortcutTarget, "Shortcut '{}' ({}) is invalid for {}: {}. Resetting to default.", id,
                binding.current_binding, settings::debug_name(next), valid.error());
      binding.current_binding = default_binding.current_binding;
      reset.insert_or_assign(id, binding);
      result.reset_bindings.push_back(id);
    }
    if (auto r = register_with(app, next, binding); !r)
      log::error(kShortcutTarget, "Failed to register shortcut '{}' for {}: {}", id, settings::debug_name(next),
                 r.error());
  }
  // All resets are written in one settings update, after every registration has been tried.
  if (!reset.empty()) {
    settings::update_settings(app, [&](settings::AppSettings& s) {
      for (const auto& [id, binding] : reset) s.bindings.insert_or_assign(id, binding);
    });
  }

  shell::Payload payload = shell::Payload::object();
  payload["setting"] = "keyboard_implementation";
  // The text goes out as given, not the resolved name, so an unrecognised text is announced as is
  // even though Shell was stored.
  payload["value"] = text;
  payload["reset_bindings"] = result.reset_bindings;
  (void)app.emit("settings-changed", payload);
  log::info(kShortcutTarget, "Keyboard implementation switched to {}", settings::debug_name(next));
  return result;
}

}  // namespace korva::shortcut
