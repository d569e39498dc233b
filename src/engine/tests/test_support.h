// Small helpers shared by the protocol tests.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace korva::engine::testing {

// " at line 1 column N", N being the byte count up to the end of the first
// occurrence of `marker` in a one-line `text`.
inline std::string at_end_of(std::string_view text, std::string_view marker) {
  auto k = text.find(marker);
  if (k == std::string_view::npos) return " <marker not found: " + std::string(marker) + ">";
  return fmt::format(" at line 1 column {}", k + marker.size());
}

// The same, at the start of the first occurrence of `marker`.
inline std::string at_start_of(std::string_view text, std::string_view marker) {
  auto k = text.find(marker);
  if (k == std::string_view::npos) return " <marker not found: " + std::string(marker) + ">";
  return fmt::format(" at line 1 column {}", k);
}

inline std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

}  // namespace korva::engine::testing
