/*
 * Turns capture records and enum values into text: a debug form of an input device with quoted,
 * escaped strings, and the names of sample kinds and failure kinds. It also gives the byte width
 * each sample kind takes in a buffer.
 */
#include "capture/backend.h"

#include <fmt/format.h>

namespace korva::capture {

namespace {
// A quoted text with the usual escapes; enough for device names and ids in
// debug output.
std::string quoted_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}
}  // namespace

std::string debug_form(const InputDevice& d) {
  // An absent channel count prints as None and a present one as Some(2); fmt prints the booleans
  // as true or false.
  return fmt::format(
      "InputDevice {{ id: {}, name: {}, occurrence: {}, backend: {}, is_default: {}, "
      "id_is_stable: {}, channels: {}, is_monitor: {} }}",
      quoted_text(d.id), quoted_text(d.name), d.occurrence, quoted_text(d.backend), d.is_default,
      d.id_is_stable,
      d.channels ? fmt::format("Some({})", *d.channels) : std::string("None"), d.is_monitor);
}

std::string_view sample_kind_name(SampleKind kind) {
  switch (kind) {
    case SampleKind::U8: return "U8";
    case SampleKind::I8: return "I8";
    case SampleKind::U16: return "U16";
    case SampleKind::I16: return "I16";
    case SampleKind::U24: return "U24";
    case SampleKind::I24: return "I24";
    case SampleKind::U32: return "U32";
    case SampleKind::I32: return "I32";
    case SampleKind::U64: return "U64";
    case SampleKind::I64: return "I64";
    case SampleKind::F32: return "F32";
    case SampleKind::F64: return "F64";
  }
  // Reached only for a value outside the enumerators, such as a cast from a bad tag, since the
  // switch returns for all twelve.
  return "?";
}

std::size_t sample_kind_bytes(SampleKind kind) {
  switch (kind) {
    case SampleKind::U8:
    case SampleKind::I8: return 1;
    case SampleKind::U16:
    case SampleKind::I16: return 2;
    case SampleKind::U24:
    case SampleKind::I24:
    case SampleKind::U32:
    case SampleKind::I32:
    case SampleKind::F32: return 4;
    case SampleKind::U64:
    case SampleKind::I64:
    case SampleKind::F64: return 8;
  }
  // An unknown tag falls back to 4 bytes, the width of F32, which is the default kind of
  // CaptureFormat and SampleSlice.
  return 4;
}

std::string_view backend_failure_kind_name(BackendFailureKind kind) {
  switch (kind) {
    case BackendFailureKind::NotFound: return "NotFound";
    case BackendFailureKind::Busy: return "Busy";
    case BackendFailureKind::Denied: return "Denied";
    case BackendFailureKind::UnsupportedFormat: return "UnsupportedFormat";
    case BackendFailureKind::Invalidated: return "Invalidated";
    case BackendFailureKind::Rerouted: return "Rerouted";
    case BackendFailureKind::Xrun: return "Xrun";
    case BackendFailureKind::RealtimeRefused: return "RealtimeRefused";
    case BackendFailureKind::Other: return "Other";
  }
  // An out-of-range value reads as Other, the same kind BackendFailure defaults to.
  return "Other";
}

}  // namespace korva::capture
