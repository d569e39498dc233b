// The model the person set for a translation provider in the settings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "settings/app_settings.h"

namespace korva::popup {

// The entry of `provider_id` in `post_process_models`, trimmed; none when the
// provider has no entry or its model is blank.
std::optional<std::string> configured_model(const settings::AppSettings& settings, std::string_view provider_id);

}  // namespace korva::popup
