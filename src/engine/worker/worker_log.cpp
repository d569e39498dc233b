/*
 * Routes the worker's log records to standard error as tagged lines. The level comes from an
 * environment value, and each message line gets its own prefix. A whole record is written under
 * the stream lock, and installing the sink replaces any other sinks.
 */
#include "engine/worker/worker_log.h"

#include <cstdio>
#include <memory>

namespace korva::engine {

// Only ASCII letters are upper-cased and the match is exact. "debug" gives 4, while "debug " with
// a trailing space gives 3.
int worker_log_level(const char* value) {
  if (value == nullptr) return 3;
  std::string upper;
  for (const char* p = value; *p != '\0'; ++p) {
    char c = *p;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    upper += c;
  }
  static constexpr std::string_view kNames[] = {"OFF", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
  for (int k = 0; k < 6; ++k)
    if (upper == kNames[k]) return k;
  return 3;
}

// Splits on '\n' and drops a '\r' before each newline. "a\r\nb" gives lines "a" and "b". A final
// "\r" with no newline after it is kept, and "x\n" gives only one line because the loop stops at
// the end.
std::string worker_log_lines(log::Level level, std::string_view target, std::string_view message) {
  std::string out;
  std::size_t start = 0;
  while (start < message.size()) {
    std::size_t end = message.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = message.size();
    std::string_view line = message.substr(start, end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += '\x01';
    out += log::level_name(level);
    out += '\t';
    out += target;
    out += '\t';
    out += line;
    out += '\n';
    start = end + 1;
  }
  return out;
}

void WorkerLogger::write(const log::Record& record) {
  if (!enabled(record.level)) return;
  const std::string bytes = worker_log_lines(record.level, record.target, record.message);
  // An empty message yields no bytes, so nothing is written.
  if (bytes.empty()) return;
  // One record's lines stay together: standard error is held for the whole record.
  flockfile(stderr);
  (void)std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  (void)std::fflush(stderr);
  funlockfile(stderr);
}

void WorkerLogger::flush() { (void)std::fflush(stderr); }

// The global maximum filters records before formatting; the sink's own check repeats the same
// limit.
void install_worker_logger(int max_level) {
  log::remove_all_sinks();
  log::add_sink(std::make_shared<WorkerLogger>(max_level));
  // Off is below every level, so nothing is even formatted.
  log::set_max_level(static_cast<log::Level>(max_level));
}

}  // namespace korva::engine
