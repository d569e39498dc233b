// The models a post-processing provider offers, read from its "/models" list,
// and the command of the settings page that asks for them.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "online/llm_client.h"
#include "settings/app_settings.h"

namespace korva::online {

inline constexpr std::chrono::milliseconds kModelListTimeout{15'000};

// The identifiers of a model list, in the answer's order: {"data": [...]}
// takes each object's string "id", else its string "name"; a bare array
// takes its strings; any other shape gives none.
std::vector<std::string> model_ids(const nlohmann::json& root);

// Lists the models of the provider `provider_id` of `settings`. `timeout`
// bounds the whole request.
std::expected<std::vector<std::string>, std::string> fetch_post_process_models(
    LlmClient& client, const settings::AppSettings& settings, std::string_view provider_id,
    std::chrono::milliseconds timeout = kModelListTimeout);

}  // namespace korva::online
