/*
 * Provides display strings for read methods and context errors, wires the reader's seams from the
 * platform, and gives the millisecond helper used in the context log lines.
 */
#include "crosslang/screen_reading.h"

#include <fmt/format.h>

#include "platform/platform.h"

namespace korva::crosslang {

std::string_view display(ReadMethod method) {
  switch (method) {
    case ReadMethod::Uia: return "Uia";
    case ReadMethod::Ax: return "Ax";
    case ReadMethod::Ocr: return "Ocr";
  }
  // Reached only by a value outside the enumerators, which a uint8_t-based enum class can hold.
  return "";
}

std::string ContextError::display() const {
  switch (kind) {
    case Kind::Unsupported: return "context reading is not supported here";
    case Kind::TargetNotFound: return "target window not found";
    case Kind::NoMessages: return "no messages found in the window";
    case Kind::Timeout: return "the app did not answer in time";
    case Kind::MissingPermission: return fmt::format("missing permission: {}", text);
    case Kind::Other: return text;
  }
  return text;
}

ScreenReaderDeps ScreenReaderDeps::from_platform(const platform::Platform& platform, std::shared_ptr<Clock> clock) {
  return {platform.foreground, platform.accessibility, platform.capture, platform.ocr, std::move(clock)};
}

std::uint64_t whole_ms_between(SteadyTime from, SteadyTime to) {
  // Guards the unsigned cast, since a negative duration would wrap to a huge count.
  if (to <= from) return 0;
  // duration_cast truncates toward zero, so 1.9 ms gives 1.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

}  // namespace korva::crosslang
