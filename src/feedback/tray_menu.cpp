/*
 * Builds the tray menu as a plain list of entries from a TrayState and the interface strings,
 * without calling the platform. build_tray_menu picks the busy or idle layout, inserts the
 * optional language submenu, drops the update item when updates are locked, and finally inserts
 * the notice item near the top. The fixed insert positions depend on this order of steps.
 */
#include "feedback/tray_menu.h"

#include <fmt/format.h>

namespace korva::feedback {

using platform::TrayMenu;
using platform::TrayMenuEntry;

TrayMenuEntry build_language_item(std::string_view current_language, std::string_view code, std::string text,
                                  bool enabled) {
  // The id carries the code after the prefix, so the handler can read the chosen language back
  // from the id.
  return TrayMenuEntry::check(fmt::format("{}{}", kLanguageSelectPrefix, code), std::move(text), enabled,
                              code == current_language);
}

TrayMenuEntry build_language_submenu(const TrayStrings& strings, const TrayLanguageMenu& menu) {
  // Display names are English whatever the interface language.
  std::string label = menu.current_language == "auto" ? strings.auto_language
                                                      : language_display_name(menu.current_language);
  TrayMenuEntry submenu =
      TrayMenuEntry::submenu(std::string(kLanguageSubmenu), fmt::format("{} ({})", strings.language, label), true);
  submenu.children.push_back(
      build_language_item(menu.current_language, "auto", strings.auto_language, menu.auto_enabled));
  // An empty group adds no separator. For the secondary languages it adds no "Other Languages"
  // submenu either.
  if (!menu.primary_languages.empty()) {
    submenu.children.push_back(TrayMenuEntry::separator());
    for (const TrayLanguageEntry& e : menu.primary_languages)
      submenu.children.push_back(build_language_item(menu.current_language, e.language_code, e.display_name, true));
  }
  if (!menu.secondary_languages.empty()) {
    submenu.children.push_back(TrayMenuEntry::separator());
    TrayMenuEntry others = TrayMenuEntry::submenu(std::string(kLanguageOthersSubmenu), strings.other_languages, true);
    for (const TrayLanguageEntry& e : menu.secondary_languages)
      others.children.push_back(build_language_item(menu.current_language, e.language_code, e.display_name, true));
    submenu.children.push_back(std::move(others));
  }
  return submenu;
}

namespace {

TrayMenuEntry model_submenu(const TrayState& state, const TrayStrings& strings) {
  std::string title = strings.model;
  // The title is the selected model's name, or the generic label when the selection is not among
  // the downloaded models. If several entries match, the last one wins.
  for (const TrayModelEntry& m : state.downloaded_models)
    if (m.id == state.selected_model) title = m.name;
  // The whole submenu is disabled while a file transcription runs, though its items stay enabled.
  TrayMenuEntry submenu = TrayMenuEntry::submenu(std::string(kModelSubmenu), title, !state.file_transcribing);
  for (const TrayModelEntry& m : state.downloaded_models)
    submenu.children.push_back(TrayMenuEntry::check(fmt::format("{}{}", kModelSelectPrefix, m.id), m.name, true,
                                                    m.id == state.selected_model));
  return submenu;
}

}  // namespace

TrayMenu build_tray_menu(const TrayState& state, const TrayStrings& strings, std::string_view version,
                         bool updates_locked) {
  TrayMenuEntry version_item = TrayMenuEntry::item(std::string(kVersionItem), std::string(version), false);
  TrayMenuEntry settings = TrayMenuEntry::item(std::string(kSettingsItem), strings.settings, true,
                                               std::string(kSettingsAccelerator));
  TrayMenuEntry check_updates =
      TrayMenuEntry::item(std::string(kCheckUpdatesItem), strings.check_updates, state.update_checks_enabled);
  TrayMenuEntry copy_last =
      TrayMenuEntry::item(std::string(kCopyLastTranscriptItem), strings.copy_last_transcript, true);
  TrayMenuEntry quit =
      TrayMenuEntry::item(std::string(kQuitItem), strings.quit, true, std::string(kQuitAccelerator));
  TrayMenuEntry separator = TrayMenuEntry::separator();

  TrayMenu menu;
  // While recording or transcribing, a Cancel item replaces the model controls and the unload
  // item.
  if (state.busy) {
    menu = {version_item,
            separator,
            TrayMenuEntry::item(std::string(kCancelItem), strings.cancel, true),
            separator,
            copy_last,
            separator,
            settings,
            check_updates,
            separator,
            quit};
  } else {
    menu = {version_item,
            separator,
            copy_last,
            separator,
            model_submenu(state, strings),
            TrayMenuEntry::item(std::string(kUnloadModelItem), strings.unload_model,
                                !state.file_transcribing && state.model_loaded),
            separator,
            settings,
            check_updates,
            separator,
            quit};
    // Index 5 places the language submenu between the model submenu (index 4) and the unload item.
    // It counts positions before any notice item is added.
    if (state.language_menu) menu.insert(menu.begin() + 5, build_language_submenu(strings, *state.language_menu));
  }
  // The check item is removed by id, so this works in either layout.
  if (updates_locked)
    std::erase_if(menu, [](const TrayMenuEntry& e) { return e.id == kCheckUpdatesItem; });
  // Inserted last at indices 2 and 3, right after the version item and its separator. Each layout
  // thus shows the notice item and then a separator before its first action.
  if (state.notice_code) {
    menu.insert(menu.begin() + 2,
                TrayMenuEntry::item(std::string(kNoticeItem), notice_title(strings, *state.notice_code), true));
    menu.insert(menu.begin() + 3, separator);
  }
  return menu;
}

}  // namespace korva::feedback
