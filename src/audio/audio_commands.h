// The audio commands of the pages: microphone and output-device lists, the
// microphone permission, the stored device names, custom sounds, the test
// sound, and the commands that change how the microphone is opened.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/recording_manager.h"
#include "capture/backend.h"
#include "ipc/registry.h"
#include "platform/audio_output.h"
#include "platform/microphone_consent.h"

namespace korva::audio {

struct AudioDevice {
  std::string index;
  std::string name;
  bool is_default = false;
  bool operator==(const AudioDevice&) const = default;
};

enum class PermissionAccess : std::uint8_t { Allowed, Denied, Unknown };

struct WindowsMicrophonePermissionStatus {
  bool supported = true;
  PermissionAccess overall_access = PermissionAccess::Unknown;
  PermissionAccess device_access = PermissionAccess::Unknown;
  PermissionAccess app_access = PermissionAccess::Unknown;
  PermissionAccess desktop_app_access = PermissionAccess::Unknown;
};

struct CustomSounds {
  bool start = false;
  bool stop = false;
};

}  // namespace korva::audio

namespace korva::ipc {

// The records of the audio commands' results, as the pages receive them.
template <>
struct Wire<audio::PermissionAccess> {
  static SchemaType schema(TypeRegistry& types);
};
template <>
struct Wire<audio::AudioDevice> {
  static SchemaType schema(TypeRegistry& types);
};
template <>
struct Wire<audio::WindowsMicrophonePermissionStatus> {
  static SchemaType schema(TypeRegistry& types);
};
template <>
struct Wire<audio::CustomSounds> {
  static SchemaType schema(TypeRegistry& types);
};

}  // namespace korva::ipc

namespace korva::audio {

// The detail of the NoMicrophone notice while no sound server has answered;
// the pages word this reason in their own text.
inline constexpr std::string_view kNoSoundServerDetail = "no_sound_server";
// Its detail when a sound server answers but has no microphone at all: the
// pages word this reason too, where the recorder's text would only repeat it.
inline constexpr std::string_view kNoInputDeviceDetail = "no_input_device";

// What the audio commands reach, registered as managed state.
struct AudioContext {
  std::shared_ptr<AudioRecordingManager> manager;
  // Set when no sound server answered at the start; cleared once a stream
  // opens on a microphone (a server started since). Until then a take that
  // cannot open the microphone has that reason, whatever the recorder made of
  // the missing server, and the person is not told to plug a microphone in.
  std::shared_ptr<std::atomic<bool>> no_sound_server = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<capture::CaptureBackend> backend;  // empty: the process-wide one
  std::shared_ptr<platform::MicrophoneConsentStore> consent;
  std::shared_ptr<platform::AudioOutput> output;
  // The application data folder, or an error when it cannot be determined.
  std::function<std::expected<std::filesystem::path, std::string>()> data_dir;
  // The start or stop sound of a theme; none when the path cannot be resolved.
  std::function<std::optional<std::filesystem::path>(settings::SoundTheme, bool stop)> sound_file_path;
  // Plays a sound file to its end on the settings' output device and volume; a
  // failure is logged, never returned.
  std::function<void(const std::filesystem::path&)> play_sound_blocking;
  // Starts a dictation's stop sound when the feedback sounds are on, without
  // waiting for it (the dictation's stop calls it).
  std::function<void()> play_stop_sound;
  // Starts the system's microphone privacy page without waiting for it.
  std::function<std::expected<void, std::string>()> open_privacy_page;

  settings::AppSettings get_settings() const { return manager->services().get_settings(); }
  void update_settings(const std::function<void(settings::AppSettings&)>& change) const {
    manager->services().update_settings(change);
  }
};

// "default" in lower case means the system default (null); anything else is kept.
std::optional<std::string> device_setting_from_page(const std::string& device_name);
// Null reads as "default".
std::string device_setting_for_page(const std::optional<std::string>& stored);

std::vector<AudioDevice> microphone_list(const std::vector<capture::InputDevice>& devices);
std::vector<AudioDevice> output_device_list(const std::vector<std::optional<std::string>>& names);
std::uint16_t microphone_channels(const std::vector<capture::InputDevice>& devices, const std::string& device_name);

PermissionAccess consent_access(const std::optional<std::string>& value);
WindowsMicrophonePermissionStatus permission_status(PermissionAccess device, PermissionAccess app,
                                                    PermissionAccess desktop_app);
WindowsMicrophonePermissionStatus read_permission_status(const platform::MicrophoneConsentStore* store);

CustomSounds check_custom_sounds(const AudioContext& ctx);
void play_test_sound(const AudioContext& ctx, const std::string& sound_type);

std::expected<std::vector<AudioDevice>, std::string> get_available_microphones(const AudioContext& ctx);
std::expected<std::vector<AudioDevice>, std::string> get_available_output_devices(const AudioContext& ctx);
std::expected<std::uint16_t, std::string> get_microphone_channels(const AudioContext& ctx,
                                                                  const std::string& device_name);

std::expected<void, std::string> change_airpods_mode_setting(const AudioContext& ctx, bool enabled);
std::expected<void, std::string> set_selected_channel(const AudioContext& ctx, std::optional<std::uint16_t> channel);
std::expected<void, std::string> set_selected_microphone(const AudioContext& ctx, const std::string& device_name);
std::expected<void, std::string> update_microphone_mode(const AudioContext& ctx, bool always_on);

// JSON texts with the keys in their documented order.
std::string to_json_text(const std::vector<AudioDevice>& devices);
std::string to_json_text(const WindowsMicrophonePermissionStatus& status);
std::string to_json_text(const CustomSounds& sounds);

void register_audio_commands(ipc::Registry& registry);

}  // namespace korva::audio
