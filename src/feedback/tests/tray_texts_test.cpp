// The tray's own texts: the table, the choice of a record for an interface
// language, notice titles and the English names of language codes.
#include <set>

#include <gtest/gtest.h>

#include "feedback/iso_languages.h"
#include "feedback/tray_texts.h"

namespace korva::feedback {
namespace {

// Points at each of the 24 string fields of TrayStrings. A new field must be added here and the
// count in the test below raised.
std::vector<const std::string*> fields(const TrayStrings& s) {
  return {&s.auto_language,
          &s.cancel,
          &s.check_updates,
          &s.copy_last_transcript,
          &s.file_post_process_failed,
          &s.file_transcription_failed,
          &s.language,
          &s.mic_permission_denied,
          &s.microphone_fallback,
          &s.microphone_silent,
          &s.model,
          &s.model_load_failed,
          &s.no_microphone,
          &s.no_model_selected,
          &s.other_languages,
          &s.paste_blocked_elevated,
          &s.paste_failed,
          &s.post_process_failed,
          &s.quit,
          &s.recording_failed,
          &s.settings,
          &s.settings_reset,
          &s.transcription_failed,
          &s.unload_model};
}

// Each of the 26 records fills every field. Settings and update items end in three full stops, and
// settings holds no ellipsis character.
TEST(TrayTexts, TableHasTwentySixFullRecords) {
  const auto& table = tray_translations();
  std::set<std::string> keys;
  for (const auto& [key, strings] : table) {
    keys.insert(key);
    auto all = fields(strings);
    ASSERT_EQ(all.size(), 24u);
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_FALSE(all[i]->empty()) << key << " field " << i;
    // The two items that open a window end in three full stops, never an ellipsis character.
    EXPECT_TRUE(strings.settings.ends_with("...")) << key;
    EXPECT_TRUE(strings.check_updates.ends_with("...")) << key;
    EXPECT_EQ(strings.settings.find("…"), std::string::npos) << key;
  }
  EXPECT_EQ(keys, (std::set<std::string>{"ar", "bg", "ca", "cs", "da", "de", "en", "es", "fr", "he", "hi", "id", "it",
                                         "ja", "ko", "ne", "nl", "pl", "pt", "ru", "sv", "tr", "uk", "vi", "zh",
                                         "zh-TW"}));
  // Each translated record is its own, not a copy of English.
  for (const auto& [key, strings] : table) {
    if (key == "en") continue;
    EXPECT_NE(strings.quit + strings.settings, "QuitSettings...") << key;
  }
  // Simplified and Traditional Chinese records must differ.
  EXPECT_NE(table.at("zh").settings, table.at("zh-TW").settings);
}

TEST(TrayTexts, EnglishAndFrenchRecords) {
  TrayStrings en = tray_strings("en");
  EXPECT_EQ(en.auto_language, "Auto");
  EXPECT_EQ(en.check_updates, "Check for Updates...");
  EXPECT_EQ(en.paste_blocked_elevated, "Can't Paste into Admin Apps");
  EXPECT_EQ(en.unload_model, "Unload Model");
  TrayStrings fr = tray_strings("fr");
  EXPECT_EQ(fr.auto_language, "Automatique");
  EXPECT_EQ(fr.check_updates, "Rechercher des mises à jour...");
  EXPECT_EQ(fr.paste_blocked_elevated, "Collage bloqué par une app admin");
  EXPECT_EQ(fr.recording_failed, "Échec de l'enregistrement");
  EXPECT_EQ(fr.unload_model, "Décharger le modèle");
}

// Matching ignores case and treats "_" as "-". Regions fall away, except Chinese: TW, HK, MO, Hant
// and "yue" pick zh-TW, while an explicit Hans script picks zh even before TW. Unlisted languages,
// including empty, fall back to "en".
TEST(TrayTexts, RecordForAnInterfaceLanguage) {
  const auto& table = tray_translations();
  struct Case {
    std::string language;
    std::string key;
  };
  for (const Case& c : std::vector<Case>{
           {"fr", "fr"},         {"fr-CA", "fr"},    {"FR_ca", "fr"},      {"en-GB", "en"},
           {"EN", "en"},         {"pt-BR", "pt"},    {"de-AT", "de"},      {"zh-TW", "zh-TW"},
           {"zh_TW", "zh-TW"},   {"ZH-tw", "zh-TW"}, {"zh-HK", "zh-TW"},   {"zh-MO", "zh-TW"},
           {"zh-Hant", "zh-TW"}, {"zh-Hant-HK", "zh-TW"}, {"yue", "zh-TW"}, {"zh", "zh"},
           {"zh-CN", "zh"},      {"zh-SG", "zh"},    {"zh-Hans-TW", "zh"}, {"yue-Hans", "zh"},
           {"nb", "en"},         {"sr-Latn", "en"},  {"x-test", "en"},     {"", "en"},
       }) {
    EXPECT_EQ(tray_strings(c.language), table.at(c.key)) << "'" << c.language << "'";
  }
  // A regional variant gets its base language's texts.
  EXPECT_EQ(tray_strings("fr-CA").settings, "Paramètres...");
  EXPECT_EQ(tray_strings("FR_ca").quit, "Quitter");
}

TEST(TrayTexts, NoticeTitles) {
  TrayStrings en = tray_strings("en");
  struct Case {
    NoticeCode code;
    std::string title;
  };
  for (const Case& c : std::vector<Case>{
           {NoticeCode::TranscriptionFailed, "Transcription Failed"},
           {NoticeCode::PasteFailed, "Failed to Paste Text"},
           {NoticeCode::PasteBlockedElevated, "Can't Paste into Admin Apps"},
           {NoticeCode::NoMicrophone, "No Microphone Found"},
           {NoticeCode::MicrophoneSilent, "Microphone Is Silent"},
           {NoticeCode::MicPermissionDenied, "Microphone Access Denied"},
           {NoticeCode::RecordingFailed, "Failed to Start Recording"},
           {NoticeCode::ModelLoadFailed, "Failed to Load Model"},
           {NoticeCode::NoModelSelected, "No Model Selected"},
           {NoticeCode::PostProcessFailed, "Pasted Without Post-Processing"},
           {NoticeCode::FileTranscriptionFailed, "File Transcription Failed"},
           {NoticeCode::FilePostProcessFailed, "Transcribed Without Post-Processing"},
           {NoticeCode::MicrophoneFallback, "Recording from Default Microphone"},
           {NoticeCode::SettingsReset, "Settings Were Reset"},
       }) {
    // name(c.code) labels a failing case with the code's name.
    EXPECT_EQ(notice_title(en, c.code), c.title) << name(c.code);
  }
}

TEST(TrayTexts, LanguageDisplayNames) {
  struct Case {
    std::string code;
    std::string name;
  };
  // Aliases share one name (no/nb, tl/fil, iw, jw), case and region are ignored, and three-letter
  // codes also work ("deu"). Unknown codes, "auto" and empty come back unchanged.
  for (const Case& c : std::vector<Case>{
           {"no", "Norwegian"},  {"nb", "Norwegian"}, {"tl", "Filipino"},   {"fil", "Filipino"},
           {"iw", "Hebrew"},     {"jw", "Javanese"},  {"zh-TW", "Chinese"}, {"EN-us", "English"},
           {"de", "German"},     {"ne", "Nepali"},    {"el", "Greek"},      {"ht", "Haitian Creole"},
           {"pa", "Punjabi"},    {"ps", "Pashto"},    {"yue", "Cantonese"}, {"haw", "Hawaiian"},
           {"ms", "Malay"},      {"deu", "German"},   {"xx", "xx"},         {"qqq", "qqq"},
           {"auto", "auto"},     {"", ""},
       }) {
    EXPECT_EQ(language_display_name(c.code), c.name) << "'" << c.code << "'";
  }
}

TEST(TrayTexts, IsoTableIsTheWholeCodeTable) {
  // The generated table holds every ISO 639-3 language, not a hand-picked few.
  EXPECT_GT(iso_639_3_table().size(), 7000u);
  EXPECT_EQ(iso_language_name("de"), "German");
  // The lookup is exact: upper case, bibliographic and four-letter codes find nothing.
  EXPECT_EQ(iso_language_name("DE"), std::nullopt) << "codes come canonical (lower case)";
  EXPECT_EQ(iso_language_name("ger"), std::nullopt) << "a bibliographic code is no ISO 639-3 code";
  EXPECT_EQ(iso_language_name("abcd"), std::nullopt);
}

}  // namespace
}  // namespace korva::feedback
