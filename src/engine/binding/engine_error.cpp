#include "engine/binding/engine_error.h"

#include <fmt/format.h>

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

}  // namespace korva::engine
