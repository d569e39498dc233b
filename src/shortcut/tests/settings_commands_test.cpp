// The settings commands in an application with stored settings: how each kind
// of argument is read, converted and stored, which changes the pages hear of,
// and what each change does to the running program (the shell's effects, the
// debug flag, the overlay flag, the post-processing binding, the detector).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio/audio_commands.h"
#include "audio/recording_manager.h"
#include "audio/vad_open.h"
#include "feedback/overlay.h"
#include "platform/sim/sim_display.h"
#include "settings/weak_settings.h"
#include "shortcut/shell_effects.h"
#include "shortcut_app.h"

namespace korva::shortcut {
namespace {

using ipc::testing::Answer;
using nlohmann::json;
using settings::AppSettings;
using V = std::vector<std::string>;

const Answer kNull{true, "null"};

// The answer text of an argument error: a JSON string.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  // json(...).dump() quotes and escapes the message, so the result matches an answer whose text is
  // a JSON string; for example invalid_args("secs", "c", "x") gives "invalid args `secs` for
  // command `c`: x" wrapped in double quotes.
  return json(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason)).dump();
}

// What the shell would do, written down.
class RecordedEffects final : public ShellEffects {
 public:
  // Each override only appends one line of text to calls, so a test can compare the whole order of
  // shell calls at once; the theme goes through stored_name, so a fallback theme is recorded under
  // its stored spelling, such as "theme system".
  void apply_window_theme(settings::Theme theme) override {
    calls.push_back(fmt::format("theme {}", settings::stored_name(theme)));
  }
  // fmt writes a bool as true or false, so this records "tray true" or "tray false".
  void set_tray_visible(bool visible) override { calls.push_back(fmt::format("tray {}", visible)); }
  void apply_autostart(bool enabled) override { calls.push_back(fmt::format("autostart {}", enabled)); }
  // Every shell call received so far, in arrival order; nothing clears it, so a test compares the
  // full history.
  V calls;
};

class SettingsCommands : public ShortcutApp {
 protected:
  void TearDown() override {
    // The debug-mode test turns this flag on and switches it off only at its end; resetting it
    // here keeps a test that stops early from leaving the flag on for the next test.
    log::set_debug_flag(false);
    ShortcutApp::TearDown();
  }
  // Until this is called the commands find no ShellEffects and only log what they skipped; the
  // recorder is returned so the test can read its calls.
  std::shared_ptr<RecordedEffects> manage_effects() {
    auto effects = std::make_shared<RecordedEffects>();
    app_.manage<ShellEffects>(effects);
    return effects;
  }
};

