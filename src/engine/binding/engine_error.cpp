#include "engine/binding/engine_error.h"

#include <fmt/format.h>

#include <transcribe.h>

namespace korva::engine {

std::string EngineError::display() const {
  switch (kind) {
    case EngineErrorKind::InvalidArgument: return "invalid argument: " + message;
    case EngineErrorKind::NotImplemented: return "not implemented by this model: " + message;
    case EngineErrorKind::ModelFileNotFound: return "model file not found: " + message;
    case EngineErrorKind::ModelLoad: return "model load failed: " + message;
    case EngineErrorKind::OutOfMemory: return "out of memory: " + message;
    case EngineErrorKind::Backend: return "backend error: " + message;
    case EngineErrorKind::Unsupported: return "unsupported request: " + message;
    case EngineErrorKind::BadStructSize: return "ABI struct-size mismatch: " + message;
    case EngineErrorKind::InputTooLong: return "input too long: " + message;
    case EngineErrorKind::Aborted: return "operation aborted: " + message;
    case EngineErrorKind::OutputTruncated:
      return "output truncated before end-of-stream: " + message;
    case EngineErrorKind::OutputRepetition:
      return "output began repeating before end-of-stream: " + message;
    case EngineErrorKind::UnsupportedRole: return "unsupported role: " + message;
    case EngineErrorKind::InputTooShort: return "input too short: " + message;
    case EngineErrorKind::VersionMismatch: return "native library version mismatch: " + message;
    case EngineErrorKind::Nul:
      return fmt::format(
          "string contains an interior NUL byte: nul byte found in provided data at position: {}",
          nul_position);
    case EngineErrorKind::Busy: return "model busy: " + message;
    case EngineErrorKind::Other: break;
  }
  return message;
}

namespace {
std::string_view kind_name(EngineErrorKind kind) {
  switch (kind) {
    case EngineErrorKind::InvalidArgument: return "InvalidArgument";
    case EngineErrorKind::NotImplemented: return "NotImplemented";
    case EngineErrorKind::ModelFileNotFound: return "ModelFileNotFound";
    case EngineErrorKind::ModelLoad: return "ModelLoad";
    case EngineErrorKind::OutOfMemory: return "OutOfMemory";
    case EngineErrorKind::Backend: return "Backend";
    case EngineErrorKind::Unsupported: return "Unsupported";
    case EngineErrorKind::BadStructSize: return "BadStructSize";
    case EngineErrorKind::InputTooLong: return "InputTooLong";
    case EngineErrorKind::Aborted: return "Aborted";
    case EngineErrorKind::OutputTruncated: return "OutputTruncated";
    case EngineErrorKind::OutputRepetition: return "OutputRepetition";
    case EngineErrorKind::UnsupportedRole: return "UnsupportedRole";
    case EngineErrorKind::InputTooShort: return "InputTooShort";
    case EngineErrorKind::VersionMismatch: return "VersionMismatch";
    case EngineErrorKind::Nul: return "Nul";
    case EngineErrorKind::Busy: return "Busy";
    case EngineErrorKind::Other: return "Other";
  }
  return "Other";
}

std::string display_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}
}  // namespace

std::string EngineError::debug() const {
  switch (kind) {
    case EngineErrorKind::Aborted:
    case EngineErrorKind::OutputTruncated:
    case EngineErrorKind::OutputRepetition:
      return fmt::format("{} {{ message: {}, partial: {} }}", kind_name(kind), display_quoted(message),
                         partial ? "Some(" + debug_text(*partial) + ")" : std::string("None"));
    case EngineErrorKind::Nul:
      return fmt::format("Nul(NulError({}, {} bytes))", nul_position, nul_bytes.size());
    default: return fmt::format("{}({})", kind_name(kind), display_quoted(message));
  }
}

EngineErrorKind kind_for_status(std::int32_t status) {
  switch (status) {
    case 1:
    case 9: return EngineErrorKind::InvalidArgument;
    case 2: return EngineErrorKind::NotImplemented;
    case 3: return EngineErrorKind::ModelFileNotFound;
    case 4:
    case 5:
    case 6: return EngineErrorKind::ModelLoad;
    case 7: return EngineErrorKind::OutOfMemory;
    case 8: return EngineErrorKind::Backend;
    case 10:
    case 11:
    case 12:
    case 15:
    case 16: return EngineErrorKind::Unsupported;
    case 13: return EngineErrorKind::Aborted;
    case 14: return EngineErrorKind::BadStructSize;
    case 17: return EngineErrorKind::InputTooLong;
    case 18: return EngineErrorKind::OutputTruncated;
    case 19: return EngineErrorKind::OutputRepetition;
    case 20: return EngineErrorKind::UnsupportedRole;
    case 21: return EngineErrorKind::InputTooShort;
    default: return EngineErrorKind::Other;
  }
}

std::string status_message(std::int32_t status) {
  if (const char* text = transcribe_status_string(status)) return text;
  return fmt::format("status {}", status);
}

EngineError status_to_error(std::int32_t status, std::string_view operation) {
  return EngineError::make(kind_for_status(status),
                           fmt::format("{}: {} (status {})", operation, status_message(status), status));
}

}  // namespace korva::engine
