#include "dictation/take_plan.h"

#include <string>

#include "audio/audio_commands.h"
#include "capture/backend.h"
#include "capture/recorder_error.h"
#include "feedback/texts.h"

namespace korva::dictation {

audio::VadMode take_vad_mode(bool vad_enabled, bool online, bool supports_streaming) {
  if (!vad_enabled) return 0;
  return online || !supports_streaming ? 1 : 2;
}

bool take_streams_live(bool online, bool long_form_chunking, bool supports_streaming) {
  return !online && (long_form_chunking || supports_streaming);
}

std::optional<std::string_view> start_overlay_state(settings::OverlayStyle style, bool online,
                                                    bool supports_streaming) {
  if (style == settings::OverlayStyle::None) return std::nullopt;
  if (style == settings::OverlayStyle::Live && !online && supports_streaming) return feedback::texts::kStreaming;
  return feedback::texts::kRecording;
}

feedback::NoticeCode recording_failure_code(const audio::MicrophoneError& error) {
  using capture::RecorderErrorKind;
  if (error.recorder_kind == RecorderErrorKind::DeviceUnavailable) return feedback::NoticeCode::NoMicrophone;
  if (error.recorder_kind == RecorderErrorKind::PermissionDenied) return feedback::NoticeCode::MicPermissionDenied;
  return feedback::NoticeCode::RecordingFailed;
}

namespace {

// What the recorder's text of a missing microphone says beyond its kind's own
// sentence ("no input device is available"), which the pages word in their
// explanation: the device it asked for, or the system's reason. Nothing is
// left when the system merely has no input device, and then the detail is
// that reason's name, so that the notice does not say it twice.
std::string no_microphone_detail(const audio::MicrophoneError& error) {
  // A failure of our own caused by the recorder's: its text is ours.
  if (!error.cause.empty()) return error.display();
  std::string_view text = error.display();
  const std::string_view lead = capture::long_text(capture::RecorderErrorKind::DeviceUnavailable);
  if (!text.starts_with(lead)) return error.display();  // it names the device
  std::string_view rest = text.substr(lead.size());
  if (rest.starts_with(": ")) rest.remove_prefix(2);
  else if (!rest.empty()) return error.display();
  if (rest.empty() || rest == capture::kNoInputDeviceFound) return std::string(audio::kNoInputDeviceDetail);
  return std::string(rest);
}

}  // namespace

feedback::Notice recording_failure_notice(const audio::MicrophoneError& error, bool no_sound_server) {
  if (no_sound_server)
    return feedback::make_notice(feedback::NoticeCode::NoMicrophone, feedback::NoticeSource::Dictation,
                                 std::string(audio::kNoSoundServerDetail));
  const feedback::NoticeCode code = recording_failure_code(error);
  if (code == feedback::NoticeCode::NoMicrophone)
    return feedback::make_notice(code, feedback::NoticeSource::Dictation, no_microphone_detail(error));
  return feedback::make_notice(code, feedback::NoticeSource::Dictation, error.display());
}

}  // namespace korva::dictation
