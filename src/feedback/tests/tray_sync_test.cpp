// Refreshing the tray from any thread and applying it on the main thread:
// request numbers, one queued application per burst, the icon cache, the
// diffed apply and its failures.
#include <future>
#include <thread>

#include "feedback/notices.h"
#include "feedback/texts.h"
#include "tray_fixture.h"

namespace korva::feedback {
namespace {

using namespace std::chrono_literals;
using platform::sim::SimTray;

// Unlike TrayStateTest, these tests call start() themselves so they can set hooks or flags first.
class TraySync : public testing::TrayFixture {
 protected:
  std::size_t logged_starting(std::string_view prefix) {
    std::size_t n = 0;
    for (const auto& l : log_->lines())
      if (l.message.starts_with(prefix)) ++n;
    return n;
  }
  // Keeps each "tray apply:" log line only up to " took=", so the varying timing text doesn't
  // affect comparisons.
  std::vector<std::string> applied_lines() {
    std::vector<std::string> out;
    for (const auto& l : log_->lines())
      if (l.message.starts_with("tray apply: icon=")) out.push_back(l.message.substr(0, l.message.find(" took=")));
    return out;
  }
  // Appends to the selected model so the wanted state differs from the one last applied.
  void change_settings() {
    set_settings([](settings::AppSettings& s) { s.selected_model += "x"; });
  }
};

// Layouts with no notice and no language menu, idle and busy.
const std::vector<std::string> kIdleIds{"version", "-", "copy_last_transcript", "-", "model_submenu", "unload_model",
                                        "-", "settings", "check_updates", "-", "quit"};
const std::vector<std::string> kBusyIds{"version", "-", "cancel", "-", "copy_last_transcript", "-", "settings",
                                        "check_updates", "-", "quit"};

// Starting sets icon, menu and tooltip once each; the tooltip is the version text. The picture
// decoded at creation goes into the cache, which is what the decodes count checks.
TEST_F(TraySync, StartCreatesTheIconAndAppliesEverythingOnce) {
  start();
  SimTray::Shown shown = tray_->shown();
  EXPECT_TRUE(shown.created);
  EXPECT_TRUE(shown.visible);
  EXPECT_EQ(shown.tooltip, "korva v0.11.1");
  EXPECT_EQ(shown_icon(), "resources/tray_idle.png");
  EXPECT_EQ(menu_ids(), kIdleIds);
  EXPECT_EQ(shown.icon_sets, 1);
  EXPECT_EQ(shown.menu_sets, 1);
  EXPECT_EQ(shown.tooltip_sets, 1);
  EXPECT_EQ(decodes("resources/tray_idle.png"), 1) << "the creation's picture is cached";
  EXPECT_TRUE(app_.try_state<TrayRefresh>()) << "the notices refresh the tray";

  // A second tray cannot be created on the same icon.
  shell::App other = shell::App::create({});
  // start_tray on a second app with the same dependencies fails and leaves that app without a
  // TrayIcon state.
  EXPECT_FALSE(start_tray(other, deps()));
  EXPECT_FALSE(other.try_state<TrayIcon>());
}

TEST_F(TraySync, LightThemeStartsWithTheDarkPicture) {
  light_ = true;
  start();
  EXPECT_EQ(shown_icon(), "resources/tray_idle_dark.png");
}

// Recording rebuilds the menu into the busy layout. Transcribing has the same menu, so only the
// picture changes. That gives 2 menu sets, 2 tooltip sets and 3 icon sets; the tooltip is set only
// together with a menu.
TEST_F(TraySync, RecordingThenTranscribingChangesOnlyThePicture) {
  start();
  set_tray_activity(app_, TrayActivity::Recording);
  flush();
  EXPECT_EQ(menu_ids(), kBusyIds);
  EXPECT_EQ(shown_icon(), "resources/tray_recording.png");

  set_tray_activity(app_, TrayActivity::Transcribing);
  flush();
  EXPECT_EQ(shown_icon(), "resources/tray_transcribing.png");
  SimTray::Shown shown = tray_->shown();
  EXPECT_EQ(shown.menu_sets, 2) << "no menu rebuild between recording and transcribing";
  EXPECT_EQ(shown.tooltip_sets, 2);
  EXPECT_EQ(shown.icon_sets, 3);
  EXPECT_EQ(applied_lines(),
            (std::vector<std::string>{"tray apply: icon=resources/tray_idle.png menu=rebuilt busy=false",
                                      "tray apply: icon=resources/tray_recording.png menu=rebuilt busy=true",
                                      "tray apply: icon=resources/tray_transcribing.png menu=unchanged busy=true"}));

  // The activity stays as last set; a refresh with nothing new changes nothing.
  sync_tray(app_);
  flush();
  EXPECT_EQ(log_count(texts::kTrayNothingChanged), 1u);
  EXPECT_EQ(tray_->shown().icon_sets, 3);

  set_tray_activity(app_, TrayActivity::Idle);
  flush();
  EXPECT_EQ(menu_ids(), kIdleIds);
  EXPECT_EQ(shown_icon(), "resources/tray_idle.png");
}

// 4 threads x 25 calls make 100 requests while the main loop is blocked, and they collapse into
// one application of the newest state. All three pictures get decoded, yet each path counts one
// decode, idle's from start, so the cache serves the repeats.
TEST_F(TraySync, BurstFromFourThreadsAppliesOnceTheNewestState) {
  start();
  const std::uint64_t before = lock_tray_sync(icon()->sync())->request_counter;
  change_settings();

  // The main thread is busy while the requests arrive.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // This task holds the main loop until release, so the queued apply cannot run during the burst.
  ASSERT_TRUE(app_.main_loop().post([released] { released.wait(); }));
  // Clearing the log leaves only the burst's lines to count.
  log_->clear();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 25; ++i) {
        // Every thread walks the three activities, so three pictures are wanted at once.
        set_tray_activity(app_, static_cast<TrayActivity>((t + i) % 3));
      }
    });
  }
  for (auto& t : threads) t.join();
  release.set_value();
  flush();

  EXPECT_EQ(applied_lines().size(), 1u) << "one application for the burst";
  EXPECT_EQ(tray_->shown().menu_sets, 2);
  // One of the 100 requests queues the apply; each of the other 99 logs either "apply pending" or
  // a "tray sync: request" line.
  EXPECT_EQ(log_count(texts::kTrayApplyPending) + logged_starting("tray sync: request "), 99u);
  {
    auto sync = lock_tray_sync(icon()->sync());
    // change_settings issued no request, so the counter moved only by the burst's 100.
    EXPECT_EQ(sync->request_counter, before + 100);
    EXPECT_EQ(sync->latest_request, sync->request_counter) << "the pending state is the newest request's";
    ASSERT_TRUE(sync->pending);
    EXPECT_EQ(sync->applied_icon, sync->pending->icon);
    EXPECT_EQ(sync->applied_menu, menu_part(*sync->pending));
    EXPECT_FALSE(sync->apply_pending);
  }
  for (std::string_view path : {"resources/tray_idle.png", "resources/tray_recording.png",
                                "resources/tray_transcribing.png"})
    EXPECT_EQ(decodes(path), 1) << path;
}

