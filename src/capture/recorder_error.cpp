/*
 * Maps each RecorderErrorKind to its text and log level through one table indexed by the enum's
 * numeric value, and gives RecorderError its deep copy and its two renderings. display builds one
 * sentence: the device and the kind's short predicate when both exist, otherwise the kind's long
 * text, then the elapsed time and the detail. debug prints every field in a structured form,
 * quoting the detail.
 */
#include "capture/recorder_error.h"

#include <fmt/format.h>

#include "capture/duration_text.h"

namespace korva::capture {

namespace {
// One row per kind: its name, the sentence used alone, the predicate used after a device prefix,
// and the level of its failure log line.
struct KindText {
  std::string_view name;
  std::string_view long_text;
  std::string_view short_text;  // empty: none
  log::Level level;
};

// Rows must follow the enum's order, since text_of indexes by the kind's numeric value. The array
// bound rejects an extra row, while a missing row would be zero-filled. An empty short text marks
// kinds that never name the device.
constexpr KindText kKinds[kRecorderErrorKindCount] = {
    {"DeviceUnavailable", "no input device is available", "is not available", log::Level::Error},
    {"DeviceBusy", "the input device is in use by another application",
     "is in use by another application", log::Level::Error},
    {"PermissionDenied", "microphone access was denied", "access was denied", log::Level::Warn},
    {"UnsupportedFormat", "the requested format is not supported",
     "cannot deliver the requested format", log::Level::Error},
    {"InvalidChannel", "the requested channel does not exist", "has no such channel",
     log::Level::Error},
    {"OpenTimedOut", "the input device did not finish opening in time",
     "did not finish opening in time", log::Level::Error},
    {"NoAudio", "the input device never delivered audio", "never delivered audio",
     log::Level::Warn},
    {"DeviceLost", "the input device disconnected", "disconnected", log::Level::Warn},
    {"StreamInvalidated", "the input stream was invalidated", "stream was invalidated",
     log::Level::Warn},
    {"Stalled", "the input device stopped delivering audio", "stopped delivering audio",
     log::Level::Warn},
    {"SinkStalled", "the sink stopped returning", "", log::Level::Error},
    {"Backend", "the audio backend reported an error", "reported an error", log::Level::Warn},
    {"Processing", "audio processing failed (a bug in pelto-recorder)", "", log::Level::Error},
    {"AlreadyRecording", "a recording is already active", "", log::Level::Error},
    {"NotRecording", "there is no recording to stop", "", log::Level::Error},
    {"StopFromSink", "stop cannot be called from inside the sink", "", log::Level::Error},
    {"CloseTimedOut", "the input device did not finish closing in time",
     "did not finish closing in time", log::Level::Error},
};

const KindText& text_of(RecorderErrorKind kind) { return kKinds[static_cast<int>(kind)]; }

// Only quotes and backslashes get a backslash in front: a"b becomes "a\"b"; every other character,
// newlines included, passes unchanged.
std::string quoted_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}
}  // namespace

std::string_view kind_name(RecorderErrorKind kind) { return text_of(kind).name; }
std::string_view long_text(RecorderErrorKind kind) { return text_of(kind).long_text; }
std::optional<std::string_view> short_text(RecorderErrorKind kind) {
  auto s = text_of(kind).short_text;
  // An empty predicate becomes nullopt, which makes display fall back to the long text.
  if (s.empty()) return std::nullopt;
  return s;
}
log::Level failure_log_level(RecorderErrorKind kind) { return text_of(kind).level; }

RecorderError::RecorderError(RecorderErrorKind kind)
    : inner_(std::make_unique<Inner>(Inner{kind, std::nullopt, std::nullopt, std::nullopt})) {}

// Allocates a fresh Inner, so a copy never shares its detail or device with the original; moves
// just transfer the pointer.
RecorderError::RecorderError(const RecorderError& other)
    : inner_(std::make_unique<Inner>(*other.inner_)) {}

RecorderError& RecorderError::operator=(const RecorderError& other) {
  if (this != &other) inner_ = std::make_unique<Inner>(*other.inner_);
  return *this;
}

RecorderError::~RecorderError() = default;

std::string RecorderError::display() const {
  const Inner& in = *inner_;
  std::string out;
  auto predicate = short_text(in.kind);
  // Kinds without a short text are not about the device and never name it.
  if (in.device && predicate) {
    out = fmt::format("{} ({}) {}", in.device->name, in.device->backend, *predicate);
  } else {
    out = std::string(long_text(in.kind));
  }
  if (in.elapsed) out += fmt::format(" {} s into the stream", seconds_1dp(*in.elapsed));
  if (in.detail) out += fmt::format(": {}", *in.detail);
  return out;
}

std::string RecorderError::debug() const {
  const Inner& in = *inner_;
  // Doubled braces print literal braces in fmt; each absent optional prints as None.
  return fmt::format("Error(Inner {{ kind: {}, device: {}, elapsed: {}, detail: {} }})",
                     kind_name(in.kind),
                     in.device ? fmt::format("Some({})", debug_form(*in.device)) : "None",
                     in.elapsed ? fmt::format("Some({})", compact_duration(*in.elapsed)) : "None",
                     in.detail ? fmt::format("Some({})", quoted_text(*in.detail)) : "None");
}

}  // namespace korva::capture
