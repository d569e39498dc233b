/*
 * Looks the provider up in the settings map and trims the stored model. A missing entry and a
 * blank one such as "  " both give none.
 */
#include "popup/configured_model.h"

#include "base/text.h"

namespace korva::popup {

std::optional<std::string> configured_model(const settings::AppSettings& settings, std::string_view provider_id) {
  auto it = settings.post_process_models.find(std::string(provider_id));
  if (it == settings.post_process_models.end()) return std::nullopt;
  std::string model = text::trim(it->second);
  if (model.empty()) return std::nullopt;
  return model;
}

}  // namespace korva::popup
