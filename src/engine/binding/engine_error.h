// The one error type of the speech engine binding: a kind per engine status
// (or per failure the binding finds itself) with its fixed text form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/protocol/records.h"

namespace korva::engine {

enum class EngineErrorKind : std::uint8_t {
  InvalidArgument,
  NotImplemented,
  ModelFileNotFound,
  ModelLoad,
  OutOfMemory,
  Backend,
  Unsupported,
  BadStructSize,
  InputTooLong,
  Aborted,           // message + partial
  OutputTruncated,   // message + partial
  OutputRepetition,  // message + partial
  UnsupportedRole,
  InputTooShort,
  VersionMismatch,
  Nul,  // nul_position + nul_bytes
  Busy,
  Other,
};

struct EngineError {
  EngineErrorKind kind = EngineErrorKind::Other;
  std::string message;                // the payload text of every kind but Nul
  std::optional<Transcript> partial;  // Aborted, OutputTruncated, OutputRepetition
  std::size_t nul_position = 0;       // Nul: zero-based position of the first NUL byte
  std::string nul_bytes;              // Nul: the rejected bytes

  static EngineError make(EngineErrorKind kind, std::string message) {
    EngineError e;
    e.kind = kind;
    e.message = std::move(message);
    return e;
  }
  static EngineError nul(std::size_t position, std::string bytes) {
    EngineError e;
    e.kind = EngineErrorKind::Nul;
    e.nul_position = position;
    e.nul_bytes = std::move(bytes);
    return e;
  }

  // "backend error: …", "model load failed: …", …; Other is the text alone.
  std::string display() const;
  // Derived debug form: the kind name with its payload.
  std::string debug() const;
};

// The kind an engine status maps to (Other for every code without its own kind).
EngineErrorKind kind_for_status(std::int32_t status);

// The library's short text for a status, or "status {code}" when it has none.
std::string status_message(std::int32_t status);

// An engine status as an error: "{operation}: {status text} (status {code})".
EngineError status_to_error(std::int32_t status, std::string_view operation);

}  // namespace korva::engine
