// Where log records go: the console (filtered by the KORVA_LOG directives), the
// size-limited file "korva.log", and the web pages (event "log://log", only in
// debug mode). The file log level and the debug flag of the logging facade
// (base/log.h) decide at run time which records reach the file and the pages.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace korva::app {

inline constexpr const char* kLogDirectiveVariable = "KORVA_LOG";
inline constexpr std::uint64_t kMaxLogFileBytes = 500000;
inline constexpr std::string_view kLogFileName = "korva.log";
inline constexpr std::string_view kWebLogEvent = "log://log";

// ---- console directives ---------------------------------------------------

struct LogDirective {
  std::optional<std::string> prefix;  // target prefix; nothing matches every target
  int limit = 3;                      // off 0, error 1, warn 2, info 3, debug 4, trace 5
  bool operator==(const LogDirective&) const = default;
};

class ConsoleFilter {
 public:
  // One directive without prefix at `limit`.
  static ConsoleFilter everything_at(int limit);
  explicit ConsoleFilter(std::vector<LogDirective> directives) : directives_(std::move(directives)) {}

  // Whether a record of `level` under `target` is shown.
  bool allows(std::string_view target, log::Level level) const;
  const std::vector<LogDirective>& directives() const { return directives_; }

 private:
  std::vector<LogDirective> directives_;  // sorted by prefix length, shortest first
};

struct ParsedDirectives {
  std::vector<LogDirective> directives;  // in order, duplicates replaced, sorted
  std::optional<std::string> pattern;    // message pattern after '/' (validated, unused)
  std::optional<std::string> problem;    // the first problem found
};

// Parses a directive value such as "warn,korva_app_lib=debug".
ParsedDirectives parse_log_directives(std::string_view value);

struct ConsoleFilterBuild {
  ConsoleFilter filter;
  std::optional<std::string> warning;  // to be logged once the log targets exist
};

// Builds the console filter from the variable's value (nothing when unset; a
// value that is not valid UTF-8 counts as unset).
ConsoleFilterBuild build_console_filter_from(std::optional<std::string_view> value);
// The same, reading KORVA_LOG.
ConsoleFilterBuild build_console_filter();

// ---- record format and sinks ----------------------------------------------

// "[2026-03-01][07:05:09][korva_app_lib::tray][INFO] message" (UTC), no line end.
std::string format_record(const log::Record& record);

// Writes formatted records that the filter allows to a stream.
class ConsoleSink : public log::Sink {
 public:
  ConsoleSink(std::FILE* stream, std::shared_ptr<const ConsoleFilter> filter)
      : stream_(stream), filter_(std::move(filter)) {}
  void write(const log::Record& record) override;
  void flush() override;

 private:
  std::FILE* stream_;
  std::shared_ptr<const ConsoleFilter> filter_;
};

// Appends records at or below the file log level to "<dir>/korva.log", keeping
// the file at most `max_bytes` long: when a record would take a non-empty file
// past the limit, the file is deleted and started afresh with that record.
class FileSink : public log::Sink {
 public:
  // Creates the folder and opens the file (deleting it first when it is
  // already at the limit). Fails with a description when that is impossible.
  static std::unique_ptr<FileSink> open(const std::filesystem::path& dir, std::string* error,
                                        std::uint64_t max_bytes = kMaxLogFileBytes);
  ~FileSink() override;
  void write(const log::Record& record) override;

  const std::filesystem::path& path() const { return path_; }

 private:
  FileSink(std::filesystem::path path, std::uint64_t max_bytes) : path_(std::move(path)), max_(max_bytes) {}
  bool reopen(bool truncate);
  void rotate();

  std::filesystem::path path_;
  std::uint64_t max_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  bool reported_failure_ = false;
};

// Sends an event to every page: the event name and the JSON payload text. It is
// called with the log facade's lock held, so it must only hand the event over
// (queue it) and never log or wait.
using WebLogEmitter = std::function<void(std::string_view event, std::string payload_json)>;

// Forwards records to the pages as "log://log" {"message", "level"} while the
// debug flag is on and the record is at or below the file log level. The
// level is numbered trace 1, debug 2, info 3, warn 4, error 5.
class WebViewSink : public log::Sink {
 public:
  explicit WebViewSink(WebLogEmitter emit) : emit_(std::move(emit)) {}
  void write(const log::Record& record) override;

 private:
  WebLogEmitter emit_;
};

// ---- installation -----------------------------------------------------------

struct LoggingConfig {
  bool headless = false;                 // console on standard error instead of output
  ConsoleFilterBuild console;            // filter and the warning it may carry
  std::optional<std::filesystem::path> log_dir;  // nothing: no file target
  WebLogEmitter web_emitter;             // empty: records for the pages are dropped
};

// Installs the three targets (console, file, web pages) in that order, lets
// every level through the facade, and then logs the console filter's warning.
void install_logging(LoggingConfig config);

}  // namespace korva::app
