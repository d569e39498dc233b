// Raising, storing and clearing notices: the "notices-changed" events, the
// tray refresh, the short display of dictation notices on the overlay, the
// two notice commands and the transcription manager's port.
#include <future>

#include "feedback/notice_commands.h"
#include "feedback/notices.h"
#include "feedback/transcription_notices.h"
#include "feedback_fixture.h"
#include "invoke_wait.h"
#include "ipc/registry.h"

namespace korva::feedback {
namespace {

using namespace std::chrono_literals;
using ipc::testing::Answer;
using ipc::testing::invoke_and_wait;

// Counts refreshes and checks that the store can be locked while refreshing.
class RecordingTray final : public TrayRefresh {
 public:
  // Snapshots the store from another thread while the caller is still inside this call. If the
  // caller still held the store's lock, that snapshot would not finish within two seconds, and
  // store_unlocked would drop to false. It stays false from then on, because it is only ever
  // and-ed.
  void refresh(const shell::App& app) override {
    auto copy = std::async(std::launch::async, [app] { return notice_store(app).snapshot(); });
    store_unlocked = store_unlocked && copy.wait_for(2s) == std::future_status::ready;
    ++count;
  }
  // Tests compare this count before and after a call to see whether that call refreshed the tray.
  std::atomic<int> count{0};
  std::atomic<bool> store_unlocked{true};
};

class Notices : public testing::FeedbackFixture {
 protected:
  void SetUp() override {
    FeedbackFixture::SetUp();
    // Registering the recording tray as the app's TrayRefresh makes each store change that the
    // notices code reports reach refresh above.
    app_.manage<TrayRefresh>(tray_);
    // A fresh registry holding only the notice commands is installed, so invoke_and_wait can
    // dispatch get_active_notices and dismiss_notice.
    auto registry = std::make_shared<ipc::Registry>();
    register_notice_commands(*registry);
    ipc::Registry::install(app_, registry);
  }

  // The "notices-changed" payloads so far, as written.
  std::vector<std::string> notices_changed() {
    std::vector<std::string> out;
    // Payloads are compared as compact dumped JSON, so key order and null fields are part of what
    // each test checks.
    for (const auto& e : events())
      if (e.name == "notices-changed") out.push_back(e.payload.dump());
    return out;
  }
  // The events other than "notices-changed", as name and payload.
  std::vector<std::string> overlay_events() {
    std::vector<std::string> out;
    // The target suffix tells a targeted event, such as overlay-notice aimed at the overlay
    // window, apart from one sent to every window.
    for (const auto& e : events())
      if (e.name != "notices-changed")
        out.push_back(e.name + " " + e.payload.dump() + (e.target ? " @" + *e.target : ""));
    return out;
  }

