/*
 * Checks a RecorderConfig before any engine thread starts. It returns the first problem found as
 * an UnsupportedFormat error with a detail, or nullopt. Absent values always pass.
 */
#include "capture/config.h"

#include <fmt/format.h>

namespace korva::capture {

std::optional<RecorderError> check_recorder_config(const RecorderConfig& config) {
  // Both bounds are inclusive. 1000 and 768000 pass, while 999 fails with "sample_rate 999 Hz is
  // outside 1000..=768000 Hz".
  if (config.sample_rate && (*config.sample_rate < kMinSampleRate || *config.sample_rate > kMaxSampleRate)) {
    RecorderError e(RecorderErrorKind::UnsupportedFormat);
    e.set_detail(fmt::format("sample_rate {} Hz is outside {}..={} Hz", *config.sample_rate,
                             kMinSampleRate, kMaxSampleRate));
    return e;
  }
  if (config.frames_per_chunk && *config.frames_per_chunk == 0) {
    RecorderError e(RecorderErrorKind::UnsupportedFormat);
    e.set_detail("frames_per_chunk must be at least 1");
    return e;
  }
  return std::nullopt;
}

}  // namespace korva::capture
