// The write action's failure report: the sentence in the popup, the popup
// shown at the cursor, the overlay hidden, and the run's report.
#include "popup_fixture.h"

#include "feedback/overlay.h"
#include "popup/write_report.h"

namespace korva::popup {
namespace {

using namespace std::chrono_literals;

// Adds an overlay window, managed by the app, and puts the cursor at (700, 500), so a report can
// hide the overlay and place the popup at the cursor.
class WriteReport : public testing::PopupFixture {
 protected:
  void SetUp() override {
    PopupFixture::SetUp();
    make_popup();
    feedback::OverlayDeps overlay;
    overlay.windows = windows_;
    overlay.display = display_;
    overlay.get_settings = [] { return settings::AppSettings{}; };
    overlay.clock = clock_;
    auto made = std::make_shared<feedback::Overlay>(std::move(overlay));
    app_.manage(made);
    display_->set_cursor(platform::ScreenPoint{700, 500});
    made->create_window(std::nullopt);
  }

  // Every context uses job 42 and "fr", the language used for a spoken text that is shown, and
  // starts at the fake clock's present time, from which total_ms is measured.
  WriteReportContext context(bool french, std::optional<std::string> supplied = std::nullopt) {
    return WriteReportContext{app_, french, 42, std::move(supplied), "fr", clock_->now()};
  }

  // Returns the last stored popup state, or a default state when nothing was stored.
  PopupState shown() {
    auto last = popup_->last_state();
    return last ? *last : PopupState{};
  }
};

// 1234 ms after the context's time the report holds total 1234 and Failed("empty_field"). Without
// spoken text the popup state carries job 42, target "de", done and the sentence with the
// unchanged suffix.
TEST_F(WriteReport, EmptyFieldSaysTheTextWasNotChanged) {
  const WriteReportContext ctx = context(false);
  clock_->advance(1234ms);
  const ActionReport report = report_write_error(ctx, "empty_field", std::nullopt, "de");
  EXPECT_EQ(report, (ActionReport{.total_ms = 1234, .outcome = ActionOutcome::failed("empty_field")}));
  EXPECT_EQ(report.outcome.debug_form(), "Failed(\"empty_field\")");

  PopupState expected;
  expected.job = 42;
  expected.target_lang = "de";
  expected.done = true;
  expected.error = "The field is empty: type your message, then press the shortcut. Your text was not changed.";
  EXPECT_EQ(shown(), expected);
  // The popup's placement and the overlay's hiding are checked only after flush.
  flush();
  EXPECT_TRUE(popup_->visible());
  EXPECT_EQ(popup_->geometry()->anchor_x, 700) << "at the mouse cursor";
  EXPECT_EQ(count_events("hide-overlay"), 1u) << "the overlay goes first";
  EXPECT_EQ(event_names().front(), "hide-overlay");
}

// With spoken text, the popup shows it as text in the context's "fr" rather than the "de" passed
// in, and the error ends with the copy suffix in English because french is false; source_lang
// stays empty and the kind is Read.
TEST_F(WriteReport, ASpokenMessageIsShownToCopyInThePersonsLanguage) {
  report_write_error(context(false, "on se voit demain"), "paste_failed", std::nullopt, "de");
  EXPECT_EQ(shown().text, "on se voit demain");
  EXPECT_EQ(shown().target_lang, "fr");
  EXPECT_EQ(shown().error,
            "Couldn't paste the translation (paste method turned off?). Here is what you said, to copy.");
  EXPECT_EQ(shown().source_lang, std::nullopt);
  EXPECT_EQ(shown().kind, PopupKind::Read);
}

// Without spoken text the sentence ends with the unchanged suffix, with it the copy suffix. Only
// api_error keeps its detail, trimmed; input_failed drops "SendInput". No report carries a capture
// time.
TEST_F(WriteReport, SuffixesAndDetailsFollowTheKindAndLanguage) {
  struct Case {
    bool french;
    std::optional<std::string> supplied;
    const char* kind;
    std::optional<std::string> detail;
    const char* error;
  };
  const Case cases[] = {
      {true, std::nullopt, "already_in_language", std::nullopt,
       "Ton message est déjà dans la langue de la conversation. Ton texte n'a pas été modifié."},
      {true, std::string("salut"), "empty_field", std::nullopt,
       "Le champ est vide : écris ton message, puis appuie sur le raccourci. Voici ce que tu as dit, à copier."},
      {false, std::nullopt, "api_error", std::string(" quota "), "The translation service refused the request. (quota)"},
      {false, std::nullopt, "input_failed", std::string("SendInput"), "Couldn't send the copy keys to this app."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::optional<std::string_view> detail;
    if (c.detail) detail = *c.detail;
    const ActionReport report = report_write_error(context(c.french, c.supplied), c.kind, detail, "de");
    EXPECT_EQ(shown().error, c.error);
    EXPECT_EQ(report.outcome, ActionOutcome::failed(c.kind));
    EXPECT_EQ(report.capture_ms, std::nullopt);
  }
}

// A default outcome is Done, and failed wraps its kind in quotes inside Failed(...).
TEST(ActionOutcome, DebugForms) {
  EXPECT_EQ(ActionOutcome{}.debug_form(), "Done");
  EXPECT_EQ((ActionOutcome{ActionOutcome::Kind::Unchanged, {}}.debug_form()), "Unchanged");
  EXPECT_EQ((ActionOutcome{ActionOutcome::Kind::Superseded, {}}.debug_form()), "Superseded");
  EXPECT_EQ(ActionOutcome::failed("no_target").debug_form(), "Failed(\"no_target\")");
}

}  // namespace
}  // namespace korva::popup
