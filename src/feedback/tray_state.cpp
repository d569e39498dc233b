/*
 * Computes the tray's wanted state from the settings, the notice store and the model registry, and
 * provides the lock guard that the tray's refresh and apply paths share. desired_tray_state
 * gathers the downloaded models, the shown notice, an optional language submenu and the picture
 * path for the activity. menu_part strips the picture so menus can be compared on their own. The
 * guard marks the sync state poisoned when an exception leaves a locked section; later lockers log
 * a warning and go on using the state.
 */
#include "feedback/tray_state.h"

#include <algorithm>
#include <exception>

#include "base/log.h"
#include "feedback/notices.h"
#include "feedback/texts.h"
#include "feedback/tray.h"
#include "feedback/tray_texts.h"
#include "transcription/language_plan.h"

namespace korva::feedback {

TrayState menu_part(TrayState state) {
  // Clearing the path makes two states equal when only their pictures differ, so apply rebuilds
  // the menu only for real menu changes.
  state.icon.clear();
  return state;
}

// A light theme gets the "_dark" pictures. A notice changes only the idle picture; recording and
// transcribing ignore it.
std::string_view tray_icon_path(TrayActivity activity, bool notice_shown, bool light_theme) {
  switch (activity) {
    case TrayActivity::Recording:
      return light_theme ? "resources/tray_recording_dark.png" : "resources/tray_recording.png";
    case TrayActivity::Transcribing:
      return light_theme ? "resources/tray_transcribing_dark.png" : "resources/tray_transcribing.png";
    case TrayActivity::Idle: break;
  }
  if (notice_shown) return light_theme ? "resources/tray_idle_warning_dark.png" : "resources/tray_idle_warning.png";
  return light_theme ? "resources/tray_idle_dark.png" : "resources/tray_idle.png";
}

const std::vector<std::string_view>& tray_icon_paths() {
  // Built once. It holds eight paths, four per theme, which are every result tray_icon_path can
  // give.
  static const std::vector<std::string_view> paths = [] {
    std::vector<std::string_view> out;
    for (bool light : {false, true}) {
      out.push_back(tray_icon_path(TrayActivity::Idle, false, light));
      out.push_back(tray_icon_path(TrayActivity::Idle, true, light));
      out.push_back(tray_icon_path(TrayActivity::Recording, false, light));
      out.push_back(tray_icon_path(TrayActivity::Transcribing, false, light));
    }
    return out;
  }();
  return paths;
}

TraySyncState::Guard::Guard(TraySyncState& state)
    : state_(&state), lock_(state.mu_), exceptions_at_entry_(std::uncaught_exceptions()) {
  // Poisoning is only reported: the lock is still granted and the state is used as it is.
  if (state_->poisoned_) log::warn(texts::kTrayTarget, "{}", texts::kTrayPoisoned);
}

TraySyncState::Guard::~Guard() {
  // Left by an exception: whatever the holder was changing may be half done.
  if (std::uncaught_exceptions() > exceptions_at_entry_) state_->poisoned_ = true;
}

TraySyncState::Guard lock_tray_sync(TraySyncState& state) { return TraySyncState::Guard(state); }

namespace {

// The notice the tray shows: the newest error, else the newest of any level.
std::optional<NoticeCode> shown_notice(const std::vector<Notice>& newest_first) {
  // The whole list is scanned for an error first, so an older error beats a newer warning. With no
  // error the newest notice is shown, and an empty list shows none.
  for (const Notice& n : newest_first)
    if (n.level == NoticeLevel::Error) return n.code;
  if (!newest_first.empty()) return newest_first.front().code;
  return std::nullopt;
}

std::vector<TrayModelEntry> downloaded_models(TrayModels& models) {
  std::vector<TrayModelEntry> out;
  for (const catalog::ModelInfo& m : models.available_models())
    if (m.is_downloaded) out.push_back({m.id, m.name});
  // Byte-wise, so upper-case letters sort before lower-case ones; stable, so
  // equal names keep the registry's order.
  std::stable_sort(out.begin(), out.end(),
                   [](const TrayModelEntry& a, const TrayModelEntry& b) { return a.name < b.name; });
  return out;
}

bool contains(const std::vector<TrayLanguageEntry>& list, std::string_view code) {
  return std::any_of(list.begin(), list.end(), [&](const TrayLanguageEntry& e) { return e.language_code == code; });
}

std::optional<TrayLanguageMenu> language_menu(TrayModels& models, const settings::AppSettings& settings) {
  std::optional<catalog::ModelInfo> record = models.model_info(settings.selected_model);
  // There is no language submenu for a missing record or for a model without language selection.
  if (!record || !record->supports_language_selection) return std::nullopt;

  transcription::LanguageStatus status = transcription::language_status(
      settings, record, models.language_detector_present(), models.detector_labels());
  TrayLanguageMenu menu;
  using Kind = transcription::LanguageStatus::Kind;
  switch (status.kind) {
    case Kind::Selected:
      menu.current_language = transcription::canonical_language_code(status.language);
      menu.auto_enabled = true;
      break;
    case Kind::Auto:
      menu.current_language = "auto";
      menu.auto_enabled = true;
      break;
    // With no usable detector, Auto is disabled and the status's language is shown as current.
    case Kind::DetectorMissing:
    case Kind::AutoUnavailable:
      menu.current_language = transcription::canonical_language_code(status.language);
      menu.auto_enabled = false;
      break;
  }

  std::vector<std::string> model_languages;
  // Tags are canonicalised and deduplicated in their listed order, so two tags mapping to one code
  // give one entry.
  for (const std::string& tag : record->supported_languages) {
    std::string code = transcription::canonical_language_code(tag);
    if (std::find(model_languages.begin(), model_languages.end(), code) == model_languages.end())
      model_languages.push_back(std::move(code));
  }
  auto supported = [&](const std::string& code) {
    return std::find(model_languages.begin(), model_languages.end(), code) != model_languages.end();
  };

  std::vector<std::string> walk;
  for (const std::string& spoken : settings.spoken_languages)
    walk.push_back(transcription::canonical_language_code(spoken));
  // The current language is added so it shows among the primaries even when it is not spoken,
  // provided the model supports it.
  if (menu.current_language != "auto") walk.push_back(menu.current_language);
  for (const std::string& code : walk)
    if (supported(code) && !contains(menu.primary_languages, code))
      menu.primary_languages.push_back({code, language_display_name(code)});

  // Every supported code not already primary goes to the secondary list, which is then sorted by
  // display name.
  for (const std::string& code : model_languages)
    if (!contains(menu.primary_languages, code))
      menu.secondary_languages.push_back({code, language_display_name(code)});
  std::stable_sort(
      menu.secondary_languages.begin(), menu.secondary_languages.end(),
      [](const TrayLanguageEntry& a, const TrayLanguageEntry& b) { return a.display_name < b.display_name; });

  std::size_t choices = (menu.auto_enabled ? 1 : 0) + menu.primary_languages.size() + menu.secondary_languages.size();
  // A menu with fewer than two choices offers nothing to switch to. For example, Auto disabled
  // plus one supported language counts as 1, so there is no submenu.
  if (choices < 2) return std::nullopt;
  return menu;
}

}  // namespace

TrayState desired_tray_state(const shell::App& app, TrayActivity activity) {
  auto icon = app.try_state<TrayIcon>();
  // A refresh caught in the end of the run gets an empty default state instead of the fatal error.
  if (!icon && app.state_released()) return {};
  if (!icon) shell::fatal("the tray state is computed before the tray icon was put in the managed state");
  const TrayDeps& deps = icon->deps();

  settings::AppSettings settings = deps.get_settings();
  // Without a theme callback, the non-light pictures are used.
  bool light = deps.light_theme ? deps.light_theme() : false;

  TrayState state;
  // Each lock on its own: the notice store's, then the managers'.
  // Either state is gone only once the end of the run has let go of it (a
  // refresh caught in it); missing before that, it is a programming error.
  if (auto notices = app.try_state<NoticeStore>()) state.notice_code = shown_notice(notices->snapshot());
  else if (!app.state_released()) shell::fatal("the tray state is computed before the notice store was put in the managed state");
  TrayModels& models = *deps.models;
  state.model_loaded = models.model_loaded();
  state.file_transcribing = models.file_transcribing();
  state.downloaded_models = downloaded_models(models);
  // The language submenu is computed only when idle, because the busy layout has no place for it.
  if (activity == TrayActivity::Idle) state.language_menu = language_menu(models, settings);

  state.busy = activity != TrayActivity::Idle;
  state.selected_model = settings.selected_model;
  state.app_language = settings.app_language;
  state.update_checks_enabled = settings.update_checks_enabled;
  // The idle picture switches to the warning one whenever any notice is shown.
  state.icon = std::string(tray_icon_path(activity, state.notice_code.has_value(), light));
  return state;
}

}  // namespace korva::feedback
