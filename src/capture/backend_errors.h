// Backend failures become recorder errors where they surface: a listing, a
// stream set-up, or a stream that is already running.
#pragma once

#include <optional>

#include "capture/backend.h"
#include "capture/engine_shared.h"
#include "capture/recorder_error.h"

namespace korva::capture {

// For a failed listing or open (no device) and a failed stream build (with
// the opened device). No elapsed time; a denial carries the privacy hint.
RecorderError recorder_error_from_backend(const BackendFailure& failure,
                                          std::optional<InputDevice> device);

// For a failure reported by a running stream, made by the engine's error
// maker. A lost device counts as a denial when the consent store denies the
// microphone (only asked when the backend does not check consent at open).
RecorderError recorder_error_from_running_stream(const BackendFailure& failure,
                                                 const EngineShared& shared,
                                                 CaptureBackend& backend);

}  // namespace korva::capture
