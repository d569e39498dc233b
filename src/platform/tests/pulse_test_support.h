// Tests against a PulseAudio daemon: the one scripts/ci-services starts, whose
// null sink plays a 440 Hz sine at half scale, captured by its monitor source
// "korva_null.monitor" (48 kHz float mono). Without a daemon they skip, except in CI
// (CI=true), where a missing daemon is a failure.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/linux/pulse_audio_host.h"

namespace korva::platform::linux_host::testing {

inline constexpr const char* kSineSource = "korva_null.monitor";

// Why the daemon cannot be used, or nothing when it can.
inline std::optional<std::string> pulse_unavailable(PulseAudioHost& host) {
  auto sources = host.capture_endpoints();
  if (!sources) {
    return "no PulseAudio daemon answers (scripts/ci-services starts one): " + sources.error().text();
  }
  bool has_sine = std::any_of(sources->begin(), sources->end(),
                              [](const HostEndpoint& e) { return e.id == kSineSource; });
  if (!has_sine) return std::string("the PulseAudio daemon has no source named ") + kSineSource +
                        " (scripts/ci-services makes one)";
  return std::nullopt;
}

inline bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

}  // namespace korva::platform::linux_host::testing

#define KORVA_REQUIRE_PULSE(host)                                                      \
  do {                                                                                 \
    if (auto why_ = ::korva::platform::linux_host::testing::pulse_unavailable(host)) { \
      if (::korva::platform::linux_host::testing::in_ci()) FAIL() << *why_;            \
      GTEST_SKIP() << *why_;                                                           \
    }                                                                                  \
  } while (0)
