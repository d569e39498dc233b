/*
 * Validates, registers and unregisters shortcuts with the global-shortcut service held in the
 * managed ShortcutSeams. Registration checks the text against fixed rules: not blank, no fn key,
 * at least one key that is not a modifier, and it must parse. It then parses the text again,
 * rejects a shortcut already registered, and installs a handler that forwards presses and releases
 * to handle_shortcut_event. init_shell_shortcuts registers the default binding ids at start-up,
 * preferring stored bindings. Every failure is logged and returned as text.
 */
#include "shortcut/shell_impl.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "platform/global_shortcuts.h"
#include "settings/app_state.h"
#include "settings/defaults.h"
#include "shortcut/handler.h"
#include "shortcut/seams.h"

namespace korva::shortcut {

namespace {

using Result = std::expected<void, std::string>;

// The words the validation takes for modifiers (compared trimmed and lower-cased).
constexpr std::array<std::string_view, 11> kModifierWords{
    "alt", "cmd", "win", "ctrl", "meta", "shift", "super", "option", "control", "command", "windows"};

// Matching is exact, so callers must pass parts already trimmed and lower-cased.
bool is_modifier_word(std::string_view part) {
  return std::find(kModifierWords.begin(), kModifierWords.end(), part) != kModifierWords.end();
}

// Null when ShortcutSeams is not managed or holds no service. Callers turn this into the
// kNoService error.
std::shared_ptr<platform::GlobalShortcutService> service_of(const shell::App& app) {
  auto seams = app.try_state<ShortcutSeams>();
  return seams ? seams->global_shortcuts : nullptr;
}

const char* kNoService = "The global-shortcut service is not available";

}  // namespace

Result validate_shortcut_for_shell(std::string_view text) {
  if (text::is_blank(text)) return std::unexpected(std::string("Shortcut cannot be empty"));
  std::vector<std::string> parts;
  std::string_view rest = text;
  // Splits the text on '+', trimming and lower-casing each part. For example, "Ctrl + Shift+A"
  // gives ["ctrl","shift","a"]. "ctrl+" gives a trailing empty part, which is not a modifier, so
  // it passes the all-modifier check and is left to the parser.
  for (;;) {
    std::size_t plus = rest.find('+');
    parts.push_back(text::to_lower(text::trim(rest.substr(0, plus))));
    if (plus == std::string_view::npos) break;
    rest = rest.substr(plus + 1);
  }
  // The fn rule is checked before the modifier rule, so "fn+ctrl" reports fn.
  if (std::any_of(parts.begin(), parts.end(), [](const std::string& p) { return p == "fn" || p == "function"; }))
    return std::unexpected(std::string("The 'fn' key is not supported by Shell global shortcuts"));
  // "ctrl+shift" consists only of modifiers and is rejected here, before parsing.
  if (std::all_of(parts.begin(), parts.end(), [](const std::string& p) { return is_modifier_word(p); }))
    return std::unexpected(
        std::string("Shell shortcuts must include a main key (letter, number, F-key, etc.) in addition to modifiers"));
  // The text is parsed only to validate it; the parsed result is discarded.
  if (auto parsed = platform::parse_global_shortcut(text); !parsed)
    return std::unexpected(fmt::format("Failed to parse shortcut '{}': {}", text, parsed.error().display()));
  return {};
}

Result register_shell_shortcut(const shell::App& app, const settings::ShortcutBinding& binding) {
  const std::string& text = binding.current_binding;
  if (auto valid = validate_shortcut_for_shell(text); !valid) {
    log::warn(kShellImplTarget, "register_shell_shortcut validation error for '{}': {}", text, valid.error());
    return valid;
  }
  // The text is parsed again because validation kept no result.
  auto parsed = platform::parse_global_shortcut(text);
  if (!parsed) {
    std::string error = fmt::format("Failed to parse shortcut '{}': {}", text, parsed.error().display());
    log::error(kShellImplTarget, "register_shell_shortcut parse error: {}", error);
    return std::unexpected(error);
  }
  auto service = service_of(app);
  if (!service) {
    log::error(kShellImplTarget, "register_shell_shortcut registration error: {}", kNoService);
    return std::unexpected(std::string(kNoService));
  }
  // A shortcut already registered is refused, which also covers two bindings that share the same
  // key text.
  if (service->is_registered(*parsed)) {
    std::string error = fmt::format("Shortcut '{}' is already in use", text);
    log::warn(kShellImplTarget, "register_shell_shortcut duplicate error: {}", error);
    return std::unexpected(error);
  }
  // The handler captures the app, the binding id and the parsed shortcut by value, so it can run
  // after this function has returned.
  auto handler = [app, id = binding.id, held = *parsed](const platform::GlobalShortcut& fired,
                                                        platform::ShortcutState state, std::optional<SteadyTime> at) {
    // Events for any other shortcut are ignored.
    if (fired != held) return;
    std::string shown = platform::global_shortcut_text(fired);
    bool pressed = state == platform::ShortcutState::Pressed;
    log::debug(kShellImplTarget, "Shell global-shortcut event: binding={}, shortcut={}, state={}", id, shown,
               pressed ? "Pressed" : "Released");
    // Dispatch exceptions are logged here and do not pass into the service's callback.
    try {
      handle_shortcut_event(app, id, shown, pressed, at);
    } catch (const std::exception& e) {
      log::error(kShellImplTarget, "Shortcut dispatch for {} failed: {}", id, e.what());
    }
  };
  if (auto r = service->register_shortcut(*parsed, std::move(handler)); !r) {
    std::string error = fmt::format("Couldn't register shortcut '{}': {}", text, r.error().display());
    log::error(kShellImplTarget, "register_shell_shortcut registration error: {}", error);
    return std::unexpected(error);
  }
  return {};
}

Result unregister_shell_shortcut(const shell::App& app, const settings::ShortcutBinding& binding) {
  const std::string& text = binding.current_binding;
  auto parsed = platform::parse_global_shortcut(text);
  if (!parsed) {
    std::string error = fmt::format("Failed to parse shortcut '{}' for unregistration: {}", text,
                                    parsed.error().display());
    log::error(kShellImplTarget, "unregister_shell_shortcut parse error: {}", error);
    return std::unexpected(error);
  }
  auto service = service_of(app);
  // A missing service becomes an error of the same type as a service failure, so both go through
  // one error path.
  std::expected<void, platform::GlobalShortcutError> r =
      service ? service->unregister(*parsed) : std::unexpected(platform::GlobalShortcutError{kNoService});
  if (!r) {
    std::string error = fmt::format("Failed to unregister shortcut '{}': {}", text, r.error().display());
    log::error(kShellImplTarget, "unregister_shell_shortcut error: {}", error);
    return std::unexpected(error);
  }
  return {};
}

void init_shell_shortcuts(const shell::App& app) {
  settings::BindingMap defaults = settings::default_bindings();
  settings::AppSettings current = settings::get_settings_logged(app);
  for (const auto& [id, default_binding] : defaults) {
    // The cancel binding is never registered by this loop.
    if (id == "cancel") continue;
    // The post-processing binding is registered only while post-processing is enabled, matching
    // what its settings command does when switched.
    if (id == "transcribe_with_post_process" && !current.post_process_enabled) continue;
    auto stored = current.bindings.find(id);
    // The stored binding wins over the default. Ids that are stored but have no default are not
    // visited.
    const settings::ShortcutBinding& binding = stored != current.bindings.end() ? stored->second : default_binding;
    // A failure is logged and the loop moves on to the next binding.
    if (auto r = register_shell_shortcut(app, binding); !r)
      log::error(kShellImplTarget, "Failed to register shortcut {} during init: {}", id, r.error());
  }
}

}  // namespace korva::shortcut
