#include "online/commands.h"

#include "online/llm_client.h"
#include "online/model_list.h"
#include "online/stt.h"
#include "settings/app_state.h"

namespace korva::online {

void manage_online_clients(const shell::App& app) {
  app.manage(std::make_shared<SttClient>());
  app.manage(std::make_shared<LlmClient>());
}

void register_online_commands(ipc::Registry& registry) {
  registry.add({"fetch_post_process_models", ipc::Kind::Async, ""},
               ipc::params(ipc::app(), ipc::state<LlmClient>("llm_client"), ipc::arg<std::string>("provider_id")),
               [](shell::App app, std::shared_ptr<LlmClient> client,
                  std::string provider_id) -> ipc::Fallible<std::vector<std::string>> {
                 return fetch_post_process_models(*client, settings::get_settings(app), provider_id);
               });
}

}  // namespace korva::online