// Names are matched exactly: a wrong case ("Dark", "CTRL_V"), a leading space (" pop"), an empty
// string or an unknown word each store the field's default, log one warning and still answer null.
TEST_F(SettingsCommands, EnumerationsGivenAsTextFallBackWithAWarningAndSucceed) {
  manage_effects();
  struct Row {
    const char* command;
    const char* key;
    const char* before;  // a valid name stored first, other than the fallback
    const char* text;
    // Reads the compared field back as its stored name, so one row type serves every enumeration.
    std::function<std::string_view(const AppSettings&)> field;
    const char* stored;
    const char* warning;  // "" for none
  };
  auto theme = [](const AppSettings& s) { return settings::stored_name(s.theme); };
  auto sound = [](const AppSettings& s) { return settings::stored_name(s.sound_theme); };
  auto paste = [](const AppSettings& s) { return settings::stored_name(s.paste_method); };
  auto tool = [](const AppSettings& s) { return settings::stored_name(s.typing_tool); };
  auto clipboard = [](const AppSettings& s) { return settings::stored_name(s.clipboard_handling); };
  auto submit = [](const AppSettings& s) { return settings::stored_name(s.auto_submit_key); };
  auto position = [](const AppSettings& s) { return settings::stored_name(s.overlay_position); };
  auto style = [](const AppSettings& s) { return settings::stored_name(s.overlay_style); };
  // Each row's before value differs from the fallback, so the second call must really write the
  // default; for example "Dark" after "light" has to leave "system", not "light".
  const std::vector<Row> rows = {
      {"change_theme_setting", "theme", "light", "dark", theme, "dark", ""},
      {"change_theme_setting", "theme", "light", "Dark", theme, "system", "WARN Invalid theme 'Dark', defaulting to system"},
      {"change_sound_theme_setting", "theme", "custom", "pop", sound, "pop", ""},
      {"change_sound_theme_setting", "theme", "pop", " pop", sound, "marimba",
       "WARN Invalid sound theme ' pop', defaulting to marimba"},
      {"change_paste_method_setting", "method", "direct", "external_script", paste, "external_script", ""},
      {"change_paste_method_setting", "method", "direct", "CTRL_V", paste, "ctrl_v",
       "WARN Invalid paste method 'CTRL_V', defaulting to ctrl_v"},
      {"change_typing_tool_setting", "tool", "wtype", "xdotool", tool, "xdotool", ""},
      {"change_typing_tool_setting", "tool", "wtype", "", tool, "auto", "WARN Invalid typing tool '', defaulting to auto"},
      {"change_clipboard_handling_setting", "handling", "dont_modify", "copy_to_clipboard", clipboard,
       "copy_to_clipboard", ""},
      {"change_clipboard_handling_setting", "handling", "copy_to_clipboard", "copy", clipboard, "dont_modify",
       "WARN Invalid clipboard handling 'copy', defaulting to dont_modify"},
      {"change_auto_submit_key_setting", "key", "enter", "cmd_enter", submit, "cmd_enter", ""},
      {"change_auto_submit_key_setting", "key", "ctrl_enter", "Enter", submit, "enter",
       "WARN Invalid auto submit key 'Enter', defaulting to enter"},
      {"change_overlay_position_setting", "position", "bottom", "top", position, "top", ""},
      // The older "none" is the default position, not an error.
      {"change_overlay_position_setting", "position", "top", "none", position, "bottom", ""},
      {"change_overlay_position_setting", "position", "top", "left", position, "bottom",
       "WARN Invalid overlay position 'left', defaulting to bottom"},
      {"change_overlay_style_setting", "style", "live", "none", style, "none", ""},
      {"change_overlay_style_setting", "style", "live", "Live", style, "minimal",
       "WARN Invalid overlay style 'Live', defaulting to minimal"},
  };
  // Each row first stores its before value, then clears the log so that only the second call's
  // lines are compared.
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("{} '{}'", row.command, row.text));
    // ASSERT ends the test here, because the later checks against an unknown starting value would
    // mean nothing.
    ASSERT_EQ(call(row.command, {{row.key, row.before}}), kNull);
    ASSERT_EQ(row.field(stored()), row.before);
    log_->clear();
    EXPECT_EQ(call(row.command, {{row.key, row.text}}), kNull);
    EXPECT_EQ(row.field(stored()), row.stored);
    // An empty warning text in the row means no line at all may be logged under the shortcut
    // target.
    EXPECT_EQ(logged({kShortcutTarget}), *row.warning ? V{row.warning} : V{});
  }
}

