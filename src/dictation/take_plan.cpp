#include "dictation/take_plan.h"

#include <string>

#include "audio/audio_commands.h"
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

feedback::Notice recording_failure_notice(const audio::MicrophoneError& error, bool no_sound_server) {
  if (no_sound_server)
    return feedback::make_notice(feedback::NoticeCode::NoMicrophone, feedback::NoticeSource::Dictation,
                                 std::string(audio::kNoSoundServerDetail));
  return feedback::make_notice(recording_failure_code(error), feedback::NoticeSource::Dictation, error.display());
}

}  // namespace korva::dictation
