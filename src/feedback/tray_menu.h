// The tray's context menu as a value: the idle and busy layouts, the model
// submenu and the language submenu, in the texts of the interface language.
// The ids are what the tray-menu handler acts on.
#pragma once

#include <string>
#include <string_view>

#include "feedback/tray_state.h"
#include "feedback/tray_texts.h"
#include "platform/tray.h"

namespace korva::feedback {

// Menu ids.
inline constexpr std::string_view kNoticeItem = "notice";
inline constexpr std::string_view kVersionItem = "version";
inline constexpr std::string_view kCopyLastTranscriptItem = "copy_last_transcript";
inline constexpr std::string_view kCancelItem = "cancel";
inline constexpr std::string_view kModelSubmenu = "model_submenu";
inline constexpr std::string_view kModelSelectPrefix = "model_select:";
inline constexpr std::string_view kLanguageSubmenu = "language_submenu";
inline constexpr std::string_view kLanguageSelectPrefix = "language_select:";
inline constexpr std::string_view kLanguageOthersSubmenu = "language_others";
inline constexpr std::string_view kUnloadModelItem = "unload_model";
inline constexpr std::string_view kSettingsItem = "settings";
inline constexpr std::string_view kCheckUpdatesItem = "check_updates";
inline constexpr std::string_view kQuitItem = "quit";

inline constexpr std::string_view kSettingsAccelerator = "Ctrl+,";
inline constexpr std::string_view kQuitAccelerator = "Ctrl+Q";

// The whole menu for `state` (its icon is not read). `version` is the
// version item's text; `updates_locked` leaves "check_updates" out.
platform::TrayMenu build_tray_menu(const TrayState& state, const TrayStrings& strings, std::string_view version,
                                   bool updates_locked);

// "Language (German)": the Auto item, the primary languages after a
// separator, and the "Other Languages" submenu after another.
platform::TrayMenuEntry build_language_submenu(const TrayStrings& strings, const TrayLanguageMenu& menu);

// The check item "language_select:" + code, checked when the code is the
// current language.
platform::TrayMenuEntry build_language_item(std::string_view current_language, std::string_view code,
                                            std::string text, bool enabled);

}  // namespace korva::feedback