// An older request is held inside its settings read while a newer one is stored and applied. When
// the older one finishes, it is dropped as superseded and the French state stays.
TEST_F(TraySync, OlderRequestFinishingLastIsDropped) {
  // The next settings read (the older request's) waits until the newer one is stored.
  std::atomic<bool> hold_next{false};
  std::promise<void> entered;
  std::promise<void> go;
  std::shared_future<void> go_future = go.get_future().share();
  // exchange(false) makes only the first settings read after hold_next is set block; later reads,
  // including the newer request's, pass through.
  on_get_settings = [&] {
    if (hold_next.exchange(false)) {
      entered.set_value();
      go_future.wait();
    }
  };
  start();
  const std::uint64_t before = lock_tray_sync(icon()->sync())->request_counter;

  hold_next = true;
  std::thread older([this] { sync_tray(app_); });
  entered.get_future().wait();
  set_settings([](settings::AppSettings& s) { s.app_language = "fr"; });
  sync_tray(app_);  // the newer request
  flush();
  go.set_value();
  older.join();
  flush();

  EXPECT_EQ(log_count(fmt::format("tray sync: request {} superseded by {}", before + 1, before + 2)), 1u);
  EXPECT_EQ(shown_entry("quit")->text, "Quitter") << "the newer state stays";
  EXPECT_EQ(lock_tray_sync(icon()->sync())->latest_request, before + 2);
}

// A missing picture logs a load failure and a "not loaded" line. The menu still updates and the
// old picture stays. The failure is not cached: the next request decodes the file again, giving
// two decodes, and the unchanged menu is not set again.
TEST_F(TraySync, MissingPictureIsReportedAndLoadedOnALaterRequest) {
  start();
  set_icon_missing("resources/tray_recording.png", true);
  set_tray_activity(app_, TrayActivity::Recording);
  flush();
  EXPECT_EQ(log_count("Failed to load tray icon 'resources/tray_recording.png': No such file"), 1u);
  EXPECT_EQ(log_count("Tray icon 'resources/tray_recording.png' is not loaded"), 1u);
  EXPECT_EQ(menu_ids(), kBusyIds) << "the menu still updates";
  EXPECT_EQ(shown_icon(), "resources/tray_idle.png") << "the old picture stays";

  set_icon_missing("resources/tray_recording.png", false);
  sync_tray(app_);
  flush();
  EXPECT_EQ(shown_icon(), "resources/tray_recording.png");
  EXPECT_EQ(decodes("resources/tray_recording.png"), 2);
  EXPECT_EQ(tray_->shown().menu_sets, 2);
}

