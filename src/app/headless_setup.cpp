/*
 * Builds the application for a headless run and does the work on a thread of its own.
 * run_headless_app may start an engine worker ahead of time, creates the shell app with its
 * settings, and registers a setup hook. The hook creates the model and transcription managers and
 * registers both with the app. It then detaches a thread that runs run_headless through
 * ManagerServices and ends the app with that code, which app.run() returns. ManagerServices
 * forwards each HeadlessServices call to the two managers or to the settings.
 */
#include "app/headless_setup.h"

#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "app/headless.h"
#include "app/portable.h"
#include "audio/vad_open.h"
#include "base/debug_form.h"
#include "base/log.h"
#include "catalog/catalog.h"
#include "models/manager.h"
#include "app/assembly.h"
#include "settings/api_key_protection.h"
#include "settings/app_state.h"
#include "settings/weak_settings.h"
#include "shell/app.h"
#include "transcription/app_wiring.h"
#include "transcription/manager.h"
#include "transcription/supervisor_engine.h"

namespace korva::app {
namespace {

constexpr std::string_view kTarget = "korva_app_lib";

// manage_settings receives this as a function, giving it each catalog model's role and languages.
std::vector<settings::CatalogModelLanguages> catalog_model_languages() {
  std::vector<settings::CatalogModelLanguages> out;
  for (const catalog::CatalogModel& m : catalog::catalog().models) out.push_back({m.role, m.languages});
  return out;
}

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
  // Reads the settings afresh on each call, so a change made meanwhile is seen.
  std::string selected_model() override { return settings::get_settings(app_).selected_model; }
  std::expected<void, std::string> load_model(const std::string& id, std::optional<std::uint64_t> index) override {
    return transcription_->load_model(id, index);
  }
  // The repeat loop in run_headless uses this to detect a model that was dropped and must be
  // loaded again.
  bool model_loaded() override { return transcription_->get_current_model().has_value(); }
  std::optional<std::string> loaded_backend() override {
    auto info = transcription_->loaded_model_info();
    if (!info) return std::nullopt;
    return info->backend;
  }
  std::expected<std::string, std::string> transcribe(std::vector<float> samples, SteadyTime started) override {
    auto result = transcription_->transcribe(std::move(samples), started);
    // The manager's error is flattened to its display text.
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

}  // namespace

int run_headless_app(const CliArgs& args, const platform::Platform& platform) {
  // Workers are started from this executable. A file transcription loads a
  // model right after the device report, so the report's worker is kept for
  // that load rather than stopped and started again. A run that needs a worker
  // starts it first, so that its start overlaps the rest of this set-up.
  auto worker_env = std::make_shared<engine::WorkerEnvironment>();
  // The listing worker is kept only when a transcription will follow the device report.
  worker_env->keep_listing_worker = args.transcribe_file.has_value();
  // Only the device listing and the file transcription use the engine; --list-models alone does
  // not.
  const bool needs_engine = args.list_devices || args.transcribe_file.has_value();
  if (needs_engine) engine::start_worker_ahead(*worker_env, transcription::is_arm64_emulated());

  shell::AppOptions options;
  // When no data folder can be resolved, the shell's default options stand.
  if (auto dir = resolve_data_dir()) options.app_data_dir = *dir;
  shell::App app = shell::App::create(options);
  settings::manage_settings(app, platform.system_settings,
                            settings::user_key_protection(), catalog_model_languages);

  // The hook captures copies of the arguments and shares the worker environment with the engine
  // factory below.
  app.set_setup_hook([args, worker_env, needs_engine](const shell::App& hooked) -> std::expected<void, std::string> {
    log_system_languages(settings::system_languages(settings::settings_state(hooked).system()));

    models::ManagerServices services;
    services.resolve_data_dir = [] { return resolve_data_dir(); };
    services.resource_dir = [] { return std::optional<std::filesystem::path>(); };
    services.get_settings = settings::settings_reader(hooked);
    services.update_settings = settings::settings_writer(hooked);
    // A weak reference keeps the model manager from holding the app alive; events are dropped once
    // the app is gone.
    services.emit = [weak = hooked.downgrade()](std::string_view event, const nlohmann::ordered_json& payload) {
      if (shell::App alive = weak.lock()) (void)alive.emit(event, payload);
    };
    auto models = models::ModelManager::create(std::move(services));
    // A model manager that cannot be created ends the run through fatal_setup instead of returning
    // an exit code.
    if (!models) fatal_setup("Failed to initialize model manager", models.error());

    transcription::AppManagerOptions transcription_options;
    transcription_options.engine_factory = transcription::supervisor_engine_factory(worker_env);
    transcription_options.resources = audio::resources_beside_executable();
    auto transcription =
        transcription::create_app_transcription_manager(hooked, *models, std::move(transcription_options));

    // The model listing alone needs no engine: no worker is started for it.
    if (needs_engine) transcription->report_engine_devices();
    hooked.manage(*models);
    hooked.manage(transcription);

    // The services object is shared with the thread, so the managers stay alive for as long as the
    // body runs.
    auto body = [hooked, args, services = std::make_shared<ManagerServices>(hooked, *models, transcription)] {
      RealClock clock;
      int code = run_headless(*services, args, clock, stdout, stderr);
      // The log is flushed before the exit, so the last records reach the file.
      log::flush();
      hooked.exit(code);
    };
    // Detaching lets the hook return and the app's loop run; the thread itself ends the app
    // through exit.
    std::thread(std::move(body)).detach();
    return {};
  });
  return app.run();
}

}  // namespace korva::app
