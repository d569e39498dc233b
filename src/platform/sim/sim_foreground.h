// A scriptable foreground: a test says which window is in front, what each
// process is (or why it cannot be looked at), and this process's own level.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>

#include "platform/foreground.h"

namespace korva::platform::sim {

class SimForeground final : public Foreground {
 public:
  // No foreground window, no known process, this process at kUserLevel.
  SimForeground() = default;

  std::optional<ForegroundWindow> foreground_window() override;
  std::expected<ProcessIdentity, ProcessQueryError> process_identity(std::int64_t pid) override;
  std::expected<std::uint32_t, ProcessQueryError> own_privilege_level() override;

  void set_window(std::optional<ForegroundWindow> window);
  // What a query of `pid` answers; a pid never set answers NoSuchProcess.
  void set_process(std::int64_t pid, std::expected<ProcessIdentity, ProcessQueryError> identity);
  void set_own_level(std::expected<std::uint32_t, ProcessQueryError> level);

 private:
  mutable std::mutex mu_;
  std::optional<ForegroundWindow> window_;
  std::map<std::int64_t, std::expected<ProcessIdentity, ProcessQueryError>> processes_;
  std::expected<std::uint32_t, ProcessQueryError> own_ = kUserLevel;
};

}  // namespace korva::platform::sim
