// The health of the hook-based shortcuts as the settings page shows it, and
// the keyboard diagnostic of the command set shared with another desktop
// platform. Neither has anything to report here: no application can hold the
// keyboard for itself the way that platform's secure input does, and the
// diagnostic exists only there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korva::shortcut {

struct SecureInputStatus {
  bool enabled = false;
  bool sustained = false;
  std::optional<std::int32_t> culprit_pid;
  std::optional<std::string> culprit_name;
  bool fallback_active = false;
  std::vector<std::string> covered_bindings;
  std::vector<std::string> degraded_bindings;
  std::vector<std::string> uncovered_bindings;
  bool recorder_blocked = false;
};

// What this platform reports: nothing enabled, nothing covered or blocked.
SecureInputStatus secure_input_status();
// The keys in the order above.
std::string to_json_text(const SecureInputStatus& status);

// The diagnostic's report, as the other platform fills it: counts only.
struct KeyboardDiagnosticReport {
  bool secure_input_enabled = false;
  std::optional<std::int32_t> culprit_pid;
  std::optional<std::string> culprit_name;
  std::uint32_t key_down = 0;
  std::uint32_t key_up = 0;
  std::uint32_t flags_changed = 0;
  std::uint32_t mouse = 0;
  std::uint32_t duration_ms = 0;
};
// The keys in the order above.
std::string to_json_text(const KeyboardDiagnosticReport& report);

inline constexpr std::string_view kDiagnosticUnsupported = "The keyboard diagnostic is only supported on macOS";

}  // namespace korva::shortcut
