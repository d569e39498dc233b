/*
 * Collects a model's registry entry, whether a detector path exists and the detector's labels,
 * then lets language_status derive the picker's status.
 */
#include "transcription/language_status_command.h"

#include <nlohmann/json.hpp>

namespace korva::transcription {

LanguageStatus get_language_status(const settings::AppSettings& settings, ModelSource& models,
                                   const std::string& model_id) {
  bool downloaded = models.language_detector_path().has_value();
  return language_status(settings, models.get_model_info(model_id), downloaded, models.detector_labels());
}

}  // namespace korva::transcription
