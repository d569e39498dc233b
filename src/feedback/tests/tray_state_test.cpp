// The wanted tray state: the notice shown, the icon for the activity and the
// theme, the downloaded models and the language submenu from the selected
// model's language status.
#include "feedback/notices.h"
#include "tray_fixture.h"

namespace korva::feedback {
namespace {

using testing::model;

// Each test here runs after start(), so desired_tray_state reads an app that has a tray.
class TrayStateTest : public testing::TrayFixture {
 protected:
  void SetUp() override {
    TrayFixture::SetUp();
    start();
  }
  // Computes the wanted state from app_ for one activity, Idle by default.
  TrayState wanted(TrayActivity activity = TrayActivity::Idle) { return desired_tray_state(app_, activity); }
  // Builds a notice for the code and source and puts it in the app's notice store.
  void store(NoticeCode code, NoticeSource source) { notice_store(app_).store(make_notice(code, source), {}); }
  // Reduces language entries to their codes so that order and membership compare as one vector.
  static std::vector<std::string> codes(const std::vector<TrayLanguageEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.language_code);
    return out;
  }
};

// The picture follows the activity and theme. Idle switches to the warning picture when a notice
// exists, the busy activities ignore notices, and a light theme adds "_dark". For example, Idle
// with a notice in a light theme gives tray_idle_warning_dark.png.
TEST_F(TrayStateTest, IconByActivityNoticeAndTheme) {
  struct Case {
    TrayActivity activity;
    bool notice;
    bool light;
    std::string icon;
  };
  for (const Case& c : std::vector<Case>{
           {TrayActivity::Idle, false, false, "resources/tray_idle.png"},
           {TrayActivity::Idle, false, true, "resources/tray_idle_dark.png"},
           {TrayActivity::Idle, true, false, "resources/tray_idle_warning.png"},
           {TrayActivity::Idle, true, true, "resources/tray_idle_warning_dark.png"},
           {TrayActivity::Recording, true, false, "resources/tray_recording.png"},
           {TrayActivity::Recording, false, true, "resources/tray_recording_dark.png"},
           {TrayActivity::Transcribing, true, false, "resources/tray_transcribing.png"},
           {TrayActivity::Transcribing, false, true, "resources/tray_transcribing_dark.png"},
       }) {
    // Clears the File notices from the previous case so they don't carry into this one.
    notice_store(app_).clear(NoticeSource::File, std::nullopt, {});
    if (c.notice) store(NoticeCode::FileTranscriptionFailed, NoticeSource::File);
    // The fixture's theme flag; true means a light theme.
    light_ = c.light;
    TrayState s = wanted(c.activity);
    EXPECT_EQ(s.icon, c.icon) << static_cast<int>(c.activity) << c.notice << c.light;
    // Both Recording and Transcribing count as busy.
    EXPECT_EQ(s.busy, c.activity != TrayActivity::Idle);
    EXPECT_EQ(s.notice_code.has_value(), c.notice) << "busy or not, the notice is kept";
  }
}

TEST_F(TrayStateTest, NewestErrorNoticeBeatsNewerWarning) {
  // An error notice outranks a newer warning. Once the error is cleared, the warning is shown with
  // the warning picture.
  store(NoticeCode::ModelLoadFailed, NoticeSource::Model);
  store(NoticeCode::FilePostProcessFailed, NoticeSource::File);  // newest, a warning
  EXPECT_EQ(wanted().notice_code, NoticeCode::ModelLoadFailed);

  notice_store(app_).clear(NoticeSource::Model, std::nullopt, {});
  TrayState s = wanted();
  EXPECT_EQ(s.notice_code, NoticeCode::FilePostProcessFailed);
  EXPECT_EQ(s.icon, "resources/tray_idle_warning.png");

  store(NoticeCode::PasteFailed, NoticeSource::Dictation);
  // Both notices come from the Dictation source, so the second replaces the first instead of
  // competing with it.
  store(NoticeCode::NoMicrophone, NoticeSource::Dictation);  // replaces the older dictation notice
  EXPECT_EQ(wanted().notice_code, NoticeCode::NoMicrophone);
}

// Settings fields copy straight into the state. The manager's loaded and transcribing flags become
// model_loaded and file_transcribing. No notice was stored, so notice_code stays empty.
TEST_F(TrayStateTest, CopiesSettingsAndManagerFlags) {
  set_settings([](settings::AppSettings& s) {
    s.selected_model = "m";
    s.app_language = "de-AT";
    s.update_checks_enabled = false;
  });
  models_->loaded = true;
  models_->transcribing = true;
  TrayState s = wanted();
  EXPECT_EQ(s.selected_model, "m");
  EXPECT_EQ(s.app_language, "de-AT");
  EXPECT_FALSE(s.update_checks_enabled);
  EXPECT_TRUE(s.model_loaded);
  EXPECT_TRUE(s.file_transcribing);
  EXPECT_FALSE(s.notice_code);
}

// Only models flagged as downloaded are listed, so "zz" is left out. The sort compares name bytes,
// so "B" comes before "a". The two "b" entries keep registry order (ids 1 then 5), which makes the
// sort stable.
TEST_F(TrayStateTest, DownloadedModelsSortedByNameBytes) {
  models_->set_registry({model("1", "b", true), model("2", "B", true), model("3", "zz", false), model("4", "a", true),
                         model("5", "b", true)});
  std::vector<TrayModelEntry> expected{{"2", "B"}, {"4", "a"}, {"1", "b"}, {"5", "b"}};
  EXPECT_EQ(wanted().downloaded_models, expected) << "equal names keep the registry's order";
}

// The menu comes from the selected model's registry record even though it is not downloaded.
// Primary holds "en" (spoken and supported) and "fr" (selected); "de" is spoken but unsupported,
// so it is dropped; "es" is left for the secondary list.
TEST_F(TrayStateTest, LanguageMenuFromTheSelectedModel) {
  models_->set_registry({model("multi", "Multi", false, {"en", "fr", "es"})});
  set_settings([](settings::AppSettings& s) {
    s.selected_model = "multi";
    s.spoken_languages = {"en", "de"};
    s.selected_language = "fr";
  });
  TrayState s = wanted();
  EXPECT_TRUE(s.downloaded_models.empty()) << "not downloaded";
  ASSERT_TRUE(s.language_menu) << "the registry record is enough";
  EXPECT_EQ(s.language_menu->current_language, "fr");
  EXPECT_TRUE(s.language_menu->auto_enabled);
  EXPECT_EQ(codes(s.language_menu->primary_languages), (std::vector<std::string>{"en", "fr"}));
  EXPECT_EQ(codes(s.language_menu->secondary_languages), (std::vector<std::string>{"es"}));
  EXPECT_EQ(s.language_menu->primary_languages[1].display_name, "French");

  // Busy states and unknown models both yield no language menu.
  EXPECT_FALSE(wanted(TrayActivity::Recording).language_menu) << "no language menu while busy";
  set_settings([](settings::AppSettings& st) { st.selected_model = "unknown"; });
  EXPECT_FALSE(wanted().language_menu);
}

TEST_F(TrayStateTest, SecondaryLanguagesByDisplayNameAndCodesOnce) {
  // "zh" and "zh-Hans" are one language; "de" (German) sorts after "nl" (Dutch).
  models_->set_registry({model("m", "M", true, {"zh", "zh-Hans", "de", "nl", "EN"})});
  set_settings([](settings::AppSettings& s) {
    s.selected_model = "m";
    s.selected_language = "zh";
  });
  TrayState s = wanted();
  ASSERT_TRUE(s.language_menu);
  EXPECT_EQ(codes(s.language_menu->primary_languages), (std::vector<std::string>{"zh"}));
  EXPECT_EQ(codes(s.language_menu->secondary_languages), (std::vector<std::string>{"nl", "en", "de"}));
}

// Auto counts as a choice only if the model can detect the language. With detection, Auto plus
// English makes two choices and a menu appears. No spoken languages are set, so "en" lands in the
// secondary list.
TEST_F(TrayStateTest, AutoCountsAsAChoiceOnlyWhenItCanBeChosen) {
  catalog::ModelInfo single = model("single", "Single", true, {"en"});
  single.supports_language_selection = true;
  single.supports_language_detection = true;  // the model decides: Auto works
  models_->set_registry({single});
  set_settings([](settings::AppSettings& s) {
    s.selected_model = "single";
    s.selected_language = "auto";
  });
  TrayState s = wanted();
  ASSERT_TRUE(s.language_menu) << "Auto and English are two choices";
  EXPECT_EQ(s.language_menu->current_language, "auto");
  EXPECT_EQ(codes(s.language_menu->secondary_languages), (std::vector<std::string>{"en"}));

  // Without detection only English remains, one choice, so no menu is built.
  single.supports_language_detection = false;  // one language, Auto cannot be chosen
  models_->set_registry({single});
  EXPECT_FALSE(wanted().language_menu);
}

// Labels exist but no detector yet, so Auto is disabled and the current language falls back to
// "de" instead of "auto". Once a detector is present, Auto is enabled and current again.
TEST_F(TrayStateTest, DetectorMissingDisablesAutoAndNamesTheFallback) {
  models_->set_registry({model("m", "M", true, {"en", "de"})});
  models_->labels = {"en", "de"};
  set_settings([](settings::AppSettings& s) {
    s.selected_model = "m";
    s.selected_language = "auto";
    s.spoken_languages = {"de", "en"};
  });
  TrayState s = wanted();
  ASSERT_TRUE(s.language_menu);
  EXPECT_FALSE(s.language_menu->auto_enabled);
  EXPECT_EQ(s.language_menu->current_language, "de");

  models_->detector_present = true;
  s = wanted();
  ASSERT_TRUE(s.language_menu);
  EXPECT_TRUE(s.language_menu->auto_enabled);
  EXPECT_EQ(s.language_menu->current_language, "auto");
}

}  // namespace
}  // namespace korva::feedback
