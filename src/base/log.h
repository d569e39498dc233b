// The logging facade. Every module logs under its own target, the module path
// under "korva_app_lib" ("korva_app_lib::settings", ...). Sinks receive every
// record that passes the global maximum level; each sink filters further.
#pragma once

#include <chrono>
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
