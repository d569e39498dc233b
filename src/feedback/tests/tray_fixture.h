// A running application with a tray over the stand-in tray: the models and
// the transcription manager are a scripted fake, the icon pictures come from a
// counting loader, and the settings and the light theme are the test's.
#pragma once

#include <atomic>
#include <map>
#include <set>

#include "feedback/tray.h"
#include "feedback_fixture.h"
#include "platform/sim/sim_tray.h"

namespace korva::feedback::testing {

// Sets up a test base that starts the tray over a simulated tray, a scripted model source and a
// counting icon loader. FakeTrayModels answers the tray's model queries from public fields that
// tests set: the registry and the labels under its mutex, the flags as atomics. TrayFixture builds
// TrayDeps from these, from the fixture's settings and from the light-theme flag, starts the tray
// through start_tray, and reads back the simulated tray's shown menu and icon. Hooks such as
// on_get_settings, missing icons and updates_locked_ must be set before start().
class FakeTrayModels final : public TrayModels {
 public:
  std::vector<catalog::ModelInfo> available_models() override {
    std::lock_guard lock(mu);
    return registry;
  }
  std::optional<catalog::ModelInfo> model_info(const std::string& id) override {
    // Linear search by id; the first match wins, and an unknown id gives nullopt.
    std::lock_guard lock(mu);
    for (const auto& m : registry)
      if (m.id == id) return m;
    return std::nullopt;
  }
  bool language_detector_present() override { return detector_present; }
  std::vector<std::string> detector_labels() override {
    std::lock_guard lock(mu);
    return labels;
  }
  // These flags are atomics, so they can be read and set without taking mu.
  bool model_loaded() override { return loaded; }
  bool file_transcribing() override { return transcribing; }

  // Replaces the whole registry under the mutex, so a concurrent available_models() returns either
  // the old list or the new one.
  void set_registry(std::vector<catalog::ModelInfo> models) {
    std::lock_guard lock(mu);
    registry = std::move(models);
  }

  std::mutex mu;
  std::vector<catalog::ModelInfo> registry;
  std::vector<std::string> labels;
  std::atomic<bool> detector_present{false};
  std::atomic<bool> loaded{false};
  std::atomic<bool> transcribing{false};
};

inline catalog::ModelInfo model(std::string id, std::string name, bool downloaded,
                                std::vector<std::string> languages = {}) {
  catalog::ModelInfo m;
  m.id = std::move(id);
  m.name = std::move(name);
  m.is_downloaded = downloaded;
  // Selection is offered only with two or more languages: {"en"} gives false, {"de", "en"} gives
  // true.
  m.supports_language_selection = languages.size() >= 2;
  m.supported_languages = std::move(languages);
  return m;
}

class TrayFixture : public FeedbackFixture {
 protected:
  void SetUp() override {
    FeedbackFixture::SetUp();
    set_settings([](settings::AppSettings& s) { s.app_language = "en"; });
  }

  TrayDeps deps() {
    TrayDeps d;
    d.tray = tray_;
    d.models = models_;
    d.get_settings = [this] {
      // The hook runs before mu_ is taken; the settings returned are a copy made under the lock.
      if (on_get_settings) on_get_settings();
      std::lock_guard lock(mu_);
      return settings_;
    };
    d.light_theme = [this] { return light_.load(); };
    d.load_icon = [this](std::string_view path) -> std::expected<platform::TrayImage, std::string> {
      {
        std::lock_guard lock(icons_mu_);
        // Every request is counted, failing ones included, before the missing set decides the
        // result.
        ++decodes_[std::string(path)];
        if (missing_icons_.contains(std::string(path))) return std::unexpected(std::string("No such file"));
      }
      // Any path not marked missing decodes to a 1×1 picture named after the path, so tests
      // identify the shown icon by its name.
      platform::TrayImage image;
      image.name = std::string(path);
      image.width = image.height = 1;
      image.rgba = {1, 2, 3, 4};
      return image;
    };
    // Copied when deps() runs, so it must be set before start().
    d.updates_locked = updates_locked_;
    return d;
  }

  // Creates the tray as start-up does and waits for its first application.
  void start() {
    ASSERT_TRUE(start_tray(app_, deps()));
    flush();
  }

  // Null until start_tray has put a TrayIcon into the application's state.
  std::shared_ptr<TrayIcon> icon() { return app_.try_state<TrayIcon>(); }

  int decodes(std::string_view path) {
    std::lock_guard lock(icons_mu_);
    auto it = decodes_.find(std::string(path));
    // A path never requested counts zero.
    return it == decodes_.end() ? 0 : it->second;
  }
  void set_icon_missing(std::string path, bool missing) {
    // Marking and unmarking take the same lock as the loader, so each load sees a path as either
    // missing or present.
    std::lock_guard lock(icons_mu_);
    if (missing)
      missing_icons_.insert(std::move(path));
    else
      missing_icons_.erase(path);
  }

  // The ids of the shown menu's top level ("-" for a separator).
  std::vector<std::string> menu_ids() {
    std::vector<std::string> out;
    auto shown = tray_->shown();
    // Before any menu is shown there is nothing to list.
    if (!shown.menu) return out;
    for (const auto& e : *shown.menu) out.push_back(e.kind == platform::TrayMenuEntry::Kind::Separator ? "-" : e.id);
    return out;
  }
  std::optional<platform::TrayMenuEntry> shown_entry(std::string_view id) {
    auto shown = tray_->shown();
    if (!shown.menu) return std::nullopt;
    for (const auto& e : *shown.menu)
      if (e.id == id) return e;
    // Only the top level is searched; items inside submenus are not found.
    return std::nullopt;
  }
  std::string shown_icon() {
    auto shown = tray_->shown();
    // Empty when no icon has been shown.
    return shown.icon ? shown.icon->name : std::string();
  }

  std::shared_ptr<platform::sim::SimTray> tray_ = std::make_shared<platform::sim::SimTray>();
  std::shared_ptr<FakeTrayModels> models_ = std::make_shared<FakeTrayModels>();
  std::atomic<bool> light_{false};
  // Runs at the start of every settings read of the tray (set it before start()).
  std::function<void()> on_get_settings;
  bool updates_locked_ = false;

  std::mutex icons_mu_;
  std::map<std::string, int> decodes_;
  std::set<std::string> missing_icons_;
};

}  // namespace korva::feedback::testing
