// Every failure of the capture engine is one RecorderError: a kind from a
// closed list, the device that was open, the time since the stream started and
// an optional detail. Its display reads as one sentence.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/log.h"
#include "capture/backend.h"

namespace korva::capture {

enum class RecorderErrorKind : std::uint8_t {
  DeviceUnavailable = 0,
  DeviceBusy = 1,
  PermissionDenied = 2,
  UnsupportedFormat = 3,
  InvalidChannel = 4,
  OpenTimedOut = 5,
  NoAudio = 6,
  DeviceLost = 7,
  StreamInvalidated = 8,
  Stalled = 9,
  SinkStalled = 10,
  Backend = 11,
  Processing = 12,
  AlreadyRecording = 13,
  NotRecording = 14,
  StopFromSink = 15,
  CloseTimedOut = 16,
};
inline constexpr int kRecorderErrorKindCount = 17;

std::string_view kind_name(RecorderErrorKind kind);  // "DeviceLost"
// The sentence used without a device prefix.
std::string_view long_text(RecorderErrorKind kind);
// The predicate used after a device prefix; none for kinds that never print one.
std::optional<std::string_view> short_text(RecorderErrorKind kind);
// Level of the engine's "recorder failed" log line for the kind.
log::Level failure_log_level(RecorderErrorKind kind);

class RecorderError {
 public:
  // A plain error: the kind only.
  explicit RecorderError(RecorderErrorKind kind);
  RecorderError(const RecorderError& other);  // deep copy
  RecorderError(RecorderError&& other) noexcept = default;
  RecorderError& operator=(const RecorderError& other);
  RecorderError& operator=(RecorderError&& other) noexcept = default;
  ~RecorderError();

  RecorderErrorKind kind() const { return inner_->kind; }
  const std::optional<InputDevice>& device() const { return inner_->device; }
  const std::optional<std::chrono::nanoseconds>& elapsed() const { return inner_->elapsed; }
  const std::optional<std::string>& detail() const { return inner_->detail; }

  void set_device(std::optional<InputDevice> device) { inner_->device = std::move(device); }
  void set_elapsed(std::optional<std::chrono::nanoseconds> e) { inner_->elapsed = e; }
  // Sets or replaces the detail.
  void set_detail(std::string detail) { inner_->detail = std::move(detail); }
  RecorderError&& with_detail(std::string detail) && {
    set_detail(std::move(detail));
    return std::move(*this);
  }

  std::string display() const;
  // "Error(Inner { kind: DeviceLost, device: Some(InputDevice { ... }), elapsed: ..., detail: ... })"
  std::string debug() const;

 private:
  struct Inner {
    RecorderErrorKind kind;
    std::optional<InputDevice> device;
    std::optional<std::chrono::nanoseconds> elapsed;
    std::optional<std::string> detail;
  };
  std::unique_ptr<Inner> inner_;
};

}  // namespace korva::capture

template <>
struct fmt::formatter<korva::capture::RecorderError> : fmt::formatter<std::string_view> {
  auto format(const korva::capture::RecorderError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
