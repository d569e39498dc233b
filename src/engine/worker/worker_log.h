// Log records of the worker process: one line per message line on standard
// error, "\x01LEVEL\ttarget\tline\n", so the parent can tell them from the
// engine's own printing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/log.h"

namespace korva::engine {

inline constexpr std::string_view kWorkerLogTarget = "korva_app_lib::engine_supervisor::worker";

// Maximum log level 0 (Off) to 5 (Trace) from KORVA_TRANSCRIBE_WORKER_LOG's value:
// "OFF", "ERROR", "WARN", "INFO", "DEBUG" or "TRACE" in any letter case, nothing
// around it; anything else (or unset) is Info (3).
int worker_log_level(const char* value);

// The bytes of one record; empty for an empty message.
std::string worker_log_lines(log::Level level, std::string_view target, std::string_view message);

class WorkerLogger : public log::Sink {
 public:
  explicit WorkerLogger(int max_level) : max_level_(max_level) {}
  bool enabled(log::Level level) const { return static_cast<int>(level) <= max_level_; }
  void write(const log::Record& record) override;
  void flush() override;
  int max_level() const { return max_level_; }

 private:
  int max_level_;
};

// Installs a WorkerLogger as the process's only log sink, with the global
// maximum set to its level.
void install_worker_logger(int max_level);

}  // namespace korva::engine
