/*
 * Routes notice changes from any thread to the store, the pages, the overlay and the tray.
 * raise_notice handles the overlay part of a dictation notice and then hands over to store_notice.
 * store_notice and clear_notice reach the store through running_store: a store that is missing
 * after the state was released makes them log and do nothing, and a store that is missing before
 * it was ever put there stops the process. The store's announcer emits "notices-changed" while the
 * store lock is held. The tray refresh is requested only after store or clear has returned, so it
 * runs without that lock.
 */
#include "feedback/notices.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "feedback/overlay.h"
#include "feedback/texts.h"
#include "ipc/events.h"

namespace korva::feedback {

namespace {

// The store, or null once the run has ended and let go of it.
std::shared_ptr<NoticeStore> running_store(const shell::App& app, std::string_view what) {
  auto store = app.try_state<NoticeStore>();
  // A missing store together with released state means the run has ended. A missing store without
  // it means the store was never installed.
  if (!store && app.state_released()) {
    log::debug(texts::kNoticesTarget, "A notice {} after the end of the run is dropped", what);
    return nullptr;
  }
  if (!store) shell::fatal("the notice store is used before it was put in the managed state");
  return store;
}

}  // namespace

NoticeStore& notice_store(const shell::App& app) {
  auto store = app.try_state<NoticeStore>();
  if (!store) shell::fatal("the notice store is used before it was put in the managed state");
  return *store;
}

void raise_notice(const shell::App& app, Notice notice) {
  // Checked first, so that the overlay is not touched once the run has ended.
  if (app.state_released()) {
    log::debug(texts::kNoticesTarget, "A notice raised after the end of the run is dropped");
    return;
  }
  // File and model notices never show or hide the overlay.
  if (notice.source == NoticeSource::Dictation) {
    auto overlay = app.try_state<Overlay>();
    // With no overlay, or with the overlay switched off, the overlay is hidden, so that a session
    // state shown earlier does not stay up.
    if (!overlay || !overlay->enabled()) {
      hide_overlay(app);
    } else {
      // take_over_for_notice runs on this thread and clears the session flag at once. The show
      // itself is posted, because it must run on the main thread; the notice and state are
      // captured by copy so the posted work owns them.
      std::string state = overlay->take_over_for_notice();
      (void)app.main_loop().post([app, notice, state] { show_overlay_notice(app, notice, state); });
    }
  }
  store_notice(app, std::move(notice));
}

void store_notice(const shell::App& app, Notice notice) {
  auto store = running_store(app, "stored");
  if (!store) return;
  // A copy is kept for the "raised" field of the announcement, because the notice itself is moved
  // into the store.
  Notice raised = notice;
  store->store(std::move(notice), [&](const std::vector<Notice>& list) { emit_notices_changed(app, list, raised); });
  request_tray_refresh(app);
}

void clear_notice(const shell::App& app, NoticeSource source, std::optional<NoticeCode> code) {
  auto store = running_store(app, "cleared");
  if (!store) return;
  bool removed =
      store->clear(source, code, [&](const std::vector<Notice>& list) { emit_notices_changed(app, list, std::nullopt); });
  // The tray is refreshed only when the clear actually removed something.
  if (removed) request_tray_refresh(app);
}

void clear_answered_dictation_notice(const shell::App& app) {
  auto store = running_store(app, "cleared");
  if (!store) return;
  // Iterates over a copy of the list, because clear_notice takes the store's lock again. A source
  // holds at most one notice, so at most one clear happens here.
  for (const Notice& notice : store->snapshot()) {
    // A notice that replaced this one in between is newer than the take's
    // answer: the clear by code leaves it.
    if (notice.source == NoticeSource::Dictation && notice.code != NoticeCode::MicrophoneFallback)
      clear_notice(app, NoticeSource::Dictation, notice.code);
  }
}

void store_settings_reset_notice(const shell::App& app, const std::optional<std::filesystem::path>& kept_at) {
  // The detail names the folder where the unreadable file was kept, formatted with the
  // kSettingsKeptAt text. When there is no such folder, the fixed kRetentionNotRead text is used
  // instead.
  std::string detail = kept_at ? fmt::format(fmt::runtime(texts::kSettingsKeptAt), kept_at->string())
                               : std::string(texts::kRetentionNotRead);
  store_notice(app, make_notice(NoticeCode::SettingsReset, NoticeSource::Settings, std::move(detail)));
}

void emit_notices_changed(const shell::App& app, const std::vector<Notice>& notices,
                          const std::optional<Notice>& raised) {
  auto sent = ipc::emit_typed(app, ipc::TypedEventKind::NoticesChanged, notices_changed_json(notices, raised));
  // A failed emit is only logged; the change to the store stands.
  if (!sent) log::warn(texts::kNoticesTarget, texts::kEmitNoticesFailed, sent.error().display());
}

void show_overlay_notice(const shell::App& app, const Notice& notice, std::string_view state) {
  if (auto overlay = app.try_state<Overlay>()) overlay->show_notice(app, notice, state);
}

void request_tray_refresh(const shell::App& app) {
  if (auto tray = app.try_state<TrayRefresh>()) tray->refresh(app);
}

}  // namespace korva::feedback
