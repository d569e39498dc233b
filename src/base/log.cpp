/*
 * Keeps a process-wide list of sinks behind one mutex and hands each log record to all of them.
 * write drops records above the global maximum level, builds a Record whose target and message
 * point at the caller's text, and passes it under the lock to every sink in the order they were
 * added. The file log level and the debug flag are separate relaxed atomics that this code only
 * stores, loads and compares.
 */
#include "base/log.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "base/thread.h"

namespace korva::log {

namespace {
// Ids come from next_id, start at 1 and only grow, so a stale id never removes a newer sink.
struct Registry {
  std::mutex mu;
  std::vector<std::pair<int, std::shared_ptr<Sink>>> sinks;
  int next_id = 1;
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: threads may log during exit
  return *r;
}

// Starts at Trace (5), so by default every level passes.
std::atomic<int> g_max_level{static_cast<int>(Level::Trace)};
std::atomic<std::uint8_t> g_file_log_level{4};
std::atomic<bool> g_debug_flag{false};
}  // namespace

void set_file_log_level(std::uint8_t level) { g_file_log_level.store(level, std::memory_order_relaxed); }
std::uint8_t file_log_level() { return g_file_log_level.load(std::memory_order_relaxed); }
void set_debug_flag(bool on) { g_debug_flag.store(on, std::memory_order_relaxed); }
bool debug_flag() { return g_debug_flag.load(std::memory_order_relaxed); }

std::uint8_t file_log_level_for_setting(int log_level_index) {
  // Index 0 (trace) gives 5 and index 4 (error) gives 1; out-of-range indexes clamp first, so -3
  // gives 5 and 9 gives 1.
  return static_cast<std::uint8_t>(5 - std::clamp(log_level_index, 0, 4));
}

bool file_level_allows(Level level) {
  // Values above 5 count as 5; 0 lets nothing through because the lowest level is Error = 1.
  int limit = std::min<int>(file_log_level(), 5);
  return static_cast<int>(level) <= limit;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  // Reached only for a value outside the enumerators, such as static_cast<Level>(0).
  return "INFO";
}

int add_sink(std::shared_ptr<Sink> sink) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  int id = r.next_id++;
  r.sinks.emplace_back(id, std::move(sink));
  return id;
}

void remove_sink(int id) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  std::erase_if(r.sinks, [id](const auto& s) { return s.first == id; });
}

void remove_all_sinks() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.sinks.clear();
}

void set_max_level(Level level) { g_max_level.store(static_cast<int>(level)); }
Level max_level() { return static_cast<Level>(g_max_level.load()); }
bool enabled(Level level) { return static_cast<int>(level) <= g_max_level.load(std::memory_order_relaxed); }

void write(Level level, std::string_view target, std::string_view message) {
  // The early return skips reading the clock and the thread name for dropped records.
  if (!enabled(level)) return;
  Record rec{level, target, message, std::chrono::system_clock::now(), current_thread_name()};
  auto& r = registry();
  // The mutex is not recursive, so a sink must not call write, flush, add_sink or remove_sink from
  // its own write.
  std::lock_guard lock(r.mu);
  for (auto& [id, sink] : r.sinks) {
    try {
      sink->write(rec);
    } catch (...) {
      // A failing sink must not take the caller down.
    }
  }
}

void flush() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  for (auto& [id, sink] : r.sinks) sink->flush();
}

void MemorySink::write(const Record& record) {
  std::lock_guard lock(mu_);
  // The Record's views live only for this call, so target and message are copied into owned
  // strings.
  lines_.push_back({record.level, std::string(record.target), std::string(record.message)});
}

std::vector<MemorySink::Line> MemorySink::lines() const {
  std::lock_guard lock(mu_);
  // Returns a copy, so callers read a snapshot while writers keep appending.
  return lines_;
}

void MemorySink::clear() {
  std::lock_guard lock(mu_);
  lines_.clear();
}

}  // namespace korva::log
