/*
 * Builds the console log filter from the directive variable, and provides the three log sinks and
 * their installation. A spec such as "warn,engine=debug" becomes prefix and limit pairs sorted by
 * prefix length, and ConsoleFilter::allows lets the longest matching prefix decide. ConsoleSink
 * writes the lines the filter allows, FileSink appends to a size-capped file that it deletes and
 * recreates when full, and WebViewSink emits lines as events in debug mode. install_logging
 * registers the sinks and raises the global level to trace, leaving the filtering to each sink.
 */
#include "app/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/env.h"
#include "base/text.h"

namespace korva::app {

namespace fs = std::filesystem;

namespace {

// Only ASCII letters are folded; every other byte must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// off 0 … trace 5, or nothing when `s` is not a level name.
std::optional<int> level_limit(std::string_view s) {
  // The index is the limit compared against the numeric level, so "warn" (2) lets error (1) and
  // warn (2) through.
  static constexpr std::string_view kNames[] = {"off", "error", "warn", "info", "debug", "trace"};
  for (int i = 0; i < 6; ++i) {
    if (ascii_iequals(s, kNames[i])) return i;
  }
  return std::nullopt;
}

// Keeps empty pieces and always returns at least one: "a,,b" gives "a", "", "b".
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// Compiles the pattern only to check it; the compiled form is discarded.
std::optional<std::string> regex_problem(std::string_view pattern) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse_error{};
  auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(text, 0, parse_error, status));
  if (U_FAILURE(status)) {
    return fmt::format("invalid regex filter - {} at offset {}", u_errorName(status), parse_error.offset);
  }
  return std::nullopt;
}

// A global directive counts as length 0, so it sorts first.
std::size_t prefix_length(const LogDirective& d) { return d.prefix ? d.prefix->size() : 0; }

}  // namespace

// ---- console directives ---------------------------------------------------

ConsoleFilter ConsoleFilter::everything_at(int limit) {
  return ConsoleFilter({LogDirective{std::nullopt, limit}});
}

bool ConsoleFilter::allows(std::string_view target, log::Level level) const {
  // The directives are sorted by growing prefix length, so walking backwards tries the longest
  // prefix first.
  for (auto it = directives_.rbegin(); it != directives_.rend(); ++it) {
    if (!it->prefix || target.starts_with(*it->prefix)) {
      return static_cast<int>(level) <= it->limit;
    }
  }
  // When nothing matches, the record is dropped: with only "engine=debug", a target "ui" is
  // rejected.
  return false;
}

ParsedDirectives parse_log_directives(std::string_view value) {
  ParsedDirectives out;
  // Keeps only the first problem found.
  auto note = [&](std::string problem) {
    if (!out.problem) out.problem = std::move(problem);
  };

  auto slashes = split(value, '/');
  // "a/b/c" gives three pieces, and the whole spec is rejected with no directives.
  if (slashes.size() > 2) {
    out.problem = fmt::format("invalid logging spec '{}' (too many '/'s)", value);
    return out;
  }
  if (slashes.size() == 2) out.pattern = std::string(slashes[1]);

  for (std::string_view raw : split(slashes[0], ',')) {
    const std::string piece = text::trim(raw);
    // Empty pieces, such as the one after a trailing comma, are skipped.
    if (piece.empty()) continue;
    auto parts = split(piece, '=');
    LogDirective d;
    if (parts.size() == 1) {
      // A bare level name sets the global limit. Any other bare word becomes a prefix at trace:
      // "engine" gives engine at 5.
      if (auto limit = level_limit(piece)) {
        d.limit = *limit;
      } else {
        d.prefix = std::string(piece);
        d.limit = 5;
      }
    } else if (parts.size() == 2) {
      const std::string level_text = text::trim(parts[1]);
      d.prefix = std::string(parts[0]);
      if (level_text.empty()) {
        d.limit = 5;
      } else if (auto limit = level_limit(level_text)) {
        d.limit = *limit;
      } else {
        note(fmt::format("invalid logging spec '{}'", level_text));
        continue;
      }
    } else {
      // "a=b=c" has three parts and is a problem.
      note(fmt::format("invalid logging spec '{}'", piece));
      continue;
    }
    auto same = std::find_if(out.directives.begin(), out.directives.end(),
                             [&](const LogDirective& e) { return e.prefix == d.prefix; });
    // A later directive with the same prefix replaces the earlier one: "debug,warn" leaves one
    // global warn.
    if (same != out.directives.end()) {
      *same = std::move(d);
    } else {
      out.directives.push_back(std::move(d));
    }
  }

  if (out.pattern) {
    if (auto p = regex_problem(*out.pattern)) note(*p);
  }
  // The sort is stable, so prefixes of equal length keep their order of first appearance.
  std::stable_sort(out.directives.begin(), out.directives.end(),
                   [](const LogDirective& a, const LogDirective& b) { return prefix_length(a) < prefix_length(b); });
  return out;
}

