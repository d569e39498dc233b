// The body of the command `get_language_status`: what the language picker
// shows for a model under the current settings.
#pragma once

#include <string>

#include "transcription/language_plan.h"
#include "transcription/ports.h"

namespace korva::transcription {

// A model id without a registry entry counts as a model without languages.
LanguageStatus get_language_status(const settings::AppSettings& settings, ModelSource& models,
                                   const std::string& model_id);

}  // namespace korva::transcription