// Every refused row must answer with the argument error and leave the entire AppSettings equal to
// its snapshot, so reading an argument happens before any store.
TEST_F(SettingsCommands, ArgumentsAreConvertedOrRefusedBeforeAnythingIsStored) {
  struct Row {
    const char* command;
    json args;
    std::optional<std::string> refused;  // the reason of the argument error; none: accepted
    std::function<json(const AppSettings&)> field;
    json stored;  // after an accepted call
  };
  // Each reader turns its field into json, so one Row type can compare numbers, names, null and
  // arrays.
  auto secs = [](const AppSettings& s) { return json(s.language_detection_window_secs); };
  auto hold = [](const AppSettings& s) { return json(s.hold_threshold_ms); };
  auto volume = [](const AppSettings& s) { return json(s.audio_feedback_volume); };
  auto activation = [](const AppSettings& s) { return json(settings::stored_name(s.shortcut_activation)); };
  auto script = [](const AppSettings& s) { return json(settings::stored_name(s.chinese_script)); };
  // An unset optional becomes JSON null, which keeps "unset" apart from an empty path; the rows
  // show that a null path and a missing key both leave it unset, while "" is stored as "".
  auto path = [](const AppSettings& s) { return s.external_script_path ? json(*s.external_script_path) : json(); };
  auto detection = [](const AppSettings& s) { return json(settings::stored_name(s.language_detection)); };
  auto spoken = [](const AppSettings& s) { return json(s.spoken_languages); };
  auto word = [](const AppSettings& s) { return json(s.word_correction_threshold); };
  // Window seconds are read as u32 first and then clamped to 2..30: 0 and 1 become 2, 31 and
  // 4294967295 (the largest u32) become 30, while -1 and 4294967296 fail the u32 read and are
  // refused before any clamping.
  const char* kSecs = "change_language_detection_window_setting";
  // Hold milliseconds take the full u64 range but refuse 1.5 and -1. The integer volume 3 is
  // stored as 3.0, and a numeric string is refused. Activation accepts either a plain name or a
  // one-key object such as {"toggle": null}. "traditional" is stored as traditional_tw. Spoken
  // languages keep their order and duplicates. An out-of-range word threshold such as -0.25 is
  // kept as given.
  const std::vector<Row> rows = {
      {kSecs, {{"secs", 0}}, {}, secs, 2},
      {kSecs, {{"secs", 1}}, {}, secs, 2},
      {kSecs, {{"secs", 7}}, {}, secs, 7},
      {kSecs, {{"secs", 30}}, {}, secs, 30},
      {kSecs, {{"secs", 31}}, {}, secs, 30},
      {kSecs, {{"secs", 4294967295u}}, {}, secs, 30},
      {kSecs, {{"secs", -1}}, "invalid value: integer `-1`, expected u32", secs, {}},
      {kSecs, {{"secs", 4294967296u}}, "invalid value: integer `4294967296`, expected u32", secs, {}},
      {"change_hold_threshold_ms_setting", {{"ms", 0}}, {}, hold, 0},
      {"change_hold_threshold_ms_setting", {{"ms", 18446744073709551615u}}, {}, hold, 18446744073709551615u},
      {"change_hold_threshold_ms_setting", {{"ms", 1.5}}, "invalid type: floating point `1.5`, expected u64", hold, {}},
      {"change_hold_threshold_ms_setting", {{"ms", -1}}, "invalid value: integer `-1`, expected u64", hold, {}},
      {"change_audio_feedback_volume_setting", {{"volume", 2.5}}, {}, volume, 2.5},
      {"change_audio_feedback_volume_setting", {{"volume", 3}}, {}, volume, 3.0},
      {"change_audio_feedback_volume_setting", {{"volume", "0.5"}}, "invalid type: string \"0.5\", expected f32",
       volume, {}},
      {"change_word_correction_threshold_setting", {{"threshold", -0.25}}, {}, word, -0.25},
      {"change_shortcut_activation_setting", {{"activation", "push_to_talk"}}, {}, activation, "push_to_talk"},
      {"change_shortcut_activation_setting", {{"activation", {{"toggle", nullptr}}}}, {}, activation, "toggle"},
      {"change_shortcut_activation_setting", {{"activation", "Toggle"}},
       "unknown variant `Toggle`, expected one of `toggle`, `push_to_talk`, `hold_or_toggle`", activation, {}},
      {"change_chinese_script_setting", {{"script", "traditional"}}, {}, script, "traditional_tw"},
      {"change_chinese_script_setting", {{"script", "traditional_hk"}}, {}, script, "traditional_hk"},
      {"change_external_script_path_setting", {{"path", "/opt/paste"}}, {}, path, "/opt/paste"},
      {"change_external_script_path_setting", {{"path", nullptr}}, {}, path, nullptr},
      {"change_external_script_path_setting", {{"path", ""}}, {}, path, ""},
      {"change_external_script_path_setting", json::object(), {}, path, nullptr},
      {"change_language_detection_setting", {{"mode", "always"}}, {}, detection, "always"},
      {"change_language_detection_setting", {{"mode", "never"}},
       "unknown variant `never`, expected `when_needed` or `always`", detection, {}},
      {"change_spoken_languages_setting", {{"languages", {"fr", "en", "fr"}}}, {}, spoken, {"fr", "en", "fr"}},
      {"change_spoken_languages_setting", {{"languages", json::array()}}, {}, spoken, json::array()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("{} {}", row.command, row.args.dump()));
    // The snapshot is compared whole after a refusal, so a partial write to any other field would
    // show up as a failure.
    AppSettings before = stored();
    Answer answer = call(row.command, row.args);
    if (row.refused) {
      // The error names the first key of the arguments; every refused row has exactly one key, so
      // this is the argument that was refused.
      EXPECT_EQ(answer, (Answer{false, invalid_args(row.args.begin().key(), row.command, *row.refused)}));
      EXPECT_EQ(stored(), before);
    } else {
      EXPECT_EQ(answer, kNull);
      EXPECT_EQ(row.field(stored()), row.stored);
    }
  }
  // take drains the recorded events, so this covers every call in the table, accepted or refused.
  EXPECT_EQ(events_->take(), V{}) << "none of these is announced";

  // A missing key: the reason names the command and the key.
  AppSettings before = stored();
  // Even a plain boolean switch has no default: calling it with no arguments is an argument error
  // that names both the command and the key.
  EXPECT_EQ(call("change_start_hidden_setting", json::object()),
            (Answer{false, invalid_args("enabled", "change_start_hidden_setting",
                                        "command change_start_hidden_setting missing required key enabled")}));
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(events_->take(), V{});
}

