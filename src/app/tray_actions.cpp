/*
 * Maps tray menu ids and icon clicks to app actions. install_tray_handlers registers one callback
 * that holds only a weak App, locks it for each event, and routes menu items to
 * handle_tray_menu_event and everything else to on_tray_icon_event. The menu handler compares the
 * id with fixed ids and then with the model_select: and language_select: prefixes; anything else
 * falls through without effect. Model switches run on a detached thread through
 * switch_model_from_tray, and the copy reads the newest dictation straight from the history
 * database.
 */
#include "app/tray_actions.h"

#include <string_view>

#include <fmt/format.h>

#include "app/app_commands.h"
#include "app/main_window.h"
#include "base/env.h"
#include "base/log.h"
#include "base/text.h"
#include "base/thread.h"
#include "catalog/model_commands.h"
#include "dictation/actions.h"
#include "feedback/language_choice.h"
#include "feedback/tray.h"
#include "history/database.h"
#include "history/manager.h"
#include "settings/app_state.h"
#include "transcription/manager.h"

namespace korva::app {

namespace {

// The copy logs under the tray target, and the other actions use the plain one.
constexpr std::string_view kTarget = "korva_app_lib";
constexpr std::string_view kTrayTarget = "korva_app_lib::tray";
constexpr std::string_view kModelPrefix = "model_select:";
constexpr std::string_view kLanguagePrefix = "language_select:";

void show_main(const shell::App& app) { show_main_window(app); }

void unload_model(const shell::App& app) {
  auto transcription = app.try_state<transcription::TranscriptionManager>();
  // A missing transcription state and an unloaded model log the same warning; the
  // file-transcribing check comes after, so it only applies when a model is loaded.
  if (!transcription || !transcription->loaded_model_info()) {
    log::warn(kTarget, "No model is currently loaded.");
    return;
  }
  if (transcription->file_transcribing().load()) {
    log::warn(kTarget, "The model can't change while a file is transcribing");
    return;
  }
  // The engine finishes the unload on its own; the tray does not wait for it.
  (void)transcription->request_unload();
  log::info(kTarget, "Model unloaded via tray.");
}

void check_updates(const shell::App& app) {
  // When checks are disabled or updates_locked() holds, the item does nothing: the window stays
  // hidden and no event is emitted.
  if (!settings::get_settings(app).update_checks_enabled || updates_locked()) return;
  show_main(app);
  (void)app.emit("check-for-updates", nullptr);
}

void pick_model(const shell::App& app, const std::string& id) {
  // Picking the model that is already selected returns before any thread starts or any line is
  // logged.
  if (settings::get_settings(app).selected_model == id) return;
  // A switch may load a model for seconds: it gets a thread of its own, which
  // nothing joins. Overlapping picks are refused by the switch itself.
  try {
    // The lambda copies app and id because the thread outlives this call; if starting the thread
    // throws, it is logged with the same prefix as a failed switch.
    spawn_thread("tray-model-switch", [app, id] { switch_model_from_tray(app, id); }).detach();
  } catch (const std::exception& e) {
    log::error(kTarget, "Failed to switch model via tray: {}", e.what());
  }
}

void pick_language(const shell::App& app, const std::string& code) {
  // The code is passed on exactly as received; the log line and the tray sync happen only when the
  // change succeeds, including a repeat of the current language.
  if (auto changed = feedback::change_language(app, code); !changed) {
    log::error(kTarget, "Failed to switch language via tray: {}", changed.error());
    return;
  }
  log::info(kTarget, "Language switched to {} via tray.", code);
  feedback::sync_tray(app);
}

// The newest dictation with a raw text: file transcriptions (a source name)
// and empty raw texts are never candidates.
history::HistoryResult<std::optional<history::HistoryEntry>> last_dictation(const std::filesystem::path& db) {
  auto c = history::Connection::open(db);
  if (!c) return std::unexpected(c.error());
  // The filter drops file transcriptions and empty raw texts, and descending timestamp with LIMIT
  // 1 keeps only the newest row; kEntryColumns gives the select list that EntryColumns::of maps to
  // positions.
  auto s = c->prepare(fmt::format("SELECT {} FROM transcription_history WHERE transcription_text != '' AND "
                                  "source_name IS NULL ORDER BY timestamp DESC LIMIT 1",
                                  history::kEntryColumns));
  if (!s) return std::unexpected(s.error());
  auto columns = history::EntryColumns::of(*s);
  if (!columns) return std::unexpected(columns.error());
  // step() yields an error, false for no row, or true for a row; no row becomes an empty optional,
  // not an error.
  auto row = s->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<history::HistoryEntry>();
  auto entry = columns->read(*s);
  if (!entry) return std::unexpected(entry.error());
  return std::optional<history::HistoryEntry>(std::move(*entry));
}

}  // namespace

void copy_last_transcript(const shell::App& app) {
  auto history = app.try_state<history::HistoryManager>();
  if (!history) {
    log::error(kTrayTarget, "Failed to fetch last completed transcription entry: {}", "no history");
    return;
  }
  auto entry = last_dictation(history->db_path());
  if (!entry) {
    log::error(kTrayTarget, "Failed to fetch last completed transcription entry: {}", entry.error().display());
    return;
  }
  if (!*entry) {
    log::warn(kTrayTarget, "No completed transcription history entries available for tray copy.");
    return;
  }
  // A post-processed text wins even when blank: the raw text never stands in.
  const std::string& text = (*entry)->post_processed_text ? *(*entry)->post_processed_text : (*entry)->transcription_text;
  // is_blank treats whitespace-only text as empty, so a post-processed " \n" skips the copy and
  // leaves the clipboard unchanged.
  if (text::is_blank(text)) {
    log::warn(kTrayTarget, "Last completed transcription is empty; skipping tray copy.");
    return;
  }
  auto ports = app.try_state<AppPorts>();
  // A missing ports state or a missing clipboard port is logged as an error, not as a warning.
  if (!ports || !ports->clipboard) {
    log::error(kTrayTarget, "Failed to copy last transcript to clipboard: {}", "no clipboard");
    return;
  }
  if (auto written = ports->clipboard->write_text(text); !written) {
    log::error(kTrayTarget, "Failed to copy last transcript to clipboard: {}", written.error());
    return;
  }
  log::info(kTrayTarget, "Copied last transcript to clipboard via tray.");
}

void switch_model_from_tray(const shell::App& app, const std::string& id) {
  auto host = app.try_state<catalog::ModelHost>();
  // Without a ModelHost the switch counts as failed with the text "no model manager".
  auto switched = host ? catalog::switch_active_model(*host, id)
                       : std::expected<void, std::string>(std::unexpected(std::string("no model manager")));
  if (switched) log::info(kTarget, "Model switched to {} via tray.", id);
  else log::error(kTarget, "Failed to switch model via tray: {}", switched.error());
  // The tray is synced after success and after failure alike.
  feedback::sync_tray(app);
}

void handle_tray_menu_event(const shell::App& app, const std::string& id) {
  // Only exact matches count, so "Settings" or "settings " reach no branch; the prefixed ids pass
  // on the remainder after the prefix, which may be empty.
  if (id == "quit") return quit_app(app, 0);
  if (id == "settings" || id == "notice" || id == "secure_input_warning") return show_main(app);
  if (id == "cancel") return dictation::cancel_current_operation(app);
  if (id == "unload_model") return unload_model(app);
  if (id == "check_updates") return check_updates(app);
  if (id == "copy_last_transcript") return copy_last_transcript(app);
  if (id.starts_with(kModelPrefix)) return pick_model(app, id.substr(kModelPrefix.size()));
  if (id.starts_with(kLanguagePrefix)) return pick_language(app, id.substr(kLanguagePrefix.size()));
}

void on_tray_icon_event(const shell::App& app, const platform::TrayEvent& event) {
  // Only an IconClick with the left button shows the window; every other kind or button returns
  // without effect.
  if (event.kind == platform::TrayEvent::Kind::IconClick && event.button == platform::TrayEvent::Button::Left)
    show_main(app);
}

void install_tray_handlers(const shell::App& app, platform::Tray& tray) {
  // The callback keeps only a weak reference, so the tray never keeps the app alive, and events
  // that arrive after the app is gone are dropped.
  tray.set_event_handler([weak = app.downgrade()](const platform::TrayEvent& event) {
    shell::App live = weak.lock();
    if (!live) return;
    if (event.kind == platform::TrayEvent::Kind::MenuItem) handle_tray_menu_event(live, event.id);
    else on_tray_icon_event(live, event);
  });
}

}  // namespace korva::app
