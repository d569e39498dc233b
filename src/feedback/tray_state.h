// What the tray icon shows, as a value: the wanted state computed from the
// settings, the system theme, the notices, the models and the dictation
// activity, and the record through which refresh requests from any thread
// and the main thread's application of them meet.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "feedback/notice.h"
#include "platform/tray.h"
#include "shell/app.h"

namespace korva::feedback {

// The dictation activity the tray shows.
enum class TrayActivity : std::uint8_t { Idle = 0, Recording = 1, Transcribing = 2 };

// One downloaded model.
struct TrayModelEntry {
  std::string id;
  std::string name;
  bool operator==(const TrayModelEntry&) const = default;
};

// One language of the language submenu.
struct TrayLanguageEntry {
  std::string language_code;  // canonical
  std::string display_name;   // English
  bool operator==(const TrayLanguageEntry&) const = default;
};

struct TrayLanguageMenu {
  std::string current_language;  // a canonical code, or "auto"
  std::vector<TrayLanguageEntry> primary_languages;    // spoken languages first, then the current one
  std::vector<TrayLanguageEntry> secondary_languages;  // the model's other languages, by display name
  bool auto_enabled = false;
  bool operator==(const TrayLanguageMenu&) const = default;
};

// The wanted state of the tray. Everything but `icon` decides the menu and
// the tooltip; `icon` alone decides the picture.
struct TrayState {
  std::string selected_model;
  std::vector<TrayModelEntry> downloaded_models;  // sorted by name, byte-wise
  std::string app_language;
  std::optional<TrayLanguageMenu> language_menu;
  bool busy = false;
  bool file_transcribing = false;
  bool model_loaded = false;
  bool update_checks_enabled = true;
  std::optional<NoticeCode> notice_code;
  std::string icon;  // one of the eight icon resource paths
  bool operator==(const TrayState&) const = default;
};

// The state without its picture: what the menu and the tooltip show.
TrayState menu_part(TrayState state);

// The icon's resource path for the situation; the "_dark" pictures are drawn
// for a light taskbar.
std::string_view tray_icon_path(TrayActivity activity, bool notice_shown, bool light_theme);
// The eight icon resource paths.
const std::vector<std::string_view>& tray_icon_paths();

// The record shared by every refresh and the main thread. Reach its data only
// through lock_tray_sync.
class TraySyncState {
 public:
  struct Data {
    std::optional<TrayState> pending;       // the newest wanted state; an apply leaves it in place
    std::optional<TrayState> applied_menu;  // what the menu and tooltip show (icon left empty)
    std::map<std::string, std::shared_ptr<const platform::TrayImage>, std::less<>> icon_cache;
    // Paths a refresh is decoding now; others wait for it instead of
    // decoding the same file again.
    std::set<std::string, std::less<>> icons_loading;
    std::optional<std::string> applied_icon;
    std::uint64_t request_counter = 0;  // number of the last request
    std::uint64_t latest_request = 0;   // number of the request whose state is pending
    bool apply_pending = false;         // an application is queued on the main thread
    TrayActivity activity = TrayActivity::Idle;
  };

  class Guard {
   public:
    Data* operator->() { return &state_->data_; }
    Data& operator*() { return state_->data_; }
    // Releases the lock until `done` holds (checked under the lock) or the
    // clock reaches `deadline`; answers done().
    template <class Pred>
    bool wait_until(Clock& clock, SteadyTime deadline, Pred done) {
      return clock.wait_until(state_->changed_, lock_, deadline, std::move(done));
    }
    // Wakes the holders waiting in wait_until.
    void notify_all() { state_->changed_.notify_all(); }
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    friend Guard lock_tray_sync(TraySyncState& state);
    explicit Guard(TraySyncState& state);
    TraySyncState* state_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

 private:
  friend Guard lock_tray_sync(TraySyncState& state);
  std::mutex mu_;
  std::condition_variable changed_;
  Data data_;
  // A holder left by an exception: the data may be half changed. Kept, like
  // a poisoned lock, so that every later holder is warned.
  bool poisoned_ = false;
};

// Locks the record. When an earlier holder left it by an exception, warns
// "Tray state mutex was poisoned, recovering" and goes on with the data as it is.
TraySyncState::Guard lock_tray_sync(TraySyncState& state);

// The wanted state for `activity`: reads the settings, the system theme, the
// notice store, the models and the transcription manager through the tray in
// the managed state, taking each one's lock on its own. Changes nothing. The
// caller must not hold the notice store's lock. Needs the tray in the managed
// state (see tray.h).
TrayState desired_tray_state(const shell::App& app, TrayActivity activity);

}  // namespace korva::feedback
