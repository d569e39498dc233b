// The language detector loaded into the speech engine inside this process.
#pragma once

#include "transcription/ports.h"

namespace korva::transcription {

// Loads a detector model on the engine's CPU backend and opens its
// language-identification context.
LanguageDetectorLoader engine_language_detector_loader();

}  // namespace korva::transcription
