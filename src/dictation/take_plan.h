// The decisions of a dictation start that depend only on the settings and the
// model: how the take is filtered for voice activity, whether a live worker
// transcribes it while it records, what the overlay shows, and which notice a
// recording that did not start raises.
#pragma once

#include <optional>
#include <string_view>

#include "audio/recording_manager.h"
#include "feedback/notice.h"
#include "settings/enums.h"

namespace korva::dictation {

// 0 when `vad_enabled` is off; otherwise 1, or 2 (the long hangover) for a
// local take on a streaming model.
audio::VadMode take_vad_mode(bool vad_enabled, bool online, bool supports_streaming);

// A local take is transcribed live while it records when the model streams or
// long audio is chunked as it comes; an online take never is.
bool take_streams_live(bool online, bool long_form_chunking, bool supports_streaming);

// What the overlay shows when a take starts: "streaming" under the live style
// for a local take on a streaming model, "recording" otherwise; nothing under
// the style none.
std::optional<std::string_view> start_overlay_state(settings::OverlayStyle style, bool online,
                                                    bool supports_streaming);

// NoMicrophone for a missing microphone, MicPermissionDenied for a refused one
// (whether the recorder error is the failure or its cause), RecordingFailed
// for everything else.
feedback::NoticeCode recording_failure_code(const audio::MicrophoneError& error);

// The dictation notice of a recording that did not start, the error's text as
// its detail. While no sound server has answered (`no_sound_server`), that is
// the reason, however the recorder failed without it: advice to connect a
// microphone could not help. A missing microphone's detail keeps only what
// the recorder says beyond "no input device is available", and is
// "no_input_device" when that is all it says.
feedback::Notice recording_failure_notice(const audio::MicrophoneError& error, bool no_sound_server);

}  // namespace korva::dictation
