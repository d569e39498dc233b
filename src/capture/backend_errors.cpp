/*
 * Turns a classified BackendFailure into a RecorderError in one of two settings. The first is a
 * failed listing, open or stream build, where the error is built directly and may carry a device.
 * The second is a failure from a running stream, where the engine's shared state makes the error.
 * Both copy the failure detail unchanged. Both return a permission denial through
 * with_privacy_hint, and every other kind is returned as built.
 */
#include "capture/backend_errors.h"

#include "capture/permission.h"

namespace korva::capture {

RecorderError recorder_error_from_backend(const BackendFailure& failure,
                                          std::optional<InputDevice> device) {
  // Any failure kind not named in this switch, such as Invalidated, Rerouted, UnsupportedFormat,
  // Xrun or Other, keeps the generic Backend kind.
  RecorderErrorKind kind = RecorderErrorKind::Backend;
  switch (failure.kind) {
    case BackendFailureKind::NotFound: kind = RecorderErrorKind::DeviceUnavailable; break;
    case BackendFailureKind::Busy: kind = RecorderErrorKind::DeviceBusy; break;
    case BackendFailureKind::Denied: kind = RecorderErrorKind::PermissionDenied; break;
    default: break;
  }
  RecorderError error(kind);
  error.set_device(std::move(device));
  error.set_detail(failure.detail);
  if (kind == RecorderErrorKind::PermissionDenied) return with_privacy_hint(std::move(error));
  return error;
}

RecorderError recorder_error_from_running_stream(const BackendFailure& failure,
                                                 const EngineShared& shared,
                                                 CaptureBackend& backend) {
  RecorderErrorKind kind = RecorderErrorKind::Backend;
  switch (failure.kind) {
    case BackendFailureKind::Invalidated:
    case BackendFailureKind::Rerouted: kind = RecorderErrorKind::StreamInvalidated; break;
    case BackendFailureKind::Denied: kind = RecorderErrorKind::PermissionDenied; break;
    case BackendFailureKind::NotFound:
      // When the backend already checked consent at open, a vanished device can only mean a lost
      // device. Otherwise the consent store decides: a NotFound with the microphone denied becomes
      // PermissionDenied.
      if (backend.consent_check_at_open()) {
        kind = RecorderErrorKind::DeviceLost;
      } else {
        kind = backend.microphone_consent() == ConsentState::Denied
                   ? RecorderErrorKind::PermissionDenied
                   : RecorderErrorKind::DeviceLost;
      }
      break;
    case BackendFailureKind::Busy:
    case BackendFailureKind::UnsupportedFormat:
    case BackendFailureKind::Xrun:
    case BackendFailureKind::RealtimeRefused:
    case BackendFailureKind::Other: kind = RecorderErrorKind::Backend; break;
  }
  // The error comes from the engine's shared error maker rather than the plain constructor used
  // above. No device is set here.
  RecorderError error = shared.error(kind);
  error.set_detail(failure.detail);
  if (kind == RecorderErrorKind::PermissionDenied) return with_privacy_hint(std::move(error));
  return error;
}

}  // namespace korva::capture
