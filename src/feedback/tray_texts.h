// The tray menu's own texts: 23 texts in each of 26 interface languages,
// the choice of one language's record for the interface-language setting
// (English when there is none), and the English names of language codes for
// the language submenu. Pure functions of their arguments; any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "feedback/notice.h"

namespace korva::feedback {

struct TrayStrings {
  std::string auto_language;  // the automatic-language item
  std::string cancel;
  std::string check_updates;
  std::string copy_last_transcript;
  std::string file_post_process_failed;
  std::string file_transcription_failed;
  std::string language;  // the language submenu's title
  std::string mic_permission_denied;
  std::string microphone_fallback;
  std::string microphone_silent;
  std::string model;  // the model submenu's title when no current model is known
  std::string model_load_failed;
  std::string no_microphone;
  std::string no_model_selected;
  std::string other_languages;
  std::string paste_blocked_elevated;
  std::string paste_failed;
  std::string post_process_failed;
  std::string quit;
  std::string recording_failed;
  std::string settings;
  std::string settings_reset;
  std::string transcription_failed;
  std::string unload_model;
  bool operator==(const TrayStrings&) const = default;
};

// The records by language key ("ar" … "zh", "zh-TW"), built on first use and
// never changed afterwards.
const std::map<std::string, TrayStrings, std::less<>>& tray_translations();

// A copy of the record for an interface language tag: the tag itself
// (underscores read as hyphens, letter case ignored), else the Chinese record
// its script implies, else its primary language, else English.
TrayStrings tray_strings(std::string_view language);

// The title the tray gives a notice of `code`.
const std::string& notice_title(const TrayStrings& strings, NoticeCode code);

// The English name of a language code ("de" → "German", "iw" → "Hebrew"); the
// canonical code itself when it names no language.
std::string language_display_name(std::string_view code);

}  // namespace korva::feedback