  std::shared_ptr<RecordingTray> tray_ = std::make_shared<RecordingTray>();
};

// A dictation notice: the dictation source is what makes raise_notice drive the overlay, while
// file and model notices leave it alone.
const Notice kNoMic = make_notice(NoticeCode::NoMicrophone, NoticeSource::Dictation, "no input device");

TEST_F(Notices, DictationNoticeShowsOnTheOverlayForFourSeconds) {
  create_window();
  overlay_->set_enabled(true);
  raise_notice(app_, kNoMic);
  flush();
  const std::string raised =
      R"({"code":"NoMicrophone","level":"error","source":"dictation","detail":"no input device"})";
  // One announcement carries both the whole stored list and the notice just raised.
  EXPECT_EQ(notices_changed(), std::vector<std::string>{R"({"notices":[)" + raised + R"(],"raised":)" + raised + "}"});
  // The notice content goes to the overlay window first, and then the show with state notice is
  // broadcast.
  EXPECT_EQ(overlay_events(),
            (std::vector<std::string>{"overlay-notice " + raised + " @recording_overlay", R"(show-overlay "notice")"}));
  EXPECT_TRUE(visible());
  // A notice show is not a dictation session, yet it takes a session number. notice_session
  // records that number, so later timers and dismissals can tell whether the notice is still the
  // latest show.
  EXPECT_FALSE(overlay_->session_active());
  EXPECT_EQ(overlay_->notice_session(), overlay_->session());
  EXPECT_EQ(tray_->count, 1);
  EXPECT_TRUE(tray_->store_unlocked) << "the tray is refreshed after the store's lock is released";

  take_events();
  // At 3999 ms nothing has fired; the hide comes exactly four seconds after the show.
  clock_->advance(3999ms);
  flush();
  EXPECT_TRUE(events().empty());
  advance_until_done(1ms, 1);
  EXPECT_EQ(overlay_events(), std::vector<std::string>{"hide-overlay null"});
  // The hide event is followed by the usual 300 ms delay before the window actually goes.
  advance_until_done(300ms, 2);
  EXPECT_FALSE(visible());
  EXPECT_EQ(notice_store(app_).snapshot(), std::vector<Notice>{kNoMic}) << "the notice stays stored";
}

TEST_F(Notices, OverTheLiveCardTheNoticeTakesTheCardForm) {
  create_window();
  overlay_->set_enabled(true);
  show_overlay_state(app_, "streaming");
  flush();
  raise_notice(app_, kNoMic);
  flush();
  // A notice raised while the streaming live card is shown uses the live_notice state and keeps
  // the card's 400-pixel width instead of the pill.
  EXPECT_EQ(overlay_events().back(), R"(show-overlay "live_notice")");
  EXPECT_EQ(windows_->window(kOverlayLabel)->width, 400);
  // Run out the four-second notice timer and the 300 ms hide after it, so no timer is left
  // pending.
  advance_until_done(4s, 1);
  advance_until_done(300ms, 2);
}

TEST_F(Notices, ANewerShowWithinFourSecondsKeepsTheOverlay) {
  create_window();
  overlay_->set_enabled(true);
  raise_notice(app_, kNoMic);
  flush();
  // The recording show at two seconds takes a newer session, so at four seconds the notice's timer
  // finds itself stale.
  clock_->advance(2s);
  show_overlay_state(app_, "recording");
  flush();
  take_events();
  advance_until_done(2s, 1);
  EXPECT_TRUE(events().empty()) << "the old notice's timer leaves the overlay alone";
  EXPECT_TRUE(visible());

  // A notice raised now counts its four seconds from its own show.
  raise_notice(app_, make_notice(NoticeCode::RecordingFailed, NoticeSource::Dictation, "busy"));
  flush();
  take_events();
  // The second notice was raised at four seconds: at seven nothing fires, and at eight it hides.
  advance_until_done(3s, 1);
  EXPECT_TRUE(events().empty());
  advance_until_done(1s, 2);
  EXPECT_EQ(overlay_events(), std::vector<std::string>{"hide-overlay null"});
  advance_until_done(300ms, 3);
}

TEST_F(Notices, WithTheOverlayOffADictationNoticeHidesItAndIsStillAnnounced) {
  create_window();
  // With the overlay disabled, a dictation notice is not shown; the overlay is hidden instead,
  // while storing and announcing behave as when it is enabled.
  overlay_->set_enabled(false);
  raise_notice(app_, kNoMic);
  flush();
  EXPECT_EQ(overlay_events(), std::vector<std::string>{"hide-overlay null"});
  EXPECT_EQ(notices_changed().size(), 1u);
  EXPECT_EQ(notice_store(app_).snapshot(), std::vector<Notice>{kNoMic});
  // Drains the hide delay that the hide-overlay started.
  advance_until_done(300ms, 1);
}

TEST_F(Notices, FileAndModelNoticesNeverTouchTheOverlay) {
  create_window();
  // Each notice is raised twice, once with the overlay on and once with it off; neither pass emits
  // an overlay event.
  for (bool enabled : {true, false}) {
    overlay_->set_enabled(enabled);
    raise_notice(app_, make_notice(NoticeCode::FileTranscriptionFailed, NoticeSource::File, "bad"));
    raise_notice(app_, make_notice(NoticeCode::ModelLoadFailed, NoticeSource::Model, "Tiny: bad"));
  }
  flush();
  EXPECT_TRUE(overlay_events().empty());
  // Every raise is announced, but raising an equal notice again leaves a single entry, so four
  // announcements meet two stored notices.
  EXPECT_EQ(notices_changed().size(), 4u);
  EXPECT_EQ(notice_store(app_).snapshot().size(), 2u);
  // Session 0 means the overlay was never shown.
  EXPECT_EQ(overlay_->session(), 0u);
}

TEST_F(Notices, StoreNoticeLeavesARunningSessionAlone) {
  create_window();
  overlay_->set_enabled(true);
  show_overlay_state(app_, "recording");
  flush();
  take_events();
  // store_notice records and announces without the overlay side of raise_notice, so the recording
  // session stays active and nothing is sent to the overlay.
  store_notice(app_, make_notice(NoticeCode::NoModelSelected, NoticeSource::Dictation));
  flush();
  EXPECT_TRUE(overlay_events().empty());
  EXPECT_TRUE(overlay_->session_active());
  EXPECT_EQ(notices_changed().size(), 1u);
}

TEST_F(Notices, ClearingAnnouncesOnlyWhatItRemoved) {
  store_notice(app_, make_notice(NoticeCode::ModelLoadFailed, NoticeSource::Model, "m"));
  store_notice(app_, make_notice(NoticeCode::PasteFailed, NoticeSource::Dictation));
  take_events();
  // The baseline is taken after the two stores, which each refreshed the tray.
  int refreshes = tray_->count;
  // Here the source matches but the code does not, and the file source holds nothing. Neither
  // clear removes anything, so neither announces nor refreshes.
  clear_notice(app_, NoticeSource::Model, NoticeCode::NoModelSelected);
  clear_notice(app_, NoticeSource::File, std::nullopt);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(tray_->count, refreshes);

  // A missing code clears every dictation notice. The announcement then lists what remains, with
  // raised set to null since nothing new was raised.
  clear_notice(app_, NoticeSource::Dictation, std::nullopt);
  EXPECT_EQ(notices_changed(),
            std::vector<std::string>{
                R"({"notices":[{"code":"ModelLoadFailed","level":"error","source":"model","detail":"m"}],"raised":null})"});
  EXPECT_EQ(tray_->count, refreshes + 1);
  EXPECT_TRUE(tray_->store_unlocked);
}

// A take that pasted answers an earlier failure of a take, but not the
// microphone fallback, which stands while the microphone is missing; other
// sources are never touched.
TEST_F(Notices, APastedTakeClearsAFailureButNotTheMicrophoneFallback) {
  const Notice settings = make_notice(NoticeCode::SettingsReset, NoticeSource::Settings, "kept");
  const std::pair<NoticeCode, bool> cases[] = {
      {NoticeCode::PasteFailed, true},
      {NoticeCode::MicrophoneSilent, true},
      {NoticeCode::MicrophoneFallback, false},
  };
  // Each case first clears dictation notices so the previous case's leftover does not count.
  // Storing the settings notice again does not add a second copy.
  for (auto [code, cleared] : cases) {
    SCOPED_TRACE(name(code));
    clear_notice(app_, NoticeSource::Dictation, std::nullopt);
    store_notice(app_, settings);
    store_notice(app_, make_notice(code, NoticeSource::Dictation));
    clear_answered_dictation_notice(app_);
    std::vector<Notice> expected{settings};
    // The snapshot lists the newest first, so a kept dictation notice stands before the settings
    // one.
    if (!cleared) expected.insert(expected.begin(), make_notice(code, NoticeSource::Dictation));
    EXPECT_EQ(notice_store(app_).snapshot(), expected);
  }
}

TEST_F(Notices, CommandsListAndDismissNotices) {
  // An empty store answers an empty JSON array.
  EXPECT_EQ(invoke_and_wait(app_, "get_active_notices", nlohmann::json::object()), (Answer{true, "[]"}));
  store_notice(app_, make_notice(NoticeCode::FileTranscriptionFailed, NoticeSource::File, "bad"));
  store_notice(app_, make_notice(NoticeCode::PostProcessFailed, NoticeSource::Dictation));
  take_events();
  // The list is newest first. A notice stored without detail sends detail as null, and its level
  // follows from its code since none was passed.
  EXPECT_EQ(invoke_and_wait(app_, "get_active_notices", nlohmann::json::object()),
            (Answer{true, R"([{"code":"PostProcessFailed","level":"warning","source":"dictation","detail":null},)"
                          R"({"code":"FileTranscriptionFailed","level":"error","source":"file","detail":"bad"}])"}));

  // Another code of the source: nothing removed, nothing sent, still null.
  EXPECT_EQ(invoke_and_wait(app_, "dismiss_notice", nlohmann::json{{"source", "dictation"}, {"code", "PasteFailed"}}),
            (Answer{true, "null"}));
  // Dismissing a code the source does not hold answers null and announces nothing.
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(invoke_and_wait(app_, "dismiss_notice", nlohmann::json{{"source", "file"}, {"code", "FileTranscriptionFailed"}}),
            (Answer{true, "null"}));
  EXPECT_EQ(notices_changed(),
            std::vector<std::string>{R"({"notices":[{"code":"PostProcessFailed","level":"warning","source":"dictation",)"
                                     R"("detail":null}],"raised":null})"});

  // Only wire names pass the dispatcher; the body does not run.
  take_events();
  // Enum arguments must use the lowercase wire names; the dispatcher rejects Dictation before the
  // command body runs.
  Answer bad = invoke_and_wait(app_, "dismiss_notice", nlohmann::json{{"source", "Dictation"}, {"code", "PostProcessFailed"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.text, R"("invalid args `source` for command `dismiss_notice`: unknown variant `Dictation`, expected )"
                      R"(one of `dictation`, `file`, `model`, `settings`")");
  // A missing code key is likewise rejected by the dispatcher.
  Answer missing = invoke_and_wait(app_, "dismiss_notice", nlohmann::json{{"source", "dictation"}});
  EXPECT_EQ(missing.text,
            R"("invalid args `code` for command `dismiss_notice`: command dismiss_notice missing required key code")");
  EXPECT_TRUE(events().empty());
  // The failed calls left the remaining dictation notice in place.
  EXPECT_EQ(notice_store(app_).snapshot().size(), 1u);
}

TEST_F(Notices, OverlayDismissalHidesOnlyTheLatestNoticeStillShown) {
  create_window();
  overlay_->set_enabled(true);
  dismiss_overlay_notice(app_);
  EXPECT_TRUE(events().empty()) << "no notice was shown yet";

  raise_notice(app_, kNoMic);
  flush();
  show_overlay_state(app_, "recording");
  flush();
  take_events();
  dismiss_overlay_notice(app_);
  EXPECT_TRUE(events().empty()) << "a newer show took the overlay over";

  raise_notice(app_, kNoMic);
  flush();
  take_events();
  // Only when the latest show is the notice does dismissal hide the overlay, and the notice itself
  // stays stored.
  dismiss_overlay_notice(app_);
  EXPECT_EQ(overlay_events(), std::vector<std::string>{"hide-overlay null"});
  EXPECT_EQ(notice_store(app_).snapshot(), std::vector<Notice>{kNoMic});
  // Run out the remaining notice and hide timers.
  advance_until_done(4s, 3);
}

TEST_F(Notices, TranscriptionPortRaisesStoresAndClearsThroughTheCentre) {
  // The port takes the transcription manager's own notice types, and they land in the store as the
  // matching feedback notices.
  auto port = transcription_notice_port(app_);
  port->raise({transcription::NoticeCode::ModelLoadFailed, transcription::NoticeSource::Model, "Tiny: broken"});
  port->store({transcription::NoticeCode::NoModelSelected, transcription::NoticeSource::Dictation, std::nullopt});
  EXPECT_EQ(notice_store(app_).snapshot(),
            (std::vector<Notice>{make_notice(NoticeCode::NoModelSelected, NoticeSource::Dictation),
                                 make_notice(NoticeCode::ModelLoadFailed, NoticeSource::Model, "Tiny: broken")}));
  // Clearing needs both source and code to match. The model entry goes, while the dictation call
  // names a code the dictation entry does not have.
  port->clear(transcription::NoticeSource::Model, transcription::NoticeCode::ModelLoadFailed);
  port->clear(transcription::NoticeSource::Dictation, transcription::NoticeCode::ModelLoadFailed);
  EXPECT_EQ(notice_store(app_).snapshot().size(), 1u);

  // The port reports the overlay's session flag, which show_overlay_state sets before any flush.
  EXPECT_FALSE(port->overlay_session_active());
  show_overlay_state(app_, "recording");
  EXPECT_TRUE(port->overlay_session_active());
  flush();
}

// A model load that a quit did not wait out ends after the application let
// go of its state: what it tells through the port is dropped, and the process
// goes on to its end. A notice before the store is in place is still a
// programming error.
TEST(NoticesAtTheEnds, ThePortDropsWhatComesAfterTheStateIsReleased) {
  shell::App app = shell::App::create();
  // A bare app with only a store, plus a page sink that records every event name, so any
  // announcement after the release would show up.
  app.manage(std::make_shared<NoticeStore>());
  std::vector<std::string> announced;
  app.set_page_sink([&](std::string_view event, const shell::Payload&, const shell::EventTarget&) -> shell::EmitResult {
    announced.emplace_back(event);
    return {};
  });
  auto port = transcription_notice_port(app);
  // After this the managed state is gone, and each port call below must do nothing rather than
  // reach the store.
  app.release_state();
  port->clear(transcription::NoticeSource::Dictation, transcription::NoticeCode::ModelLoadFailed);
  port->store({transcription::NoticeCode::NoModelSelected, transcription::NoticeSource::Dictation, std::nullopt});
  port->raise({transcription::NoticeCode::ModelLoadFailed, transcription::NoticeSource::Dictation, "Tiny: broken"});
  EXPECT_FALSE(port->overlay_session_active());
  EXPECT_TRUE(announced.empty());
  // The store itself was released with the state.
  EXPECT_EQ(app.try_state<NoticeStore>(), nullptr);
}

TEST(NoticesAtTheEndsDeath, ANoticeBeforeTheStoreIsInPlaceStopsTheProcess) {
  // The threadsafe style runs the death statement in a freshly started child process, which
  // matters when threads may already be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A new app has no NoticeStore managed, so storing a notice ends the process with this message.
  EXPECT_DEATH(store_notice(shell::App::create(), make_notice(NoticeCode::NoModelSelected, NoticeSource::Dictation)),
               "the notice store is used before it was put in the managed state");
}

}  // namespace
}  // namespace korva::feedback
