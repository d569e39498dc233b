// The logging facade. Every module logs under its own target, the module path
// under "korva_app_lib" ("korva_app_lib::settings", ...). Sinks receive every
// record that passes the global maximum level; each sink filters further.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace korva::log {

// Ordered from most to least severe, as the filters compare them.
enum class Level : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);   // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
  std::chrono::system_clock::time_point time;
  std::string_view thread;  // logical thread name, may be empty
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Record& record) = 0;
  virtual void flush() {}
};

// Adds a sink; returns an id for remove_sink. Sinks are called under the
// facade's lock, one record at a time.
int add_sink(std::shared_ptr<Sink> sink);
void remove_sink(int id);
void remove_all_sinks();

// Records above this level are dropped before any sink sees them (default Trace).
void set_max_level(Level level);
Level max_level();
bool enabled(Level level);

// ---- process-wide levels of the file and the pages ----------------------------
// Read by the file and web-page sinks for every record, written by the start-up
// and by the commands that change the log level and the debug mode, from any
// thread without a lock.

// Highest record level kept by the file and web-page sinks (error 1 … trace
// 5; above 5 counts as 5, 0 keeps nothing). Starts at 4 (debug).
void set_file_log_level(std::uint8_t level);
std::uint8_t file_log_level();
// Whether records are forwarded to the web pages. Starts false.
void set_debug_flag(bool on);
bool debug_flag();

// The file log level for a `log_level` setting given by its position in the
// order trace 0, debug 1, info 2, warn 3, error 4.
std::uint8_t file_log_level_for_setting(int log_level_index);

// Whether a record of `level` passes the file log level right now.
bool file_level_allows(Level level);

void write(Level level, std::string_view target, std::string_view message);
void flush();

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  if (enabled(Level::Error)) write(Level::Error, target, fmt::format(f, std::forward<Args>(a)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  if (enabled(Level::Warn)) write(Level::Warn, target, fmt::format(f, std::forward<Args>(a)...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  if (enabled(Level::Info)) write(Level::Info, target, fmt::format(f, std::forward<Args>(a)...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  if (enabled(Level::Debug)) write(Level::Debug, target, fmt::format(f, std::forward<Args>(a)...));
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  if (enabled(Level::Trace)) write(Level::Trace, target, fmt::format(f, std::forward<Args>(a)...));
}

// A sink that keeps records in memory, for tests.
class MemorySink : public Sink {
 public:
  struct Line {
    Level level;
    std::string target;
    std::string message;
  };
  void write(const Record& record) override;
  std::vector<Line> lines() const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::vector<Line> lines_;
};

}  // namespace korva::log
