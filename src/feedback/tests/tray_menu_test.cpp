// The tray menu as a value: the idle and busy layouts with the notice, the
// update item and the model and language submenus.
#include <gtest/gtest.h>

#include "feedback/tray_menu.h"

namespace korva::feedback {
namespace {

using platform::TrayMenu;
using platform::TrayMenuEntry;
using Kind = TrayMenuEntry::Kind;

// Version text passed to every build_tray_menu call; the "version" entry shows it as its text and
// is disabled (see the ItemsTextsStatesAndAccelerators test).
const std::string kVersion = "korva v0.11.1";

// Flattens one menu level into its entry ids, writing "-" for each separator, so a whole layout
// compares as one vector. Children of submenus are not visited.
std::vector<std::string> ids(const std::vector<TrayMenuEntry>& menu) {
  std::vector<std::string> out;
  for (const auto& e : menu) out.push_back(e.kind == Kind::Separator ? "-" : e.id);
  return out;
}

// Searches only the top level and returns the first entry with the id. On a miss it records a
// non-fatal failure and returns an empty static entry, so the calling expectation still runs and
// fails against that empty entry.
const TrayMenuEntry& entry(const TrayMenu& menu, std::string_view id) {
  for (const auto& e : menu)
    if (e.id == id) return e;
  static const TrayMenuEntry none;
  ADD_FAILURE() << "no entry " << id;
  return none;
}

// Language menu with German in effect, Auto available, two primary and two secondary languages;
// tests take it by value and change their own copy.
TrayLanguageMenu german_menu() {
  TrayLanguageMenu m;
  m.current_language = "de";
  m.auto_enabled = true;
  m.primary_languages = {{"en", "English"}, {"de", "German"}};
  m.secondary_languages = {{"nl", "Dutch"}, {"fr", "French"}};
  return m;
}

// From the cases: a notice adds "notice" and a separator under the version; busy adds "cancel" and
// drops the model, language and unload items; the lock drops "check_updates"; a language menu adds
// "language_submenu" after the model submenu only when idle.
TEST(TrayMenuLayout, EntriesByBusyNoticeLanguageAndUpdateLock) {
  struct Case {
    std::string what;
    bool busy;
    bool notice;
    bool language;
    bool locked;
    std::vector<std::string> ids;
  };
  // The "busy" case sets a language menu yet expects no "language_submenu", so busy wins over the
  // language menu.
  const std::vector<Case> cases{
      {"idle", false, false, false, false,
       {"version", "-", "copy_last_transcript", "-", "model_submenu", "unload_model", "-", "settings", "check_updates",
        "-", "quit"}},
      {"idle, notice, language", false, true, true, false,
       {"version", "-", "notice", "-", "copy_last_transcript", "-", "model_submenu", "language_submenu",
        "unload_model", "-", "settings", "check_updates", "-", "quit"}},
      {"idle, language, locked", false, false, true, true,
       {"version", "-", "copy_last_transcript", "-", "model_submenu", "language_submenu", "unload_model", "-",
        "settings", "-", "quit"}},
      {"busy", true, false, true, false,
       {"version", "-", "cancel", "-", "copy_last_transcript", "-", "settings", "check_updates", "-", "quit"}},
      {"busy, notice, locked", true, true, false, true,
       {"version", "-", "notice", "-", "cancel", "-", "copy_last_transcript", "-", "settings", "-", "quit"}},
  };
  for (const Case& c : cases) {
    TrayState s;
    s.busy = c.busy;
    // Any notice code would do here; only the notice's presence changes the layout.
    if (c.notice) s.notice_code = NoticeCode::PasteFailed;
    if (c.language) s.language_menu = german_menu();
    // The fourth argument is the update lock from the case.
    EXPECT_EQ(ids(build_tray_menu(s, tray_strings("en"), kVersion, c.locked)), c.ids) << c.what;
  }
}

TEST(TrayMenuLayout, ItemsTextsStatesAndAccelerators) {
  TrayState s;
  s.notice_code = NoticeCode::MicrophoneSilent;
  s.update_checks_enabled = false;
  // French strings, so these checks cover texts, enabled flags and accelerators together.
  TrayMenu menu = build_tray_menu(s, tray_strings("fr"), kVersion, false);
  EXPECT_EQ(entry(menu, "version"), TrayMenuEntry::item("version", kVersion, false));
  EXPECT_EQ(entry(menu, "notice"), TrayMenuEntry::item("notice", "Le microphone est muet", true));
  EXPECT_EQ(entry(menu, "settings"), TrayMenuEntry::item("settings", "Paramètres...", true, "Ctrl+,"));
  EXPECT_EQ(entry(menu, "quit"), TrayMenuEntry::item("quit", "Quitter", true, "Ctrl+Q"));
  EXPECT_EQ(entry(menu, "check_updates"), TrayMenuEntry::item("check_updates", "Rechercher des mises à jour...", false))
      << "present but disabled while the setting is off";
  // Only "settings" and "quit" carry accelerators among the items checked here.
  EXPECT_EQ(entry(menu, "copy_last_transcript").accelerator, std::nullopt);
}

TEST(TrayMenuModels, SubmenuTitleChecksAndStates) {
  TrayState s;
  // A default state has no selected or downloaded model, so the submenu is titled with the generic
  // "Model" text and has no children.
  EXPECT_EQ(entry(build_tray_menu(s, tray_strings("en"), kVersion, false), "model_submenu"),
            TrayMenuEntry::submenu("model_submenu", "Model", true))
      << "no model: the model text, no items";
  EXPECT_FALSE(entry(build_tray_menu(s, tray_strings("en"), kVersion, false), "unload_model").enabled);

  // Two downloaded models with "s1" selected and loaded: the title becomes "Small", the name of
  // the selected model. Each child is a check item "model_select:<id>" in list order, and only
  // "s1" is checked.
  s.downloaded_models = {{"b1", "Base"}, {"s1", "Small"}};
  s.selected_model = "s1";
  s.model_loaded = true;
  TrayMenu menu = build_tray_menu(s, tray_strings("en"), kVersion, false);
  EXPECT_EQ(entry(menu, "model_submenu"),
            TrayMenuEntry::submenu("model_submenu", "Small", true,
                                   {TrayMenuEntry::check("model_select:b1", "Base", true, false),
                                    TrayMenuEntry::check("model_select:s1", "Small", true, true)}));
  EXPECT_TRUE(entry(menu, "unload_model").enabled);

  // A selected id missing from the downloaded list falls back to the generic title.
  s.selected_model = "gone";  // selected but not downloaded
  EXPECT_EQ(entry(build_tray_menu(s, tray_strings("en"), kVersion, false), "model_submenu").text, "Model");

  // A file transcription disables switching and unloading models but leaves copying and settings
  // enabled.
  s.file_transcribing = true;
  menu = build_tray_menu(s, tray_strings("en"), kVersion, false);
  EXPECT_FALSE(entry(menu, "model_submenu").enabled);
  EXPECT_FALSE(entry(menu, "unload_model").enabled);
  EXPECT_TRUE(entry(menu, "copy_last_transcript").enabled);
  EXPECT_TRUE(entry(menu, "settings").enabled);
}

TEST(TrayMenuLanguages, GermanInEffect) {
  // Expected order: Auto, separator, primary languages, separator, then an "Other Languages"
  // submenu holding the secondary ones. The title names the current language, here "Language
  // (German)".
  EXPECT_EQ(build_language_submenu(tray_strings("en"), german_menu()),
            TrayMenuEntry::submenu(
                "language_submenu", "Language (German)", true,
                {TrayMenuEntry::check("language_select:auto", "Auto", true, false), TrayMenuEntry::separator(),
                 TrayMenuEntry::check("language_select:en", "English", true, false),
                 TrayMenuEntry::check("language_select:de", "German", true, true), TrayMenuEntry::separator(),
                 TrayMenuEntry::submenu("language_others", "Other Languages", true,
                                        {TrayMenuEntry::check("language_select:nl", "Dutch", true, false),
                                         TrayMenuEntry::check("language_select:fr", "French", true, false)})}));
}

TEST(TrayMenuLanguages, AutoDetectorMissingAndPartialLists) {
  TrayLanguageMenu m = german_menu();
  m.current_language = "auto";
  TrayMenuEntry fr = build_language_submenu(tray_strings("fr"), m);
  // With "auto" current, the title takes the localized Auto text and the Auto item is the checked
  // one.
  EXPECT_EQ(fr.text, "Langue (Automatique)");
  EXPECT_EQ(fr.children[0], TrayMenuEntry::check("language_select:auto", "Automatique", true, true));
  // children[2] is the first primary language; its name stays English even with French strings.
  EXPECT_EQ(fr.children[2].text, "English") << "language names stay English";

  // Detector missing: Auto shown but disabled, the fallback checked.
  m.current_language = "en";
  // Without a detector the Auto item stays but is disabled, and the current language ("en" here)
  // is the checked item.
  m.auto_enabled = false;
  TrayMenuEntry missing = build_language_submenu(tray_strings("en"), m);
  EXPECT_EQ(missing.children[0], TrayMenuEntry::check("language_select:auto", "Auto", false, false));
  EXPECT_TRUE(missing.children[2].checked);

  // Only secondary languages: Auto, a separator and the "Other Languages" submenu.
  m.primary_languages.clear();
  TrayMenuEntry only_others = build_language_submenu(tray_strings("en"), m);
  EXPECT_EQ(ids(only_others.children), (std::vector<std::string>{"language_select:auto", "-", "language_others"}));

  // A current language the model does not list: nothing checked, the title still names it.
  m = german_menu();
  m.current_language = "ja";
  TrayMenuEntry foreign = build_language_submenu(tray_strings("en"), m);
  // "ja" appears in neither list, yet the title still uses its English display name.
  EXPECT_EQ(foreign.text, "Language (Japanese)");
  // Counts checked entries at every depth, so a check inside "language_others" counts too.
  // std::function lets the lambda call itself through the reference capture.
  std::function<int(const std::vector<TrayMenuEntry>&)> checked = [&](const std::vector<TrayMenuEntry>& list) {
    int n = 0;
    for (const auto& e : list) n += (e.checked ? 1 : 0) + checked(e.children);
    return n;
  };
  EXPECT_EQ(checked(foreign.children), 0);

  // No secondary languages: no trailing separator.
  m.secondary_languages.clear();
  EXPECT_EQ(ids(build_language_submenu(tray_strings("en"), m).children),
            (std::vector<std::string>{"language_select:auto", "-", "language_select:en", "language_select:de"}));
}

}  // namespace
}  // namespace korva::feedback
