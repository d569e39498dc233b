#include "app/headless_setup.h"

#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "app/headless.h"
#include "app/portable.h"
#include "base/debug_form.h"
#include "base/log.h"
#include "catalog/catalog.h"
#include "models/manager.h"
#include "platform/linux/system_settings_linux.h"
#include "settings/api_key_protection.h"
#include "settings/app_state.h"
#include "shell/app.h"
#include "transcription/engine_language_detector.h"
#include "transcription/manager.h"
#include "transcription/supervisor_engine.h"

namespace korva::app {
namespace {

constexpr std::string_view kTarget = "korva_app_lib";

std::vector<settings::CatalogModelLanguages> catalog_model_languages() {
  std::vector<settings::CatalogModelLanguages> out;
  for (const catalog::CatalogModel& m : catalog::catalog().models) out.push_back({m.role, m.languages});
  return out;
}

// The model registry as the transcription manager sees it.
class ManagerModels final : public transcription::ModelSource {
 public:
  explicit ManagerModels(std::shared_ptr<models::ModelManager> manager) : manager_(std::move(manager)) {}
  std::optional<catalog::ModelInfo> get_model_info(const std::string& id) override {
    return manager_->get_model_info(id);
  }
  std::expected<std::filesystem::path, std::string> get_model_path(const std::string& id) override {
    return manager_->get_model_path(id);
  }
  void apply_engine_capabilities(const std::string&, bool, bool, bool, const std::vector<std::string>&) override {
    // The registry offers no way to change an entry's capabilities yet; the
    // headless modes list the models before any load, so nothing they print
    // depends on it.
  }
  std::vector<std::string> detector_labels() override {
    auto detector = manager_->language_detector();
    return detector ? detector->languages : std::vector<std::string>{};
  }
  std::optional<std::filesystem::path> language_detector_path() override { return manager_->language_detector_path(); }

 private:
  std::shared_ptr<models::ModelManager> manager_;
};

// The application's services for the transcription manager in a headless run:
// no windows, no overlay, no recording; notices only reach the log.
class HeadlessHost final : public transcription::Host {
 public:
  explicit HeadlessHost(shell::App app) : app_(std::move(app)) {}
  settings::AppSettings get_settings() override { return settings::get_settings(app_); }
  void emit_model_state_changed(const transcription::ModelStatePayload& p) override {
    nlohmann::json payload = {{"event_type", p.event_type},
                              {"model_id", p.model_id ? nlohmann::json(*p.model_id) : nlohmann::json(nullptr)},
                              {"model_name", p.model_name ? nlohmann::json(*p.model_name) : nlohmann::json(nullptr)},
                              {"error", p.error ? nlohmann::json(*p.error) : nlohmann::json(nullptr)}};
    (void)app_.emit("model-state-changed", payload);
  }
  void raise_notice(const transcription::Notice& n) override { log_notice(n); }
  void store_notice(const transcription::Notice& n) override { log_notice(n); }
  void clear_notice(transcription::NoticeSource, transcription::NoticeCode) override {}
  bool overlay_shown() override { return false; }
  bool is_recording() override { return false; }
  std::optional<std::string> speak_language_override() override { return std::nullopt; }

 private:
  static void log_notice(const transcription::Notice& n) {
    log::debug(kTarget, "Notice in a headless run: {}", n.detail.value_or(""));
  }
  shell::App app_;
};

// What the headless modes use, over the real managers.
class ManagerServices final : public HeadlessServices {
 public:
  ManagerServices(shell::App app, std::shared_ptr<models::ModelManager> models,
                  std::shared_ptr<transcription::TranscriptionManager> transcription)
      : app_(std::move(app)), models_(std::move(models)), transcription_(std::move(transcription)) {}

  std::optional<std::vector<engine::DeviceInfo>> list_compute_devices() override {
    return transcription_->engine()->list_compute_devices();
  }
  std::expected<std::vector<catalog::ModelInfo>, std::string> available_models() override {
    return models_->get_available_models();
  }
  std::string selected_model() override { return settings::get_settings(app_).selected_model; }
  std::expected<void, std::string> load_model(const std::string& id, std::optional<std::uint64_t> index) override {
    return transcription_->load_model(id, index);
  }
  bool model_loaded() override { return transcription_->get_current_model().has_value(); }
  std::optional<std::string> loaded_backend() override {
    auto info = transcription_->loaded_model_info();
    if (!info) return std::nullopt;
    return info->backend;
  }
  std::expected<std::string, std::string> transcribe(std::vector<float> samples, SteadyTime started) override {
    auto result = transcription_->transcribe(std::move(samples), started);
    if (!result) return std::unexpected(result.error().display());
    return std::move(result->text);
  }
  bool has_transcription_manager() override { return transcription_ != nullptr; }
  void unload_model() override { transcription_->unload_model(); }

 private:
  shell::App app_;
  std::shared_ptr<models::ModelManager> models_;
  std::shared_ptr<transcription::TranscriptionManager> transcription_;
};

[[noreturn]] void fatal_setup(std::string_view what, std::string_view error) {
  shell::fatal(fmt::format("{}: {}", what, error));
}

// The start-up's record of the person's languages.
void log_system_languages(const settings::SystemLanguages& languages) {
  if (languages.warning) log::warn(settings::kSystemLanguagesTarget, "{}", *languages.warning);
  std::string list;
  for (const auto& tag : languages.languages) list += (list.empty() ? "" : ", ") + debug_quote(tag);
  log::info(settings::kSystemLanguagesTarget, "System languages: [{}]", list);
}

}  // namespace

int run_headless_app(const CliArgs& args) {
  shell::AppOptions options;
  if (auto dir = resolve_data_dir()) options.app_data_dir = *dir;
  shell::App app = shell::App::create(options);
  settings::manage_settings(app, std::make_shared<platform::linux_impl::LinuxSystemSettings>(),
                            settings::user_key_protection(), catalog_model_languages);

  app.set_setup_hook([args](const shell::App& hooked) -> std::expected<void, std::string> {
    log_system_languages(settings::system_languages(settings::settings_state(hooked).system()));

    models::ManagerServices services;
    services.resolve_data_dir = [] { return resolve_data_dir(); };
    services.resource_dir = [] { return std::optional<std::filesystem::path>(); };
    services.get_settings = [hooked] { return settings::get_settings(hooked); };
    services.write_settings = [hooked](settings::AppSettings s) { settings::write_settings(hooked, std::move(s)); };
    services.emit = [hooked](std::string_view event, const nlohmann::json& payload) { (void)hooked.emit(event, payload); };
    auto models = models::ModelManager::create(std::move(services));
    if (!models) fatal_setup("Failed to initialize model manager", models.error());

    transcription::ManagerDeps deps;
    deps.host = std::make_shared<HeadlessHost>(hooked);
    deps.models = std::make_shared<ManagerModels>(*models);
    // Workers are started from this executable; batch runs take the whole file
    // at once (no voice-activity gate or pause cutter in a headless run).
    deps.engine_factory = transcription::supervisor_engine_factory();
    deps.detector_loader = transcription::engine_language_detector_loader();
    auto transcription = std::make_shared<transcription::TranscriptionManager>(std::move(deps));

    transcription->report_engine_devices();
    hooked.manage(*models);
    hooked.manage(transcription);

    auto body = [hooked, args, services = std::make_shared<ManagerServices>(hooked, *models, transcription)] {
      RealClock clock;
      int code = run_headless(*services, args, clock, stdout, stderr);
      log::flush();
      hooked.exit(code);
    };
    std::thread(std::move(body)).detach();
    return {};
  });
  return app.run();
}

}  // namespace korva::app
