/*
 * Puts the online services into the application: the two clients and a voice settings manager go
 * into its managed state, and the post-processing model fetch and the voice commands go into the
 * command registry. The voice manager's dependencies are closures over a weak handle to the
 * application, and each one locks it again on every call. The manager, itself held by the
 * application, therefore does not keep it alive. Once the application has ended, each dependency
 * answers with an empty value, an error, or nothing at all.
 */
#include "online/commands.h"

#include "online/llm_client.h"
#include "online/model_list.h"
#include "online/stt.h"
#include "online/voice_commands.h"
#include "base/log.h"
#include "models/manager.h"
#include "settings/app_state.h"

namespace korva::online {

void manage_online_clients(const shell::App& app) {
  app.manage(std::make_shared<SttClient>());
  app.manage(std::make_shared<LlmClient>());
}

std::shared_ptr<VoiceSettingsManager> manage_voice_settings(
    const shell::App& app, std::function<std::string()> user_language,
    std::function<std::string(std::string_view)> normalize_language) {
  // An existing manager is returned as it is, so a second call builds and registers nothing, and
  // the language functions it was handed are dropped.
  if (auto existing = app.try_state<VoiceSettingsManager>()) return existing;
  // The manager lives in the application's state, so its ports hold the
  // application weakly; once it is gone they find nothing.
  const shell::WeakApp weak = app.downgrade();
  VoiceDeps deps;
  deps.open_store = [weak](const std::filesystem::path& path)
      -> std::expected<std::shared_ptr<shell::Store>, std::string> {
    shell::App live = weak.lock();
    if (!live) return std::unexpected(std::string("the application has ended"));
    return live.stores().open(path);
  };
  deps.get_settings = [weak] {
    shell::App live = weak.lock();
    return live ? settings::get_settings(live) : settings::AppSettings{};
  };
  deps.update_settings = [weak](const std::function<void(settings::AppSettings&)>& change) {
    if (shell::App live = weak.lock()) settings::update_settings(live, change);
  };
  // The model manager is looked up at each use: without one no model is listed or ready.
  deps.models = [weak] {
    shell::App live = weak.lock();
    // The manager is looked up on every call rather than captured once, so a model manager put
    // into state later is still found.
    auto manager = live ? live.try_state<models::ModelManager>() : nullptr;
    return manager ? manager->get_available_models() : std::vector<catalog::ModelInfo>{};
  };
  deps.model_file_ready = [weak](const std::string& id) {
    shell::App live = weak.lock();
    auto manager = live ? live.try_state<models::ModelManager>() : nullptr;
    return manager && manager->get_model_path(id).has_value();
  };
  deps.user_language = std::move(user_language);
  deps.normalize_language = std::move(normalize_language);
  deps.emit_changed = [weak] {
    shell::App live = weak.lock();
    if (!live) return;
    // A failed announcement is only logged; the settings change has already been made, and the
    // caller hears nothing of the failure.
    if (auto sent = live.emit(kVoiceChangedEvent, nullptr); !sent)
      log::warn(kVoiceTarget, "korva voice: could not announce the change: {}", sent.error().display());
  };
  auto voice = std::make_shared<VoiceSettingsManager>(std::move(deps));
  app.manage(voice);
  return voice;
}

void register_online_commands(ipc::Registry& registry) {
  registry.add({"fetch_post_process_models", ipc::Kind::Async, ""},
               ipc::params(ipc::app(), ipc::state<LlmClient>("llm_client"), ipc::arg<std::string>("provider_id")),
               [](shell::App app, std::shared_ptr<LlmClient> client,
                  std::string provider_id) -> ipc::Fallible<std::vector<std::string>> {
                 // The settings are read at each call, so the fetch uses the provider settings
                 // current at that moment; the client comes from managed state, which
                 // manage_online_clients must have filled first.
                 return fetch_post_process_models(*client, settings::get_settings(app), provider_id);
               });
  register_voice_commands(registry);
}

}  // namespace korva::online
