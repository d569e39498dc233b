// Replies of the worker: exactly one per request, in request order, as the JSON
// section of a reply frame (whose audio section is always empty).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "engine/binding/engine_error.h"
#include "engine/protocol/records.h"

namespace korva::engine {

// The model the worker has just loaded. Every key is required when reading.
struct LoadedInfo {
  std::string arch;     // empty when the engine reports none
  std::string variant;  // empty when none
  std::string backend;  // empty when none
  std::string device;   // description, else name, else "unknown"
  bool on_gpu = false;
  Capabilities capabilities;
  bool supports_initial_prompt = false;
  bool supports_long_form = false;
  bool supports_vocabulary = false;
  friend bool operator==(const LoadedInfo&, const LoadedInfo&) = default;
};

// Fills `device` and `on_gpu` from the loaded model's device (absent when the
// engine names none or its information cannot be read) and, without one, from
// the backend name already in `info`.
void set_loaded_device(LoadedInfo& info, const std::optional<DeviceInfo>& device);

struct HelloReply {
  std::optional<std::vector<DeviceInfo>> devices;
};
struct LoadedReply {
  LoadedInfo info;
};
struct TranscriptReply {
  Transcript transcript;
};
struct FedReply {
  StreamUpdate update;
  std::optional<StreamText> text;  // only when the committed or tentative text changed
};
struct FinalizedReply {
  StreamUpdate update;
  StreamText text;
  std::optional<std::string> language;
};
struct OkReply {};
struct ErrorReply {
  std::string message;
};
struct BackendErrorReply {
  std::string message;
};

// Variants in wire order (index 0 to 7): Hello, Loaded, Transcript, Fed,
// Finalized, Ok, Error, BackendError.
using Response = std::variant<HelloReply, LoadedReply, TranscriptReply, FedReply, FinalizedReply,
                              OkReply, ErrorReply, BackendErrorReply>;

std::string_view response_name(const Response& response);

// The variant index of a wire name (exact, case-sensitive), or the
// "unknown variant `x`, expected one of `Hello`, …" text.
std::expected<std::size_t, std::string> variant_from_name(std::string_view name);

// Compact JSON, every key in field order, absent optionals as null. Cannot fail.
std::string encode_response(const Response& response);

// Reads one reply from a frame's JSON section. Every error's display() ends
// with " at line L column C".
json::Result<Response> decode_response(std::string_view json_text);

// An engine failure as a reply: the Backend kind becomes BackendError, every
// other kind Error, both with the error's display text.
Response engine_error_reply(EngineError error);

// One-line diagnostic text in the derived debug form, for log lines and error
// messages. Texts that carry what the user said show only their length.
std::string debug_text(const Response& response);
std::string debug_text(const LoadedInfo& info);

}  // namespace korva::engine
