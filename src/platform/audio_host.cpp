/*
 * Gives each host error kind its fixed sentence and each sample format its name and buffer width,
 * and decides what a stream that follows the default is told about endpoint changes.
 * DefaultFollower is fed the current default and listing after every change. It remembers the
 * default from the previous call and a flag set once its endpoint has vanished, so each report
 * depends on the order of the calls as well as on the current state.
 */
#include "platform/audio_host.h"

#include <algorithm>

namespace korva::platform {

std::string_view host_error_sentence(HostErrorKind kind) {
  switch (kind) {
    case HostErrorKind::DeviceBusy:
      return "The requested device is temporarily busy. Another application or stream may be "
             "using it.";
    case HostErrorKind::DeviceChanged:
      return "The audio route changed. The stream was automatically rerouted to a different "
             "device.";
    case HostErrorKind::DeviceNotAvailable:
      return "The requested audio device is not available. It may have been disconnected.";
    case HostErrorKind::HostUnavailable:
      return "The requested audio host is not available. The subsystem or daemon may not be "
             "installed or running.";
    case HostErrorKind::InvalidInput: return "Invalid input or argument.";
    case HostErrorKind::PermissionDenied:
      return "Permission denied. Grant the required access and retry.";
    case HostErrorKind::RealtimeDenied:
      return "Real-time scheduling was refused for the audio thread. Audio may be subject to "
             "increased latency or glitches under load.";
    case HostErrorKind::ResourceExhausted:
      return "An OS resource limit was reached. Freeing resources and retrying may succeed.";
    case HostErrorKind::StreamInvalidated:
      return "The stream configuration is no longer valid and must be rebuilt.";
    case HostErrorKind::UnsupportedConfig:
      return "The requested stream configuration is not supported by the device.";
    case HostErrorKind::UnsupportedOperation: return "The requested operation is not supported.";
    case HostErrorKind::Xrun: return "A buffer underrun or overrun occurred.";
    case HostErrorKind::BackendError: return "The audio backend returned an unclassified error.";
    case HostErrorKind::Other: return "An error occurred.";
  }
  // Reached only by a value outside the enumerators, such as an integer cast to the enum; it falls
  // back to the sentence of Other.
  return "An error occurred.";
}

std::string HostError::text() const {
  // A present message wins even when it is empty, so the kind's sentence shows only when no
  // message was given.
  if (message) return *message;
  return std::string(host_error_sentence(kind));
}

// Starting the remembered default at the recorded endpoint means that a first call whose default
// is still that endpoint counts as no move.
DefaultFollower::DefaultFollower(std::string recorded)
    : recorded_(std::move(recorded)), last_default_(recorded_) {}

std::optional<HostErrorKind> DefaultFollower::on_change(const std::optional<std::string>& default_id,
                                                        const std::vector<HostEndpoint>& endpoints) {
  auto find = [&](const std::string& id) -> const HostEndpoint* {
    auto it = std::find_if(endpoints.begin(), endpoints.end(), [&](const HostEndpoint& e) { return e.id == id; });
    return it == endpoints.end() ? nullptr : &*it;
  };
  // The move is measured against the previous call's default, which is updated before any early
  // return, so a default that stays the same is reported at most once.
  const bool default_moved = default_id != last_default_;
  last_default_ = default_id;
  if (gone_) return std::nullopt;  // told once; the stream has nothing left to follow
  // A vanished endpoint is reported once. With no default the report is DeviceNotAvailable. With a
  // default that is a monitor and only monitors listed, say {M} with default M, it is also
  // DeviceNotAvailable. Otherwise it is StreamInvalidated.
  if (!find(recorded_)) {
    gone_ = true;
    // Whether a new stream on the default would find a microphone: the
    // default itself, or the first microphone in place of a monitor (a default
    // the listing does not show yet counts as one).
    bool microphone_left = false;
    if (default_id) {
      const HostEndpoint* d = find(*default_id);
      microphone_left = !d || !d->is_monitor ||
                        std::any_of(endpoints.begin(), endpoints.end(), [](const HostEndpoint& e) { return !e.is_monitor; });
    }
    return microphone_left ? HostErrorKind::StreamInvalidated : HostErrorKind::DeviceNotAvailable;
  }
  // Nothing is reported when the default has not moved, when there is none, or when it moved back
  // to the recorded endpoint.
  if (!default_moved || !default_id || *default_id == recorded_) return std::nullopt;
  // A default moving to a monitor is ignored, but it is still remembered. A later move to a
  // microphone, for example from M to B, then counts as a move and is reported.
  if (const HostEndpoint* d = find(*default_id); d && d->is_monitor) return std::nullopt;
  return HostErrorKind::StreamInvalidated;
}

std::string_view host_sample_format_name(HostSampleFormat format) {
  switch (format) {
    case HostSampleFormat::I8: return "I8";
    case HostSampleFormat::I16: return "I16";
    case HostSampleFormat::I24: return "I24";
    case HostSampleFormat::I32: return "I32";
    case HostSampleFormat::I64: return "I64";
    case HostSampleFormat::U8: return "U8";
    case HostSampleFormat::U16: return "U16";
    case HostSampleFormat::U24: return "U24";
    case HostSampleFormat::U32: return "U32";
    case HostSampleFormat::U64: return "U64";
    case HostSampleFormat::F32: return "F32";
    case HostSampleFormat::F64: return "F64";
    case HostSampleFormat::DsdU8: return "DsdU8";
    case HostSampleFormat::DsdU16: return "DsdU16";
    case HostSampleFormat::DsdU32: return "DsdU32";
  }
  // As above, only an out-of-range value reaches this point.
  return "?";
}

std::size_t host_sample_bytes(HostSampleFormat format) {
  switch (format) {
    case HostSampleFormat::I8:
    case HostSampleFormat::U8:
    case HostSampleFormat::DsdU8: return 1;
    case HostSampleFormat::I16:
    case HostSampleFormat::U16:
    case HostSampleFormat::DsdU16: return 2;
    case HostSampleFormat::I24:
    case HostSampleFormat::U24:
    case HostSampleFormat::I32:
    case HostSampleFormat::U32:
    case HostSampleFormat::F32:
    case HostSampleFormat::DsdU32: return 4;
    case HostSampleFormat::I64:
    case HostSampleFormat::U64:
    case HostSampleFormat::F64: return 8;
  }
  // Only an out-of-range value lands here; it gets the 4-byte width shared by F32.
  return 4;
}

}  // namespace korva::platform