// Refused menu and icon changes are logged and stay unapplied. The tooltip is skipped because the
// menu failed. Re-requesting the same wanted state retries both, so they count as changed.
TEST_F(TraySync, RefusedChangesAreRetriedByTheNextApplication) {
  start();
  tray_->fail(SimTray::Op::SetMenu, "menu refused");
  tray_->fail(SimTray::Op::SetIcon, "icon refused");
  set_tray_activity(app_, TrayActivity::Recording);
  flush();
  EXPECT_EQ(log_count("Failed to set tray menu: menu refused"), 1u);
  EXPECT_EQ(log_count("Failed to update tray icon 'resources/tray_recording.png': icon refused"), 1u);
  EXPECT_EQ(tray_->shown().tooltip_sets, 1) << "the tooltip follows only a menu that was set";
  EXPECT_EQ(menu_ids(), kIdleIds);

  // The same wanted state: both still count as changed.
  tray_->fail(SimTray::Op::SetMenu, std::nullopt);
  tray_->fail(SimTray::Op::SetIcon, std::nullopt);
  tray_->fail(SimTray::Op::SetTooltip, "tooltip refused");
  sync_tray(app_);
  flush();
  EXPECT_EQ(menu_ids(), kBusyIds);
  EXPECT_EQ(shown_icon(), "resources/tray_recording.png");
  EXPECT_EQ(log_count("Failed to set tray tooltip: tooltip refused"), 1u);

  // A refused tooltip does not make the menu count as unapplied.
  sync_tray(app_);
  flush();
  EXPECT_EQ(log_count(texts::kTrayNothingChanged), 1u);
}

TEST_F(TraySync, NoticeChangesAndModelEventsRefreshTheTray) {
  start();
  store_notice(app_, make_notice(NoticeCode::PasteFailed, NoticeSource::Dictation));
  flush();
  EXPECT_EQ(menu_ids(), (std::vector<std::string>{"version", "-", "notice", "-", "copy_last_transcript", "-",
                                                  "model_submenu", "unload_model", "-", "settings", "check_updates",
                                                  "-", "quit"}));
  EXPECT_EQ(shown_entry("notice")->text, "Failed to Paste Text");
  EXPECT_EQ(shown_icon(), "resources/tray_idle_warning.png");

  clear_notice(app_, NoticeSource::Dictation, std::nullopt);
  flush();
  EXPECT_EQ(menu_ids(), kIdleIds);

  // Each model event triggers a refresh. The registry holds one downloaded model named after the
  // event, so the submenu must show exactly that model.
  for (const char* event : {"model-state-changed", "model-download-complete", "model-deleted"}) {
    models_->set_registry({testing::model(event, event, true)});
    ASSERT_TRUE(app_.emit(event, nullptr));
    flush();
    auto models = shown_entry("model_submenu");
    ASSERT_TRUE(models);
    ASSERT_EQ(models->children.size(), 1u) << event;
    EXPECT_EQ(models->children[0].id, std::string("model_select:") + event);
  }
}

TEST_F(TraySync, PoisonedLockWarnsAndGoesOn) {
  start();
  // Throwing while the guard is held poisons the lock; later syncs log the warning and still
  // apply.
  try {
    auto sync = lock_tray_sync(icon()->sync());
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  change_settings();
  sync_tray(app_);
  flush();
  EXPECT_GE(log_count(texts::kTrayPoisoned), 1u);
  EXPECT_EQ(tray_->shown().menu_sets, 2) << "the tray still refreshes";
}

TEST_F(TraySync, EndedLoopLeavesTheNextRequestToTryAgain) {
  start();
  // The loop has ended; loop_ becomes a no-op thread so TearDown still has a thread to join.
  app_.exit(0);
  loop_.join();
  loop_ = std::thread([] {});  // for TearDown

  change_settings();
  sync_tray(app_);
  change_settings();
  sync_tray(app_);
  // Each request logs its own dispatch failure. apply_pending stays false, so the next request can
  // try to queue again.
  EXPECT_EQ(log_count("Failed to dispatch tray update to the main thread: the main event loop has ended"), 2u);
  EXPECT_EQ(log_count(texts::kTrayApplyPending), 0u);
  EXPECT_FALSE(lock_tray_sync(icon()->sync())->apply_pending);
}

// Without start() there is no tray: syncing, setting the activity and applying do nothing and log
// nothing.
TEST_F(TraySync, NothingHappensWithoutATray) {
  sync_tray(app_);
  set_tray_activity(app_, TrayActivity::Recording);
  ASSERT_TRUE(app_.run_on_main([this] { apply_tray_state(app_); }));
  EXPECT_FALSE(tray_->shown().created);
  EXPECT_TRUE(log_->lines().empty());
}

}  // namespace
}  // namespace korva::feedback
