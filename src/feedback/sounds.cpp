/*
 * Finds a theme's start or stop file and plays it. Each play rereads the settings, picks the
 * output device, decodes the file and hands it to the output with a time limit of its length plus
 * kEndMargin. play_feedback_sound returns its failures, while the blocking and background wrappers
 * log them instead. The object holds only a shared pointer to its dependencies, so the hooks in
 * attach_sounds and the background thread capture cheap copies.
 */
#include "feedback/sounds.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "audio/audio_commands.h"
#include "audio/decode.h"
#include "audio/recording_manager.h"
#include "base/log.h"

namespace korva::feedback {

namespace {

// The settings' marker of the default device, besides null.
constexpr std::string_view kDefaultDeviceName = "Default";

std::string_view type_name(SoundType type) { return type == SoundType::Start ? "start" : "stop"; }

void log_failure(const std::filesystem::path& path, std::string_view why) {
  log::error(kSoundsTarget, "Failed to play sound '{}': {}", path.string(), why);
}

}  // namespace

// Rounds the length up to whole milliseconds before adding the margin: 1.2 ms of sound gives 2 ms
// + 5000 ms = 5002 ms.
std::chrono::milliseconds play_limit(std::chrono::nanoseconds sound_length) {
  return std::chrono::ceil<std::chrono::milliseconds>(sound_length) + kEndMargin;
}

// The dependencies move into one shared const block, so every copy of FeedbackSounds reads the
// same ports.
FeedbackSounds::FeedbackSounds(SoundDeps deps) : deps_(std::make_shared<const SoundDeps>(std::move(deps))) {}

std::optional<std::filesystem::path> FeedbackSounds::sound_file_path(settings::SoundTheme theme,
                                                                     SoundType type) const {
  // Custom files sit in the data folder as custom_start.wav or custom_stop.wav, and built-in ones
  // are resource paths built from the theme's stored name. A missing resolver or a failed lookup
  // gives none, and the reason is dropped.
  if (theme == settings::SoundTheme::Custom) {
    if (!deps_->resolve_data_dir) return std::nullopt;
    auto dir = deps_->resolve_data_dir();
    if (!dir) return std::nullopt;
    return *dir / fmt::format("custom_{}.wav", type_name(type));
  }
  if (!deps_->resolve_resource) return std::nullopt;
  auto path = deps_->resolve_resource(
      fmt::format("resources/{}_{}.wav", settings::stored_name(theme), type_name(type)));
  if (!path) return std::nullopt;
  return *path;
}

std::expected<void, SoundError> FeedbackSounds::play_feedback_sound(const std::filesystem::path& path) const {
  // The settings are read once per play, so a changed volume or device applies from the next sound
  // on.
  const settings::AppSettings s = deps_->get_settings();
  const float volume = s.audio_feedback_volume;
  if (!deps_->output) return std::unexpected(SoundError{"no audio output is available"});
  platform::AudioOutput& output = *deps_->output;

  // None: the default device.
  std::optional<std::string> device;
  const auto& selected = s.selected_output_device;
  if (!selected || *selected == kDefaultDeviceName) {
    log::debug(kSoundsTarget, "Using default device");
  } else {
    // A failed listing ends the play: the default device is not tried then.
    auto names = output.output_devices();
    if (!names) return std::unexpected(SoundError{names.error()});
    // Unnamed entries never match. A selected name that is not in the list falls back to the
    // default device with a warning instead of failing.
    const bool listed = std::any_of(names->begin(), names->end(),
                                    [&](const std::optional<std::string>& n) { return n && *n == *selected; });
    if (listed) {
      device = *selected;
    } else {
      log::warn(kSoundsTarget, "Device '{}' not found, using default device", *selected);
    }
  }

  auto samples = audio::decode_audio_file(path);
  if (!samples) return std::unexpected(SoundError{samples.error().display_chain()});
  const platform::PlaybackSound sound{*samples, audio::kDecodedSampleRate, path.string()};
  if (auto r = output.play(device, sound, volume, play_limit(sound.length())); !r) {
    return std::unexpected(SoundError{r.error()});
  }
  return {};
}

void FeedbackSounds::play_sound_blocking(const std::filesystem::path& path) const {
  // An error result and a thrown exception both end as the same single error line.
  try {
    if (auto r = play_feedback_sound(path); !r) log_failure(path, r.error().display());
  } catch (const std::exception& e) {
    log_failure(path, e.what());
  }
}

void FeedbackSounds::play_sound_in_background(const std::filesystem::path& path) const {
  try {
    // The thread owns a copy of *this that shares deps_, so the dependencies stay alive for the
    // whole play. The detached thread is never joined.
    std::thread([sounds = *this, path] {
      try {
        sounds.play_sound_blocking(path);
      } catch (...) {
        // Logging itself failed; the sound is dropped either way.
      }
    }).detach();
  } catch (const std::exception& e) {
    // The system refused the thread: this sound is not played.
    log_failure(path, fmt::format("failed to start its thread: {}", e.what()));
  }
}

void FeedbackSounds::play_start_sound(settings::SoundTheme theme) const {
  if (auto path = sound_file_path(theme, SoundType::Start)) play_sound_blocking(*path);
}

void FeedbackSounds::play_stop_sound() const {
  const settings::AppSettings s = deps_->get_settings();
  // The theme comes from the same settings snapshot as the switch.
  if (!s.audio_feedback) return;
  if (auto path = sound_file_path(s.sound_theme, SoundType::Stop)) play_sound_in_background(*path);
}

void attach_sounds(const FeedbackSounds& sounds, audio::RecordingServices& services) {
  // Each hook captures its own copy of sounds, keeping the shared dependencies alive.
  services.play_start_sound = [sounds](settings::SoundTheme theme) { sounds.play_start_sound(theme); };
}

void attach_sounds(const FeedbackSounds& sounds, audio::AudioContext& context) {
  // The context's flag picks the sound: true means Stop, false means Start.
  context.sound_file_path = [sounds](settings::SoundTheme theme, bool stop) {
    return sounds.sound_file_path(theme, stop ? SoundType::Stop : SoundType::Start);
  };
  context.play_sound_blocking = [sounds](const std::filesystem::path& path) { sounds.play_sound_blocking(path); };
  context.play_stop_sound = [sounds] { sounds.play_stop_sound(); };
}

}  // namespace korva::feedback
