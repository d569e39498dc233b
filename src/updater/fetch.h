// The updater's HTTPS downloads: GET one address, TLS peer and host name
// verified, https only (redirects included), the whole body kept in memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "updater/error.h"

namespace korva::updater {

struct FetchOptions {
  // Certificates to trust instead of the system's; only the IPC harness sets
  // it (for its test release server).
  std::optional<std::filesystem::path> ca_file;
  std::chrono::milliseconds connect_timeout{30'000};
  // A transfer that moves no byte for this long is abandoned.
  std::chrono::seconds stall_timeout{60};
  std::string user_agent = "korva";
};

struct FetchEvents {
  // Once the answer's head is in: its Content-Length, when it gave one.
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  // Each piece of the body as it arrives.
  std::function<void(std::size_t length)> chunk;
};

// Whether `url` is an https address (the scheme in any case).
bool is_https(std::string_view url);

std::expected<std::string, UpdateError> https_get(const std::string& url, const std::string& accept,
                                                  const FetchOptions& options, const FetchEvents& events = {});

}  // namespace korva::updater
