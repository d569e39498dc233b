// The feedback sounds: the start and stop sounds of a dictation and the test
// sound of the settings page. A theme names two files (the built-in themes'
// among the resource files, the custom theme's in the data folder); each play
// reads the settings afresh, decodes its file anew and plays it once on the
// chosen output device at the chosen volume. Nothing is kept between plays and
// no failure reaches a caller: it becomes one error line.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/vad_open.h"
#include "platform/audio_output.h"
#include "settings/app_settings.h"

namespace korva::audio {
struct AudioContext;
struct RecordingServices;
}  // namespace korva::audio

namespace korva::feedback {

enum class SoundType : std::uint8_t { Start, Stop };

inline constexpr std::string_view kSoundsTarget = "korva_app_lib::audio_feedback";

// How much longer than its sound a play waits for the device to finish it.
// Opening the device and the sound server's buffering fit well inside (a
// server can hold a sound back by its longest latency, two seconds); a device
// that stops taking audio is given up on after this, so no caller (the
// readiness wait of a recording, the test command) hangs on it.
inline constexpr std::chrono::milliseconds kEndMargin{5000};

// The longest wait for a sound of this length to end.
std::chrono::milliseconds play_limit(std::chrono::nanoseconds sound_length);

// Why one play failed: the output's, the decoder's or the system's text.
struct SoundError {
  std::string message;
  const std::string& display() const { return message; }
};

struct SoundDeps {
  std::function<settings::AppSettings()> get_settings;
  // The application data folder, or why it cannot be determined.
  std::function<std::expected<std::filesystem::path, std::string>()> resolve_data_dir;
  // A path relative to the folder of resource files, resolved.
  audio::ResourceResolver resolve_resource;
  std::shared_ptr<platform::AudioOutput> output;
};

// Holds only its ports: copies are cheap and share them.
class FeedbackSounds {
 public:
  explicit FeedbackSounds(SoundDeps deps);

  // The file of one sound of a theme, whether or not it exists; none when its
  // folder cannot be resolved.
  std::optional<std::filesystem::path> sound_file_path(settings::SoundTheme theme, SoundType type) const;

  // Plays the file once on the chosen device at the chosen volume and returns
  // when it has ended.
  std::expected<void, SoundError> play_feedback_sound(const std::filesystem::path& path) const;

  // play_feedback_sound on the calling thread; a failure is logged.
  void play_sound_blocking(const std::filesystem::path& path) const;

  // The same on a new thread that nobody waits for; returns at once.
  void play_sound_in_background(const std::filesystem::path& path) const;

  // The start sound of a theme, to its end (the recording's readiness wait
  // plays it there, once it has checked the switch itself).
  void play_start_sound(settings::SoundTheme theme) const;

  // The stop sound of a dictation: only when the switch is on, and without
  // waiting for it.
  void play_stop_sound() const;

 private:
  std::shared_ptr<const SoundDeps> deps_;
};

// Fills the sound hooks of the recording manager and of the audio commands'
// context (the test sound, and the stop sound that a dictation's stop plays).
void attach_sounds(const FeedbackSounds& sounds, audio::RecordingServices& services);
void attach_sounds(const FeedbackSounds& sounds, audio::AudioContext& context);

}  // namespace korva::feedback
