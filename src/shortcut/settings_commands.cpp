// One command per setting: read the argument, change that one field under the
// settings lock, store the record, then bring the running program in line
// (window theme, launch at login, tray, overlay, the post-processing binding,
// the debug flag) and, for some fields, tell the pages with "settings-changed".
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "audio/audio_commands.h"
#include "base/env.h"
#include "base/log.h"
#include "base/text.h"
#include "feedback/language_choice.h"
#include "feedback/overlay.h"
#include "feedback/tray.h"
#include "settings/app_state.h"
#include "settings/commands.h"
#include "shortcut/bindings.h"
#include "shortcut/commands.h"
#include "shortcut/registration.h"
#include "shortcut/shell_effects.h"

namespace korva::shortcut {

namespace {

using ipc::Fallible;
using ipc::Kind;
using ipc::Unit;
using settings::AppSettings;

// The event that announce emits. The theme command emits its own "theme-changed" event instead.
constexpr std::string_view kSettingsChanged = "settings-changed";
// Returned to the page unchanged while updates_locked() is true, before any setting is read or
// written.
constexpr std::string_view kUpdatesLocked =
    "Update checks are disabled by system configuration (KORVA_DISABLE_UPDATER)";

// An enumeration the page sends as text: its stored names compared exactly;
// any other text stores `fallback` with a warning and is no error.
template <class E>
E enum_from_text(std::string_view text, E fallback, std::string_view what) {
  // The position of the matching name becomes the enumerator's value. For example, a match at
  // index 2 gives static_cast<E>(2), so the stored list must follow the enumerators' order.
  const auto& names = settings::EnumNames<E>::stored;
  // Names are compared exactly, so text that differs only in case does not match and falls through
  // to the fallback.
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == text) return static_cast<E>(i);
  // The log line shows the rejected text and the stored name of the fallback, which is the value
  // actually saved.
  log::warn(kShortcutTarget, "Invalid {} '{}', defaulting to {}", what, text, settings::stored_name(fallback));
  return fallback;
}

// update_settings returns the record as stored after set has run. The post-processing command
// relies on this to read its binding without fetching the settings again.
AppSettings change(const shell::App& app, const std::function<void(AppSettings&)>& set) {
  return settings::update_settings(app, set);
}

// "settings-changed" {"setting": key, "value": value}; a failed emit is dropped.
void announce(const shell::App& app, std::string_view key, shell::Payload value) {
  // Builds a payload such as {"setting":"autostart_enabled","value":true}. The value is the one
  // requested, not a value read back from the settings.
  shell::Payload payload = shell::Payload::object();
  payload["setting"] = key;
  payload["value"] = std::move(value);
  (void)app.emit(kSettingsChanged, payload);
}

// A command that sets one field from its argument and does nothing else.
template <class T, class Set>
void add_plain(ipc::Registry& reg, std::string name, std::string key, Set set) {
  // Each plain command is synchronous and takes the app plus one argument. The argument's key is
  // chosen per command, for example "ms" for the millisecond settings or "enabled" for the
  // switches.
  reg.add({std::move(name), Kind::Sync, ""}, ipc::params(ipc::app(), ipc::arg<T>(std::move(key))),
          [set](shell::App app, T value) -> Fallible<Unit> {
            // The setter runs inside change, so the argument is moved straight into the field. The
            // closure holds its own copy of set, one per registered command.
            change(app, [&](AppSettings& s) { set(s, std::move(value)); });
            return Unit{};
          });
}

// The same for an enumeration given as text.
template <class E, class Set>
void add_text_enum(ipc::Registry& reg, std::string name, std::string key, E fallback, std::string what, Set set) {
  // The argument always arrives as a string, whatever E is, and is mapped to E by enum_from_text.
  reg.add({std::move(name), Kind::Sync, ""}, ipc::params(ipc::app(), ipc::arg<std::string>(std::move(key))),
          [fallback, what, set](shell::App app, std::string text) -> Fallible<Unit> {
            // The text is converted before change is called, so any warning about unknown text is
            // logged outside the settings update.
            E value = enum_from_text(text, fallback, what);
            change(app, [&](AppSettings& s) { set(s, value); });
            return Unit{};
          });
}

// A boolean setting that the pages hear about.
template <class Set, class After>
void add_announced_bool(ipc::Registry& reg, std::string name, std::string setting, Set set, After after) {
  // Every announced boolean takes its argument under the fixed key "enabled".
  reg.add({std::move(name), Kind::Sync, ""}, ipc::params(ipc::app(), ipc::arg<bool>("enabled")),
          [setting, set, after](shell::App app, bool enabled) -> Fallible<Unit> {
            // The steps run in a fixed order: store the field, apply the effect, then announce.
            // The pages therefore hear of the change only after the effect has been applied.
            change(app, [&](AppSettings& s) { set(s, enabled); });
            after(app, enabled);
            announce(app, setting, enabled);
            return Unit{};
          });
}

// Registers the commands whose only effect is the stored field. None of them announces the change
// or touches the running program.
void register_plain_settings(ipc::Registry& reg) {
  using namespace settings;
  // ShortcutActivation is decoded directly by the argument reader, unlike the text enumerations
  // below, so no fallback or warning applies to it.
  add_plain<ShortcutActivation>(reg, "change_shortcut_activation_setting", "activation",
                                [](AppSettings& s, ShortcutActivation v) { s.shortcut_activation = v; });
  add_plain<std::uint64_t>(reg, "change_hold_threshold_ms_setting", "ms",
                           [](AppSettings& s, std::uint64_t v) { s.hold_threshold_ms = v; });
  add_plain<bool>(reg, "change_audio_feedback_setting", "enabled", [](AppSettings& s, bool v) { s.audio_feedback = v; });
  add_plain<float>(reg, "change_audio_feedback_volume_setting", "volume",
                   [](AppSettings& s, float v) { s.audio_feedback_volume = v; });
  add_text_enum(reg, "change_sound_theme_setting", "theme", SoundTheme::Marimba, "sound theme",
                [](AppSettings& s, SoundTheme v) { s.sound_theme = v; });
  add_plain<bool>(reg, "change_translate_to_english_setting", "enabled",
                  [](AppSettings& s, bool v) { s.translate_to_english = v; });
  add_plain<double>(reg, "change_word_correction_threshold_setting", "threshold",
                    [](AppSettings& s, double v) { s.word_correction_threshold = v; });
  add_plain<std::uint64_t>(reg, "change_extra_recording_buffer_setting", "ms",
                           [](AppSettings& s, std::uint64_t v) { s.extra_recording_buffer_ms = v; });
  add_plain<std::uint32_t>(reg, "change_language_detection_window_setting", "secs",
                           [](AppSettings& s, std::uint32_t v) {
                             // Clamped to between 2 and 30 seconds. A value of 1 stores 2, 45
                             // stores 30, and 10 is stored unchanged.
                             s.language_detection_window_secs = std::clamp<std::uint32_t>(v, 2, 30);
                           });
  add_plain<std::uint64_t>(reg, "change_paste_delay_ms_setting", "ms",
                           [](AppSettings& s, std::uint64_t v) { s.paste_delay_ms = v; });
  add_plain<std::uint64_t>(reg, "change_paste_delay_after_ms_setting", "ms",
                           [](AppSettings& s, std::uint64_t v) { s.paste_delay_after_ms = v; });
  add_plain<bool>(reg, "change_reliable_paste_setting", "enabled", [](AppSettings& s, bool v) { s.reliable_paste = v; });
  add_text_enum(reg, "change_paste_method_setting", "method", PasteMethod::CtrlV, "paste method",
                [](AppSettings& s, PasteMethod v) { s.paste_method = v; });
  add_text_enum(reg, "change_typing_tool_setting", "tool", TypingTool::Auto, "typing tool",
                [](AppSettings& s, TypingTool v) { s.typing_tool = v; });
  // A null argument clears the script path; a string replaces it.
  add_plain<std::optional<std::string>>(reg, "change_external_script_path_setting", "path",
                                        [](AppSettings& s, std::optional<std::string> v) {
                                          s.external_script_path = std::move(v);
                                        });
  add_text_enum(reg, "change_clipboard_handling_setting", "handling", ClipboardHandling::DontModify,
                "clipboard handling", [](AppSettings& s, ClipboardHandling v) { s.clipboard_handling = v; });
  add_plain<bool>(reg, "change_auto_submit_setting", "enabled", [](AppSettings& s, bool v) { s.auto_submit = v; });
  add_text_enum(reg, "change_auto_submit_key_setting", "key", AutoSubmitKey::Enter, "auto submit key",
                [](AppSettings& s, AutoSubmitKey v) { s.auto_submit_key = v; });
  add_plain<bool>(reg, "change_experimental_enabled_setting", "enabled",
                  [](AppSettings& s, bool v) { s.experimental_enabled = v; });
  add_plain<bool>(reg, "change_mute_while_recording_setting", "enabled",
                  [](AppSettings& s, bool v) { s.mute_while_recording = v; });
  add_plain<bool>(reg, "change_append_trailing_space_setting", "enabled",
                  [](AppSettings& s, bool v) { s.append_trailing_space = v; });
  add_plain<bool>(reg, "change_lazy_stream_close_setting", "enabled",
                  [](AppSettings& s, bool v) { s.lazy_stream_close = v; });
  add_plain<bool>(reg, "change_vad_enabled_setting", "enabled", [](AppSettings& s, bool v) { s.vad_enabled = v; });
  add_plain<bool>(reg, "change_long_form_chunking_setting", "enabled",
                  [](AppSettings& s, bool v) { s.long_form_chunking = v; });
  add_plain<bool>(reg, "change_filler_word_removal_enabled_setting", "enabled",
                  [](AppSettings& s, bool v) { s.filler_word_removal_enabled = v; });
  // Like the activation setting, the script comes in as the enumeration itself and not as text.
  add_plain<ChineseScript>(reg, "change_chinese_script_setting", "script",
                           [](AppSettings& s, ChineseScript v) { s.chinese_script = v; });
}

void register_settings_with_effects(ipc::Registry& reg) {
  using namespace settings;

  // The theme command does not use announce. It stores the theme, applies it to the window, then
  // emits "theme-changed" carrying only the theme's stored name as a plain string.
  reg.add({"change_theme_setting", Kind::Sync, ""}, ipc::params(ipc::app(), ipc::arg<std::string>("theme")),
          [](shell::App app, std::string text) -> Fallible<Unit> {
            // Unknown text stores System, after a warning.
            Theme theme = enum_from_text(text, Theme::System, "theme");
            change(app, [&](AppSettings& s) { s.theme = theme; });
            // When no ShellEffects is managed, this only logs a debug line; the stored theme still
            // changes.
            apply_window_theme(app, theme);
            (void)app.emit("theme-changed", shell::Payload(std::string(stored_name(theme))));
            return Unit{};
          });

  // The after-step does nothing, so storing the flag and announcing it are the whole command.
  add_announced_bool(
      reg, "change_start_hidden_setting", "start_hidden",
      [](AppSettings& s, bool v) { s.start_hidden = v; }, [](const shell::App&, bool) {});
  add_announced_bool(
      reg, "change_autostart_setting", "autostart_enabled",
      [](AppSettings& s, bool v) { s.autostart_enabled = v; },
      [](const shell::App& app, bool v) { apply_autostart(app, v); });
  // Besides being stored, the debug flag is switched in the running process at once.
  add_announced_bool(
      reg, "change_debug_mode_setting", "debug_mode", [](AppSettings& s, bool v) { s.debug_mode = v; },
      [](const shell::App&, bool v) { log::set_debug_flag(v); });
  add_announced_bool(
      reg, "change_show_whats_new_on_update_setting", "show_whats_new_on_update",
      [](AppSettings& s, bool v) { s.show_whats_new_on_update = v; }, [](const shell::App&, bool) {});

  // While the environment locks update checks off, no change goes through,
  // switching them off included: the settings are not even read.
  reg.add({"change_update_checks_setting", Kind::Sync, ""}, ipc::params(ipc::app(), ipc::arg<bool>("enabled")),
          [](shell::App app, bool enabled) -> Fallible<Unit> {
            // Fails before change is called, so the stored value stays as it was, even when the
            // request is to switch checks off.
            if (updates_locked()) return std::unexpected(std::string(kUpdatesLocked));
            change(app, [&](AppSettings& s) { s.update_checks_enabled = enabled; });
            announce(app, "update_checks_enabled", enabled);
            return Unit{};
          });

  reg.add({"change_whats_new_last_seen_version_setting", Kind::Sync, ""},
          ipc::params(ipc::app(), ipc::arg<std::string>("version")),
          [](shell::App app, std::string version) -> Fallible<Unit> {
            // The version is trimmed before it is stored and announced. For example, "  x " is
            // stored as "x", and an all-blank argument stores an empty string.
            std::string trimmed = text::trim(version);
            change(app, [&](AppSettings& s) { s.whats_new_last_seen_version = trimmed; });
            announce(app, "whats_new_last_seen_version", trimmed);
            return Unit{};
          });

  reg.add({"change_selected_language_setting", Kind::Sync, ""},
          ipc::params(ipc::app(), ipc::arg<std::string>("language")),
          [](shell::App app, std::string language) -> Fallible<Unit> {
            // Storing the language and any effects are left to feedback::change_language. Its
            // error text is passed to the page unchanged.
            if (auto r = feedback::change_language(app, language); !r) return std::unexpected(r.error());
            return Unit{};
          });

  reg.add({"change_spoken_languages_setting", Kind::Sync, ""},
          ipc::params(ipc::app(), ipc::arg<std::vector<std::string>>("languages")),
          [](shell::App app, std::vector<std::string> languages) -> Fallible<Unit> {
            // Each of the three language settings refreshes the tray after storing, so the tray
            // shows the new choice.
            change(app, [&](AppSettings& s) { s.spoken_languages = std::move(languages); });
            feedback::sync_tray(app);
            return Unit{};
          });
  reg.add({"change_app_language_setting", Kind::Sync, ""}, ipc::params(ipc::app(), ipc::arg<std::string>("language")),
          [](shell::App app, std::string language) -> Fallible<Unit> {
            change(app, [&](AppSettings& s) { s.app_language = std::move(language); });
            feedback::sync_tray(app);
            return Unit{};
          });
  reg.add({"change_language_detection_setting", Kind::Sync, ""},
          ipc::params(ipc::app(), ipc::arg<LanguageDetectionMode>("mode")),
          [](shell::App app, LanguageDetectionMode mode) -> Fallible<Unit> {
            change(app, [&](AppSettings& s) { s.language_detection = mode; });
            feedback::sync_tray(app);
            return Unit{};
          });

  reg.add({"change_overlay_position_setting", Kind::Sync, ""},
          ipc::params(ipc::app(), ipc::arg<std::string>("position")),
          [](shell::App app, std::string text) -> Fallible<Unit> {
            // "none" is the older way of switching the overlay off; the style
            // says that now, and the position keeps its default.
            OverlayPosition position =
                text == "none" ? OverlayPosition::Bottom : enum_from_text(text, OverlayPosition::Bottom, "overlay position");
            // The overlay is moved after the position is stored, so it reads the new value.
            change(app, [&](AppSettings& s) { s.overlay_position = position; });
            feedback::update_overlay_position(app);
            return Unit{};
          });
  reg.add({"change_overlay_style_setting", Kind::Sync, ""}, ipc::params(ipc::app(), ipc::arg<std::string>("style")),
          [](shell::App app, std::string text) -> Fallible<Unit> {
            // Unknown text falls back to Minimal, which counts as enabled.
            OverlayStyle style = enum_from_text(text, OverlayStyle::Minimal, "overlay style");
            change(app, [&](AppSettings& s) { s.overlay_style = style; });
            // Any style except None shows the overlay. The position is applied again afterwards,
            // so a newly shown overlay appears where the settings place it.
            feedback::set_overlay_enabled(app, style != OverlayStyle::None);
            feedback::update_overlay_position(app);
            return Unit{};
          });

  // The post-processing binding follows the switch at once; whether its
  // back-end takes it or not, the setting stays as asked.
  reg.add({"change_post_process_enabled_setting", Kind::Sync, ""},
          ipc::params(ipc::app(), ipc::arg<bool>("enabled")), [](shell::App app, bool enabled) -> Fallible<Unit> {
            // The binding is looked up in the record that change returned.
            AppSettings stored = change(app, [&](AppSettings& s) { s.post_process_enabled = enabled; });
            // When the stored settings have no such binding, only the flag changes.
            auto it = stored.bindings.find("transcribe_with_post_process");
            if (it != stored.bindings.end()) {
              // The binding is copied out of the local record before it is passed to registration
              // or unregistration.
              ShortcutBinding binding = it->second;
              (void)(enabled ? register_shortcut(app, binding) : unregister_shortcut(app, binding));
            }
            // Returns success even when registration or unregistration failed.
            return Unit{};
          });

  reg.add({"change_show_tray_icon_setting", Kind::Sync, ""}, ipc::params(ipc::app(), ipc::arg<bool>("enabled")),
          [](shell::App app, bool enabled) -> Fallible<Unit> {
            // The tray's visibility follows the stored value right away, or a debug line is logged
            // when no ShellEffects is managed.
            change(app, [&](AppSettings& s) { s.show_tray_icon = enabled; });
            set_tray_visible(app, enabled);
            return Unit{};
          });
}

// The recording manager builds the new detector and puts it in place (with the
// microphone reopened when it was open); only then is the choice stored, so
// the setting always names the detector in use.
Fallible<Unit> change_vad_backend(const shell::App& app, settings::VadBackend backend) {
  // If the backend is the one already stored, this returns at once and the audio is not touched.
  if (settings::get_settings(app).vad_backend == backend) return Unit{};
  auto audio = app.try_state<audio::AudioContext>();
  // A missing audio state, or one without a manager, is reported as a state error naming the audio
  // state and this command.
  if (!audio || !audio->manager)
    return std::unexpected(shell::StateError{"audio", "change_vad_backend_setting"}.display());
  std::expected<void, std::string> swapped;
  // set_vad_backend may throw. Both kinds of exception become error text, so they do not leave the
  // command.
  try {
    swapped = audio->manager->set_vad_backend(backend);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("audio task join failed: {}", e.what()));
  } catch (...) {
    return std::unexpected(std::string("audio task join failed: task panicked"));
  }
  // When the swap fails, the stored backend is left unchanged and its error is wrapped for the
  // page.
  if (!swapped) return std::unexpected(fmt::format("Failed to update VAD backend: {}", swapped.error()));
  // The choice is stored only after the swap has succeeded.
  change(app, [&](AppSettings& s) { s.vad_backend = backend; });
  return Unit{};
}

}  // namespace

