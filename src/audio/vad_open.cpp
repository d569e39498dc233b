/*
 * Turns a backend setting into a ready detector. open_base_vad builds the compact predictor
 * directly, or resolves the Silero model path and opens it in the engine. create_vad wraps the
 * result in a fresh SmoothedVad, and build_smoothed_vad adds the recording's two hangover lengths,
 * converted to frames with the opened detector's own frame size. A resolver error gains a prefix;
 * errors from opening the model pass up unchanged.
 */
#include "audio/vad_open.h"

#include <fmt/format.h>

#include "audio/vad_predictor.h"
#include "audio/vad_silero.h"
#include "base/log.h"
#include "base/process.h"

namespace korva::audio {

ResourceResolver resources_beside_executable() {
  // The executable's path is looked up each time the resolver runs, not when it is made. An empty
  // path is reported as the resolver's error, which keeps the resource path from being taken
  // relative to the working directory.
  return [](std::string_view relative) -> std::expected<std::filesystem::path, std::string> {
    std::string exe = current_executable();
    if (exe.empty()) return std::unexpected(std::string("the path of the executable is unknown"));
    return std::filesystem::path(exe).parent_path() / relative;
  };
}

std::string_view vad_backend_name(settings::VadBackend backend) {
  switch (backend) {
    case settings::VadBackend::Silero:
      return "Silero";
    case settings::VadBackend::Compact:
      return "Compact";
  }
  // Reached only for a value outside the listed enumerators; it falls back to the Silero name.
  return "Silero";
}

std::expected<std::unique_ptr<BaseVad>, AudioError> open_base_vad(settings::VadBackend backend,
                                                                  const ResourceResolver& resolve) {
  // The compact predictor needs no resource file, so the resolver is never called for it.
  if (backend == settings::VadBackend::Compact) return std::make_unique<PredictorVad>();
  auto path = resolve(kSileroModelResource);
  if (!path) {
    return std::unexpected(AudioError::make(fmt::format("Failed to resolve VAD path: {}", path.error())));
  }
  return open_silero_vad(*path);
}

std::expected<std::unique_ptr<SmoothedVad>, AudioError> create_vad(settings::VadBackend backend,
                                                                   const ResourceResolver& resolve) {
  auto base = open_base_vad(backend, resolve);
  if (!base) return std::unexpected(base.error());
  return std::make_unique<SmoothedVad>(std::move(*base));
}

std::expected<RecordingVad, AudioError> build_smoothed_vad(settings::VadBackend backend,
                                                           const ResourceResolver& resolve) {
  auto vad = create_vad(backend, resolve);
  if (!vad) return std::unexpected(vad.error());
  // Hangovers follow whichever frame size the backend reports. For 256-sample frames, 450 ms gives
  // ceil(7200000 / 256000) = ceil(28.125) = 29 frames, and 1650 ms gives ceil(103.125) = 104.
  const std::size_t frame_size = (*vad)->frame_size();
  RecordingVad out;
  out.short_hangover_frames = vad_frames_for_ms(450, frame_size);
  out.long_hangover_frames = vad_frames_for_ms(1650, frame_size);
  log::info("korva_app_lib::managers::audio", "Initialized {} VAD backend ({} samples/frame)",
            vad_backend_name(backend), frame_size);
  out.vad = std::move(*vad);
  return out;
}

}  // namespace korva::audio
