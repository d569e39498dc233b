// The voice-activity gate and the pause cutter of the manager over the audio
// tools' detectors and chunk planner.
#pragma once

#include <expected>
#include <functional>
#include <memory>

#include "audio/vad.h"
#include "audio/vad_open.h"
#include "transcription/ports.h"

namespace korva::transcription {

// Opens the plain detector of a backend.
using BaseVadOpener =
    std::function<std::expected<std::unique_ptr<audio::BaseVad>, audio::AudioError>(settings::VadBackend)>;

BaseVadOpener base_vad_opener(audio::ResourceResolver resolve);

// Pieces cut at pauses by the audio tools' PauseChunker.
PieceCutterFactory pause_cutter_factory(BaseVadOpener open);
// The smoothed detector over the backend's plain detector.
SpeechGateFactory speech_gate_factory(BaseVadOpener open);

}  // namespace korva::transcription