// Puts every settings command in this file into the registry, together with the binding suspend
// and resume commands and the VAD backend command.
void register_settings_change_commands(ipc::Registry& registry) {
  register_plain_settings(registry);
  register_settings_with_effects(registry);

  // A fixed list: "auto" is the only typing tool offered.
  registry.add({"get_available_typing_tools", Kind::Sync, ""}, ipc::params(),
               [] { return std::vector<std::string>{"auto"}; });
  // suspend_all_bindings and resume_all_bindings simply forward to the functions of the same name
  // and always report success.
  registry.add({"suspend_all_bindings", Kind::Sync, ""}, ipc::params(ipc::app()), [](shell::App app) -> Fallible<Unit> {
    suspend_all_bindings(app);
    return Unit{};
  });
  registry.add({"resume_all_bindings", Kind::Sync, ""}, ipc::params(ipc::app()), [](shell::App app) -> Fallible<Unit> {
    resume_all_bindings(app);
    return Unit{};
  });
  // Asynchronous: the swap may close and reopen the microphone.
  registry.add({"change_vad_backend_setting", Kind::Async, ""},
               ipc::params(ipc::app(), ipc::arg<settings::VadBackend>("backend")),
               [](shell::App app, settings::VadBackend backend) { return change_vad_backend(app, backend); });
}

}  // namespace korva::shortcut
