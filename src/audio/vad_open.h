// Opening the configured voice-activity detector.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "audio/error.h"
#include "audio/vad.h"
#include "settings/enums.h"

namespace korva::audio {

// The shell's resource path resolver: a path relative to the folder of
// resource files beside the executable, to a full path, or the resolver's error.
using ResourceResolver =
    std::function<std::expected<std::filesystem::path, std::string>(std::string_view relative)>;

// Resources beside the running executable (the build links its resources
// folder there too).
ResourceResolver resources_beside_executable();

inline constexpr std::string_view kSileroModelResource = "resources/models/silero-vad-v6.2-F32.gguf";

// "Silero", or the compact predictor's name, for logs and error texts.
std::string_view vad_backend_name(settings::VadBackend backend);

// The plain detector of a backend.
std::expected<std::unique_ptr<BaseVad>, AudioError> open_base_vad(settings::VadBackend backend,
                                                                  const ResourceResolver& resolve);

// open_base_vad wrapped in a new smoothing layer.
std::expected<std::unique_ptr<SmoothedVad>, AudioError> create_vad(settings::VadBackend backend,
                                                                   const ResourceResolver& resolve);

// create_vad with the recording's hangover lengths (450 ms and 1650 ms).
std::expected<RecordingVad, AudioError> build_smoothed_vad(settings::VadBackend backend,
                                                           const ResourceResolver& resolve);

}  // namespace korva::audio
