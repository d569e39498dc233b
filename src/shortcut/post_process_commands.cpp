// The settings commands of post-processing: the providers (base URL and API
// format of the custom one, every provider's key and model, the active one),
// the prompts (add, edit, delete, select) and the custom words. Each reads its
// arguments, then changes the stored record under the settings lock; a refused
// change stores nothing. None of them tells the pages: they read back.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/clock.h"
#include "settings/app_state.h"
#include "settings/commands.h"
#include "shortcut/commands.h"

namespace korva::shortcut {

namespace {

using ipc::Fallible;
using ipc::Kind;
using ipc::Unit;
using settings::AppSettings;
using settings::LLMPrompt;
using settings::PostProcessProvider;
using Refusal = std::expected<void, std::string>;

// The only provider whose server and API format the person may change.
constexpr std::string_view kEditableProvider = "custom";

std::unexpected<std::string> refuse(std::string text) { return std::unexpected(std::move(text)); }

// The first provider with exactly this id.
PostProcessProvider* find_provider(AppSettings& s, std::string_view id) {
  auto it = std::find_if(s.post_process_providers.begin(), s.post_process_providers.end(),
                         [&](const PostProcessProvider& p) { return p.id == id; });
  return it == s.post_process_providers.end() ? nullptr : &*it;
}

std::string provider_not_found(std::string_view id) { return fmt::format("Provider '{}' not found", id); }
std::string prompt_not_found(std::string_view id) { return fmt::format("Prompt with id '{}' not found", id); }

Fallible<Unit> change(const shell::App& app, const std::function<Refusal(AppSettings&)>& set) {
  auto stored = settings::try_update_settings(app, set);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return Unit{};
}

// A change of one provider that exists; `set` may refuse it.
Fallible<Unit> change_provider(const shell::App& app, const std::string& id,
                               const std::function<Refusal(PostProcessProvider&)>& set) {
  return change(app, [&](AppSettings& s) -> Refusal {
    PostProcessProvider* provider = find_provider(s, id);
    if (!provider) return refuse(provider_not_found(id));
    return set(*provider);
  });
}

bool has_prompt(const AppSettings& s, std::string_view id) {
  return std::any_of(s.post_process_prompts.begin(), s.post_process_prompts.end(),
                     [&](const LLMPrompt& p) { return p.id == id; });
}

// "prompt_" and the milliseconds since 1970 of `now`. Two prompts added within
// one millisecond would share an id, and deleting one would then delete both,
// so the number is raised until no stored prompt has it.
std::string new_prompt_id(const AppSettings& s, WallTime now) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  std::int64_t ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
  std::string id = fmt::format("prompt_{}", ms);
  while (has_prompt(s, id)) id = fmt::format("prompt_{}", ++ms);
  return id;
}

void register_provider_commands(ipc::Registry& reg) {
  reg.add({"change_post_process_base_url_setting", Kind::Sync, ""},
          ipc::params(ipc::app(), ipc::arg<std::string>("provider_id"), ipc::arg<std::string>("base_url")),
          [](shell::App app, std::string id, std::string base_url) -> Fallible<Unit> {
            return change_provider(app, id, [&](PostProcessProvider& p) -> Refusal {
              // Decided by the id, not by the provider's edit flag, and told by its label.
              if (p.id != kEditableProvider)
                return refuse(fmt::format("Provider '{}' does not allow editing the base URL", p.label));
              p.base_url = base_url;
              return {};
            });
          });
  reg.add({"change_post_process_api_format_setting", Kind::Sync, ""},
          ipc::params(ipc::app(), ipc::arg<std::string>("provider_id"),
                      ipc::arg<settings::PostProcessApiFormat>("api_format")),
          [](shell::App app, std::string id, settings::PostProcessApiFormat format) -> Fallible<Unit> {
            return change_provider(app, id, [&](PostProcessProvider& p) -> Refusal {
              if (p.id != kEditableProvider)
                return refuse(fmt::format("Provider '{}' does not allow changing the API format", p.label));
              p.api_format = format;
              return {};
            });
          });
  // Keys and models are kept per provider id, only for providers the list holds.
  reg.add({"change_post_process_api_key_setting", Kind::Sync, ""},
          ipc::params(ipc::app(), ipc::arg<std::string>("provider_id"), ipc::arg<std::string>("api_key")),
          [](shell::App app, std::string id, std::string key) -> Fallible<Unit> {
            return change(app, [&](AppSettings& s) -> Refusal {
              if (!find_provider(s, id)) return refuse(provider_not_found(id));
              s.post_process_api_keys.entries.insert_or_assign(id, std::move(key));
              return {};
            });
          });
  reg.add({"change_post_process_model_setting", Kind::Sync, ""},
          ipc::params(ipc::app(), ipc::arg<std::string>("provider_id"), ipc::arg<std::string>("model")),
          [](shell::App app, std::string id, std::string model) -> Fallible<Unit> {
            return change(app, [&](AppSettings& s) -> Refusal {
              if (!find_provider(s, id)) return refuse(provider_not_found(id));
              s.post_process_models.insert_or_assign(id, std::move(model));
              return {};
            });
          });
  reg.add({"set_post_process_provider", Kind::Sync, ""},
          ipc::params(ipc::app(), ipc::arg<std::string>("provider_id")),
          [](shell::App app, std::string id) -> Fallible<Unit> {
            return change(app, [&](AppSettings& s) -> Refusal {
              if (!find_provider(s, id)) return refuse(provider_not_found(id));
              s.post_process_provider_id = id;
              return {};
            });
          });
}

void register_prompt_commands(ipc::Registry& reg) {
  reg.add({"add_post_process_prompt", Kind::Sync, ""},
          ipc::params(ipc::app(), ipc::arg<std::string>("name"), ipc::arg<std::string>("prompt")),
          [](shell::App app, std::string name, std::string text) -> Fallible<LLMPrompt> {
            LLMPrompt added;
            settings::update_settings(app, [&](AppSettings& s) {
              added = LLMPrompt{new_prompt_id(s, app.clock().wall_now()), name, text};
              s.post_process_prompts.push_back(added);
            });
            return added;
          });
  reg.add({"update_post_process_prompt", Kind::Sync, ""},
          ipc::params(ipc::app(), ipc::arg<std::string>("id"), ipc::arg<std::string>("name"),
                      ipc::arg<std::string>("prompt")),
          [](shell::App app, std::string id, std::string name, std::string text) -> Fallible<Unit> {
            return change(app, [&](AppSettings& s) -> Refusal {
              auto it = std::find_if(s.post_process_prompts.begin(), s.post_process_prompts.end(),
                                     [&](const LLMPrompt& p) { return p.id == id; });
              if (it == s.post_process_prompts.end()) return refuse(prompt_not_found(id));
              it->name = std::move(name);
              it->prompt = std::move(text);
              return {};
            });
          });
  reg.add({"delete_post_process_prompt", Kind::Sync, ""}, ipc::params(ipc::app(), ipc::arg<std::string>("id")),
          [](shell::App app, std::string id) -> Fallible<Unit> {
            return change(app, [&](AppSettings& s) -> Refusal {
              // The last prompt stays, whatever id is asked for.
              if (s.post_process_prompts.size() < 2) return refuse("Cannot delete the last prompt");
              auto removed = std::erase_if(s.post_process_prompts, [&](const LLMPrompt& p) { return p.id == id; });
              if (removed == 0) return refuse(prompt_not_found(id));
              if (s.post_process_selected_prompt_id == id) {
                s.post_process_selected_prompt_id =
                    s.post_process_prompts.empty() ? std::nullopt : std::optional(s.post_process_prompts.front().id);
              }
              return {};
            });
          });
  reg.add({"set_post_process_selected_prompt", Kind::Sync, ""},
          ipc::params(ipc::app(), ipc::arg<std::string>("id")), [](shell::App app, std::string id) -> Fallible<Unit> {
            return change(app, [&](AppSettings& s) -> Refusal {
              if (!has_prompt(s, id)) return refuse(prompt_not_found(id));
              s.post_process_selected_prompt_id = id;
              return {};
            });
          });
  reg.add({"update_custom_words", Kind::Sync, ""},
          ipc::params(ipc::app(), ipc::arg<std::vector<std::string>>("words")),
          [](shell::App app, std::vector<std::string> words) -> Fallible<Unit> {
            settings::update_settings(app, [&](AppSettings& s) { s.custom_words = std::move(words); });
            return Unit{};
          });
}

}  // namespace

void register_post_process_commands(ipc::Registry& registry) {
  register_provider_commands(registry);
  register_prompt_commands(registry);
}

}  // namespace korva::shortcut
