// Raising, storing and clearing notices. Every change of the store is sent to
// the pages as "notices-changed" (the whole list, and the notice raised, or
// null after a clear) while the store is still locked, then the tray is asked
// to refresh. A dictation notice also shows on the recording overlay for a
// few seconds, or hides the overlay when the overlay is switched off.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "feedback/notice.h"
#include "feedback/notice_store.h"
#include "shell/app.h"

namespace korva::feedback {

// The store in the application's managed state. Reaching it before it was
// put there is a programming error that stops the process.
NoticeStore& notice_store(const shell::App& app);

// The raise, store and clear below come from threads that may outlive the
// run (a model load that a quit did not wait out): once the application has
// let go of its state they do nothing.

// Any thread. Stores the notice and, for a dictation notice, shows it on the
// overlay (or hides the overlay when the overlay is off).
void raise_notice(const shell::App& app, Notice notice);
// Any thread. Stores and announces the notice without touching the overlay:
// for raisers that must not disturb a session the overlay is showing.
void store_notice(const shell::App& app, Notice notice);
// Any thread. Removes the source's notice (only of `code`, when given);
// nothing is announced when nothing was removed.
void clear_notice(const shell::App& app, NoticeSource source, std::optional<NoticeCode> code);
// At start, while a settings reset holds the history's retention (the limit
// or period in force was not read from the person's record and would delete
// what the history holds): a settings notice says so, and where the old file
// is kept when one was. Stored without the overlay; it stands until it is
// dismissed or the person chooses a limit or period.
void store_settings_reset_notice(const shell::App& app, const std::optional<std::filesystem::path>& kept_at);
// Any thread. A take that produced text answers the dictation notice of an
// earlier failure, and removes it; the microphone fallback stays, since it
// tells of the microphone, which is still missing, not of a take.
void clear_answered_dictation_notice(const shell::App& app);
// One "notices-changed" event; a failure is logged.
void emit_notices_changed(const shell::App& app, const std::vector<Notice>& notices,
                          const std::optional<Notice>& raised);
// Main thread: the overlay part of raise_notice.
void show_overlay_notice(const shell::App& app, const Notice& notice, std::string_view state);

// How a change of the notices reaches the tray. The tray puts its refresh in
// the managed state when it is created; until then (and in runs without a
// tray) nothing is refreshed. Called without the store's lock held.
class TrayRefresh {
 public:
  virtual ~TrayRefresh() = default;
  virtual void refresh(const shell::App& app) = 0;
};
void request_tray_refresh(const shell::App& app);

}  // namespace korva::feedback
