// The funnel every audio host failure passes before the engine sees it: a
// coarse kind from the host's kind, refined by the text and the Windows-style
// status code carried in it, with well-known audio codes explained in words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture/backend.h"
#include "platform/audio_host.h"

namespace korva::capture {

// Context phrases of the host backend.
inline constexpr std::string_view kFetchConfigContext = "Failed to fetch preferred config";
inline constexpr std::string_view kBuildStreamContext = "Failed to build input stream";
inline constexpr std::string_view kStartStreamContext = "Failed to start microphone stream";

// The kind a host error starts with, before the text rules.
BackendFailureKind initial_failure_kind(platform::HostErrorKind kind);

// "{context}: {host error text}", classified.
BackendFailure backend_failure_with_context(std::string_view context, platform::HostError error);
// A failure without a context phrase (listing, running-stream errors).
BackendFailure backend_failure_from_host(platform::HostError error);

// Refines the kind from the detail and explains known status codes in it.
BackendFailure classify_backend_failure(BackendFailureKind kind, std::string detail);

// The status code of a trailing " (os error N)", when N is a negative 32-bit value.
std::optional<std::int32_t> os_error_code(std::string_view text);

}  // namespace korva::capture