// Each call here must yield exactly one settings-changed event, including repeating debug_mode
// true, so announcing does not depend on the value changing.
TEST_F(SettingsCommands, AnnouncedSettingsTellEveryWindowAfterTheStoreEvenWhenUnchanged) {
  struct Row {
    const char* command;
    json args;
    const char* event;  // what the pages got
  };
  // The version text loses leading and trailing white space, Unicode spaces included (no-break
  // space, em space), but keeps inner spaces, and all-white-space input becomes "".
  // selected_language is neither trimmed nor checked, so "Klingon " is stored as given.
  const std::vector<Row> rows = {
      {"change_start_hidden_setting", {{"enabled", true}},
       R"(settings-changed * {"setting":"start_hidden","value":true})"},
      {"change_show_whats_new_on_update_setting", {{"enabled", false}},
       R"(settings-changed * {"setting":"show_whats_new_on_update","value":false})"},
      {"change_update_checks_setting", {{"enabled", false}},
       R"(settings-changed * {"setting":"update_checks_enabled","value":false})"},
      {"change_whats_new_last_seen_version_setting", {{"version", " 0.11.1\n"}},
       R"(settings-changed * {"setting":"whats_new_last_seen_version","value":"0.11.1"})"},
      // Unicode white space goes too, inner white space stays.
      {"change_whats_new_last_seen_version_setting", {{"version", "\u00a00.12 beta\u2003"}},
       R"(settings-changed * {"setting":"whats_new_last_seen_version","value":"0.12 beta"})"},
      {"change_whats_new_last_seen_version_setting", {{"version", " \t "}},
       R"(settings-changed * {"setting":"whats_new_last_seen_version","value":""})"},
      {"change_debug_mode_setting", {{"enabled", true}}, R"(settings-changed * {"setting":"debug_mode","value":true})"},
      {"change_debug_mode_setting", {{"enabled", true}}, R"(settings-changed * {"setting":"debug_mode","value":true})"},
      {"change_selected_language_setting", {{"language", "de"}},
       R"(settings-changed * {"setting":"selected_language","value":"de"})"},
      {"change_selected_language_setting", {{"language", "Klingon "}},
       R"(settings-changed * {"setting":"selected_language","value":"Klingon "})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("{} {}", row.command, row.args.dump()));
    EXPECT_EQ(call(row.command, row.args), kNull);
    // take returns and clears the queue, so each row sees only the event of its own call.
    EXPECT_EQ(events_->take(), V{row.event});
  }
  // Each field holds the value of the last row that set it; for example the version is "" from the
  // all-white-space row.
  AppSettings s = stored();
  EXPECT_TRUE(s.start_hidden);
  EXPECT_FALSE(s.show_whats_new_on_update);
  EXPECT_FALSE(s.update_checks_enabled);
  EXPECT_EQ(s.whats_new_last_seen_version, "");
  EXPECT_TRUE(s.debug_mode);
  EXPECT_TRUE(log::debug_flag()) << "records now reach the pages";
  EXPECT_EQ(s.selected_language, "Klingon ");

  // Storing false also switches the log flag off, so the flag follows every change and not only
  // the first.
  EXPECT_EQ(call("change_debug_mode_setting", {{"enabled", false}}), kNull);
  EXPECT_FALSE(log::debug_flag());
}

TEST_F(SettingsCommands, TheShellsEffectsFollowTheStoreAndAreOnlyLoggedWithoutAShell) {
  // No shell effects in place: the change is stored, the line says what was skipped.
  EXPECT_EQ(call("change_theme_setting", {{"theme", "dark"}}), kNull);
  EXPECT_EQ(call("change_show_tray_icon_setting", {{"enabled", false}}), kNull);
  // Without a shell, each effect the change would have caused becomes one DEBUG line, and the
  // store is still written, as the next two checks show.
  EXPECT_EQ(logged({kShortcutTarget}), (V{"DEBUG No shell effects in place; window theme not applied",
                                          "DEBUG No shell effects in place; tray visibility not applied"}));
  EXPECT_EQ(stored().theme, settings::Theme::Dark);
  EXPECT_FALSE(stored().show_tray_icon);
  // The events of the first part are drained so the later take sees only the calls made with the
  // recorder in place.
  events_->take();

  auto effects = manage_effects();
  // "Light" falls back to system, and the shell receives the fallback value rather than the text
  // that was sent, which is why the first recorded call is "theme system".
  EXPECT_EQ(call("change_theme_setting", {{"theme", "Light"}}), kNull);
  EXPECT_EQ(call("change_theme_setting", {{"theme", "light"}}), kNull);
  EXPECT_EQ(call("change_autostart_setting", {{"enabled", true}}), kNull);
  EXPECT_EQ(call("change_show_tray_icon_setting", {{"enabled", true}}), kNull);
  // All four calls reach the shell in order, but only three events follow: each theme change is
  // announced under its stored name, autostart as a settings-changed event, and the tray change
  // announces nothing.
  EXPECT_EQ(effects->calls, (V{"theme system", "theme light", "autostart true", "tray true"}));
  EXPECT_EQ(events_->take(), (V{R"(theme-changed * "system")", R"(theme-changed * "light")",
                                R"(settings-changed * {"setting":"autostart_enabled","value":true})"}));
  EXPECT_TRUE(stored().autostart_enabled);
  EXPECT_TRUE(stored().show_tray_icon);
}

TEST_F(SettingsCommands, TheOverlayFlagFollowsTheStyle) {
  // The overlay is built on a simulated display and reads settings through the app's own reader,
  // then is managed in the app before any style change is made.
  feedback::OverlayDeps deps;
  deps.windows = windows_;
  deps.display = std::make_shared<platform::sim::SimDisplay>();
  deps.get_settings = settings::settings_reader(app_);
  app_.manage(std::make_shared<feedback::Overlay>(std::move(deps)));
  struct Row {
    const char* style;
    bool enabled;
  };
  // The rows alternate with "none" so that every call flips the flag. "sideways" is an unknown
  // name and falls back to minimal (see the first test), so it enables the overlay like any style
  // other than none.
  for (const Row& row : std::vector<Row>{{"none", false}, {"live", true}, {"none", false}, {"minimal", true},
                                         {"none", false}, {"sideways", true}}) {
    SCOPED_TRACE(row.style);
    EXPECT_EQ(call("change_overlay_style_setting", {{"style", row.style}}), kNull);
    EXPECT_EQ(feedback::overlay_enabled(app_), row.enabled);
  }
}

TEST_F(SettingsCommands, ThePostProcessingSwitchMovesItsBindingAndKeepsTheSettingWhateverHappens) {
  // The shell implementation is chosen before init, so bindings go to the global-shortcut service
  // that registered() lists.
  use(settings::KeyboardImplementation::Shell);
  init_shell_shortcuts(app_);
  // The binding is spelled the way the service lists its registrations, not the way refuse() below
  // is given it.
  const std::string post = "shift+control+Space";
  auto holds_post = [&] {
    V r = registered();
    return std::find(r.begin(), r.end(), post) != r.end();
  };
  // With post-processing off at the start, its binding is not registered.
  EXPECT_FALSE(holds_post());
  EXPECT_EQ(call("change_post_process_enabled_setting", {{"enabled", true}}), kNull);
  EXPECT_TRUE(holds_post());
  EXPECT_TRUE(stored().post_process_enabled);
  EXPECT_EQ(call("change_post_process_enabled_setting", {{"enabled", false}}), kNull);
  EXPECT_FALSE(holds_post());
  // Off again: the unregistration fails, which nobody hears of.
  EXPECT_EQ(call("change_post_process_enabled_setting", {{"enabled", false}}), kNull);
  // Both switch-offs leave the stored value false, whatever the unregistration did.
  EXPECT_FALSE(stored().post_process_enabled);

  // A system that refuses the keys leaves the switch on all the same.
  service_->refuse(*platform::parse_global_shortcut("ctrl+shift+space"), "held by another program");
  // The refused registration does not change the answer or the stored switch, and it logs nothing
  // under the shortcut target; only registered() shows that the binding is missing.
  EXPECT_EQ(call("change_post_process_enabled_setting", {{"enabled", true}}), kNull);
  EXPECT_TRUE(stored().post_process_enabled);
  EXPECT_FALSE(holds_post());
  EXPECT_EQ(logged({kShortcutTarget}), V{});
}

TEST_F(SettingsCommands, TheDetectorIsSwappedBeforeTheChoiceIsStored) {
  // The argument itself is valid; the refusal comes from the audio state, which no one has managed
  // yet, and it arrives as a JSON string answer.
  EXPECT_EQ(call("change_vad_backend_setting", {{"backend", "compact"}}),
            (Answer{false, "\"state not managed for field `audio` on command `change_vad_backend_setting`. You must "
                           "call `.manage()` before using this command\""}));

  // Silero's model cannot be found here; the compact predictor needs none.
  audio::ResourceResolver no_resources = [](std::string_view relative) -> std::expected<std::filesystem::path, std::string> {
    return std::unexpected(fmt::format("no resource {}", relative));
  };
  audio::RecordingServices services;
  services.get_settings = settings::settings_reader(app_);
  services.update_settings = settings::settings_writer(app_);
  services.emit_all = [](std::string_view, const nlohmann::ordered_json&) {};
  // builds is shared, so the copy captured inside services appends to the same list the test
  // reads.
  auto builds = std::make_shared<V>();
  // Each build first records the backend's stored name, so the list also shows attempts that
  // failed.
  services.build_vad = [no_resources, builds](settings::VadBackend backend) {
    builds->push_back(std::string(settings::stored_name(backend)));
    return audio::build_smoothed_vad(backend, no_resources);
  };
  auto context = std::make_shared<audio::AudioContext>();
  context->manager = audio::AudioRecordingManager::create(std::move(services));
  app_.manage<audio::AudioContext>(context);

  // The stored backend again: nothing is built.
  EXPECT_EQ(call("change_vad_backend_setting", {{"backend", "silero"}}), kNull);
  // An empty list proves an unchanged choice is answered without building a detector.
  EXPECT_EQ(*builds, V{});

  EXPECT_EQ(call("change_vad_backend_setting", {{"backend", "compact"}}), kNull);
  EXPECT_EQ(*builds, V{"compact"});
  EXPECT_EQ(stored().vad_backend, settings::VadBackend::Compact);

  // Silero's build fails through the resolver; the answer is refused and starts with the failure
  // prefix, and the resolver's own message follows in it.
  Answer refused = call("change_vad_backend_setting", {{"backend", "silero"}});
  EXPECT_FALSE(refused.ok);
  // rfind with position 0 is a prefix test on the answer text.
  EXPECT_EQ(refused.text.rfind("\"Failed to update VAD backend: ", 0), 0u) << refused.text;
  EXPECT_NE(refused.text.find("no resource resources/models/silero-vad-v6.2-F32.gguf"), std::string::npos)
      << refused.text;
  // The attempt was made, yet the store still says compact: the build comes first, and a failed
  // build stops the store.
  EXPECT_EQ(*builds, (V{"compact", "silero"}));
  EXPECT_EQ(stored().vad_backend, settings::VadBackend::Compact) << "the setting names the detector in use";

  // A wrong-case name is refused while the arguments are read, so no build is attempted and the
  // list stays as it was.
  EXPECT_EQ(call("change_vad_backend_setting", {{"backend", "Silero"}}),
            (Answer{false, invalid_args("backend", "change_vad_backend_setting",
                                        "unknown variant `Silero`, expected `silero` or `compact`")}));
  EXPECT_EQ(*builds, (V{"compact", "silero"}));
}

TEST_F(SettingsCommands, FixedAnswers) {
  // Only auto is offered as a typing tool.
  EXPECT_EQ(call("get_available_typing_tools"), (Answer{true, R"(["auto"])"}));
  // Every status flag is false, every culprit is null and every binding list is empty.
  EXPECT_EQ(call("get_secure_input_status"),
            (Answer{true, R"({"enabled":false,"sustained":false,"culprit_pid":null,"culprit_name":null,)"
                          R"("fallback_active":false,"covered_bindings":[],"degraded_bindings":[],)"
                          R"("uncovered_bindings":[],"recorder_blocked":false})"}));
  const Answer unsupported{false, "\"The keyboard diagnostic is only supported on macOS\""};
  // The duration is checked only for its type: a number, null or a missing key all reach the
  // unsupported answer, while a string is refused as an argument error first.
  EXPECT_EQ(call("run_keyboard_diagnostic", {{"durationSecs", 10}}), unsupported);
  EXPECT_EQ(call("run_keyboard_diagnostic", {{"durationSecs", nullptr}}), unsupported);
  EXPECT_EQ(call("run_keyboard_diagnostic"), unsupported);
  EXPECT_EQ(call("run_keyboard_diagnostic", {{"durationSecs", "ten"}}),
            (Answer{false, invalid_args("durationSecs", "run_keyboard_diagnostic",
                                        "invalid type: string \"ten\", expected u32")}));
  // None of these answers logs anything under either target.
  EXPECT_EQ(logged({kShortcutTarget, kPeltoKeysTarget}), V{});
}

}  // namespace
}  // namespace korva::shortcut