ConsoleFilterBuild build_console_filter_from(std::optional<std::string_view> value) {
  // An absent, non-UTF-8 or blank value gives limit 3 (info) everywhere.
  if (!value || !text::is_valid_utf8(*value) || text::is_blank(*value)) {
    return {ConsoleFilter::everything_at(3), std::nullopt};
  }
  ParsedDirectives parsed = parse_log_directives(*value);
  if (parsed.problem) {
    // Any problem, including a bad regex, discards the whole spec in favour of info, with the
    // warning text returned.
    return {ConsoleFilter::everything_at(3),
            fmt::format("Ignoring invalid {} value '{}': error parsing logger filter: {}. Falling back "
                        "to info-level console logging",
                        kLogDirectiveVariable, *value, *parsed.problem)};
  }
  // A spec with no usable directives and no problem, such as ",", gives limit 1, so only errors
  // are shown.
  if (parsed.directives.empty()) return {ConsoleFilter::everything_at(1), std::nullopt};
  return {ConsoleFilter(std::move(parsed.directives)), std::nullopt};
}

ConsoleFilterBuild build_console_filter() {
  auto value = env_get(kLogDirectiveVariable);
  if (!value) return build_console_filter_from(std::nullopt);
  return build_console_filter_from(std::string_view(*value));
}

// ---- record format and sinks ----------------------------------------------

std::string format_record(const log::Record& record) {
  std::time_t t = std::chrono::system_clock::to_time_t(record.time);
  std::tm tm{};
  // The time is shown in UTC and in whole seconds.
  gmtime_r(&t, &tm);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, record.target,
                     log::level_name(record.level), record.message);
}

void ConsoleSink::write(const log::Record& record) {
  if (!filter_->allows(record.target, record.level)) return;
  std::string line = format_record(record);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stream_);
  // Flushing each line keeps console output from waiting in the buffer.
  std::fflush(stream_);
}

void ConsoleSink::flush() { std::fflush(stream_); }

std::unique_ptr<FileSink> FileSink::open(const fs::path& dir, std::string* error, std::uint64_t max_bytes) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    if (error) {
      *error = fmt::format("cannot create the log folder {}: {}", text::lossy_utf8(dir.native()), ec.message());
    }
    return nullptr;
  }
  std::unique_ptr<FileSink> sink(new FileSink(dir / kLogFileName, max_bytes));
  if (!sink->reopen(false)) {
    if (error) {
      *error = fmt::format("cannot open the log file {}: {}", text::lossy_utf8(sink->path_.native()),
                           std::strerror(errno));
    }
    return nullptr;
  }
  // A file that is already at the cap is rotated right after opening.
  if (sink->size_ >= max_bytes) sink->rotate();
  return sink;
}

FileSink::~FileSink() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileSink::reopen(bool truncate) {
  if (fd_ >= 0) ::close(fd_);
  // O_APPEND puts every write at the end, and O_CLOEXEC keeps processes started with exec from
  // inheriting the descriptor.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0644);
  if (fd_ < 0) return false;
  struct stat st {};
  // If fstat fails, the size counts as 0.
  size_ = ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return true;
}

// Rotation deletes the file and starts an empty one; no older copy is kept.
void FileSink::rotate() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  ::unlink(path_.c_str());
  // A failure is reported only once; fd_ then stays -1, and later writes are dropped.
  if (!reopen(false) && !reported_failure_) {
    reported_failure_ = true;
    std::fputs(fmt::format("korva: cannot reopen the log file {}: {}\n", text::lossy_utf8(path_.native()),
                           std::strerror(errno))
                   .c_str(),
               stderr);
  }
}

void FileSink::write(const log::Record& record) {
  if (!log::file_level_allows(record.level)) return;
  std::string line = format_record(record);
  line += '\n';
  // With a cap of 100 and 90 bytes written, a 20-byte line rotates first. The size_ > 0 check lets
  // a line larger than the cap go into an empty file instead of rotating again.
  if (size_ > 0 && size_ + line.size() > max_) rotate();
  if (fd_ < 0) return;
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    // A write interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (!reported_failure_) {
        reported_failure_ = true;
        std::fputs(fmt::format("korva: cannot write the log file {}: {}\n", text::lossy_utf8(path_.native()),
                               std::strerror(errno))
                       .c_str(),
                   stderr);
      }
      // The rest of the line is given up, and size_ grows only by the bytes actually written.
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  size_ += done;
}

void WebViewSink::write(const log::Record& record) {
  if (!emit_ || !log::debug_flag() || !log::file_level_allows(record.level)) return;
  // The numeric level is reversed here, so error (1) becomes 5.
  int level = 6 - static_cast<int>(record.level);  // trace 1 … error 5
  nlohmann::json payload = {{"message", format_record(record)}, {"level", level}};
  // The replace handler keeps broken UTF-8 in a message from throwing.
  emit_(kWebLogEvent, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// ---- installation -----------------------------------------------------------

void install_logging(LoggingConfig config) {
  auto filter = std::make_shared<const ConsoleFilter>(std::move(config.console.filter));
  // In a headless run the console goes to standard error, leaving standard output for the results.
  log::add_sink(std::make_shared<ConsoleSink>(config.headless ? stderr : stdout, filter));
  if (config.log_dir) {
    std::string error;
    if (auto file = FileSink::open(*config.log_dir, &error)) {
      log::add_sink(std::shared_ptr<FileSink>(std::move(file)));
    } else {
      // Without the file sink, logging goes on through the other sinks.
      std::fputs(fmt::format("korva: {}\n", error).c_str(), stderr);
    }
  }
  log::add_sink(std::make_shared<WebViewSink>(std::move(config.web_emitter)));
  // The global level is opened fully because each sink applies its own filter.
  log::set_max_level(log::Level::Trace);
  // The filter warning is logged only after the sinks exist, so it reaches them.
  if (config.console.warning) log::warn("korva_app_lib", "{}", *config.console.warning);
}

}  // namespace korva::app
