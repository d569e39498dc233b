/*
 * Unit tests for the logging layer: turning a KORVA_LOG value into a console filter, formatting
 * records, the process-wide file level and debug flag, and the file and web-view sinks. Console
 * tests call build_console_filter_from or parse_log_directives directly and check either allows()
 * decisions or the resulting directive list. Fixtures that change the global file level or debug
 * flag derive from LevelsGuard, whose TearDown restores level 4 and a cleared flag so each test
 * starts from the same state. File sink tests run inside a fresh temporary folder that is removed
 * afterwards.
 */
#include <gtest/gtest.h>

#include "read_all.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/logging.h"

namespace korva::app {
namespace {

namespace fs = std::filesystem;
using log::Level;

// One expected decision: whether a record at level for target passes the filter.
struct Shown {
  std::string target;
  Level level;
  bool want;
};

// Builds a filter from value, where nullopt means unset, and checks each case; on failure it
// prints the value, target and numeric level so the failing row can be found.
void expect_console(std::optional<std::string_view> value, const std::vector<Shown>& cases) {
  auto build = build_console_filter_from(value);
  for (const auto& c : cases) {
    EXPECT_EQ(build.filter.allows(c.target, c.level), c.want)
        << "value " << (value ? std::string(*value) : "<unset>") << ", target " << c.target << ", level "
        << static_cast<int>(c.level);
  }
}

// Unset, whitespace-only and the two byte-string values all give the single default directive at
// level 3 (info) and no warning, unlike malformed values, which fall back the same way but warn.
TEST(ConsoleFilter, UnsetBlankOrNotUnicodeShowInfo) {
  for (auto value : {std::optional<std::string_view>{}, std::optional<std::string_view>{"   \t"},
                     std::optional<std::string_view>{"\xe2\x80\x83"}, std::optional<std::string_view>{"debug\xff"}}) {
    auto build = build_console_filter_from(value);
    EXPECT_FALSE(build.warning);
    EXPECT_EQ(build.filter.directives(), (std::vector<LogDirective>{{std::nullopt, 3}}));
  }
}

TEST(ConsoleFilter, Decisions) {
  // A bare level applies to every target, and level names match regardless of case, as "INFO"
  // shows.
  expect_console("debug", {{"korva_app_lib::tray", Level::Debug, true}, {"other", Level::Trace, false}});
  expect_console("INFO", {{"x", Level::Info, true}, {"x", Level::Debug, false}});
  // With only a prefixed directive there is no default, so unmatched targets are denied even at
  // error, while deeper paths under the prefix are covered.
  expect_console("korva_app_lib::tray=trace", {{"korva_app_lib::tray", Level::Trace, true},
                                               {"korva_app_lib::tray::menu", Level::Trace, true},
                                               {"korva_app_lib::settings", Level::Error, false},
                                               {"other", Level::Error, false}});
  // The bare "warn" acts as the default for targets outside korva_app_lib.
  expect_console("warn,korva_app_lib=debug", {{"korva_app_lib::tray", Level::Debug, true},
                                              {"korva_app_lib::tray", Level::Trace, false},
                                              {"transcribe_worker", Level::Warn, true},
                                              {"transcribe_worker", Level::Info, false}});
  // Longest matching prefix decides, whatever the order given.
  expect_console("korva_app_lib::tray=error, korva=trace", {{"korva_app_lib::tray", Level::Warn, false},
                                                            {"korva_app_lib::audio", Level::Trace, true}});
  // Prefixes match byte-wise, not by path component.
  expect_console("korva=info", {{"korva_app_lib::tray", Level::Info, true}, {"korv", Level::Error, false}});
  // A word that is not a level is read as a target prefix with no level, allowing everything under
  // it up to trace; with no default, other targets are denied.
  expect_console("verbose", {{"korva_app_lib", Level::Error, false}, {"verbose::x", Level::Trace, true}});
  // When no usable directive remains, as with ",," or an empty part before '/', only error records
  // pass; "off" blocks error too.
  expect_console(",,", {{"x", Level::Error, true}, {"x", Level::Warn, false}});
  expect_console("/abc", {{"x", Level::Error, true}, {"x", Level::Warn, false}});
  expect_console("off", {{"x", Level::Error, false}});
  // "a=" is a prefix with an empty level, treated like "verbose" above.
  expect_console("a=", {{"ab", Level::Trace, true}, {"b", Level::Error, false}});
  // A later directive with the same prefix replaces the earlier one.
  expect_console("a=error,info,a=trace,warn", {{"a", Level::Trace, true}, {"b", Level::Info, false},
                                               {"b", Level::Warn, true}});
}

TEST(ConsoleFilter, DirectivesAreSortedByPrefixLengthAndReplacedInPlace) {
  // Spaces are trimmed, the prefix-less default comes first, then prefixes by length; "a=error"
  // overwrites "a=debug" in its slot, giving level 1, while warn, trace and info give 2, 5 and 3.
  auto parsed = parse_log_directives("abc=info, a=debug ,warn,ab=trace,a=error");
  ASSERT_FALSE(parsed.problem);
  std::vector<LogDirective> want = {
      {std::nullopt, 2}, {"a", 1}, {"ab", 5}, {"abc", 3}};
  EXPECT_EQ(parsed.directives, want);
}

TEST(ConsoleFilter, InvalidValuesFallBackToInfoWithTheWarning) {
  struct Case {
    std::string value;
    std::string problem;
  } cases[] = {
      {"info/x/y", "invalid logging spec 'info/x/y' (too many '/'s)"},
      {"korva_app_lib=loud", "invalid logging spec 'loud'"},
      {"a=b=c", "invalid logging spec 'a=b=c'"},
      {"a= loud ,b=wat", "invalid logging spec 'loud'"},
      {"info/(", "invalid regex filter - "},
  };
  // Each case must yield a warning made of a fixed prefix, the value, the parser's message and a
  // fixed tail, plus the info default; for "a= loud ,b=wat" only the first bad level is named, and
  // the regex case is checked only up to its fixed start.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto build = build_console_filter_from(std::string_view(c.value));
    ASSERT_TRUE(build.warning);
    std::string prefix = "Ignoring invalid KORVA_LOG value '" + c.value + "': error parsing logger filter: " + c.problem;
    EXPECT_TRUE(build.warning->starts_with(prefix)) << *build.warning;
    EXPECT_TRUE(build.warning->ends_with(". Falling back to info-level console logging")) << *build.warning;
    EXPECT_EQ(build.filter.directives(), (std::vector<LogDirective>{{std::nullopt, 3}}));
  }
  // A valid pattern after '/' is accepted without a warning; allows() takes no message, so only
  // the info level is checked here.
  auto ok = build_console_filter_from("info/^ready$");
  EXPECT_FALSE(ok.warning);
  EXPECT_TRUE(ok.filter.allows("x", Level::Info));
}

// Time defaults to the current clock so tests that don't compare timestamps need not pass one; the
// last record field is left empty.
log::Record record_at(Level level, std::string_view target, std::string_view message,
                      std::chrono::system_clock::time_point time = std::chrono::system_clock::now()) {
  return log::Record{level, target, message, time, ""};
}

TEST(LogFormat, DateTimeTargetAndLevelInUtc) {
  // 2026-03-01 07:05:09 UTC
  auto t = std::chrono::system_clock::from_time_t(1772348709);
  // Casting 1..5 to Level gives error through trace, so names[l - 1] is the expected tag; the time
  // is printed in UTC whatever the local zone.
  const std::string_view names[] = {"ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
  for (int l = 1; l <= 5; ++l) {
    EXPECT_EQ(format_record(record_at(static_cast<Level>(l), "korva_app_lib::tray", "hello", t)),
              "[2026-03-01][07:05:09][korva_app_lib::tray][" + std::string(names[l - 1]) + "] hello");
  }
}

// Restores process-wide logging state after each test, matching the level 4 that FileLogLevel
// expects at its start.
class LevelsGuard : public ::testing::Test {
 protected:
  void TearDown() override {
    log::set_file_log_level(4);
    log::set_debug_flag(false);
  }
};

using FileLogLevel = LevelsGuard;

TEST_F(FileLogLevel, SettingMapsToFileLevelAndLimitsRecords) {
  // Settings 0..4 map to file levels 5..1, so a higher setting keeps fewer records; a record
  // passes when its level number is at or below the file level, so 200 admits everything and 0
  // admits nothing.
  EXPECT_EQ(log::file_log_level(), 4);
  EXPECT_EQ(log::file_log_level_for_setting(0), 5);
  EXPECT_EQ(log::file_log_level_for_setting(1), 4);
  EXPECT_EQ(log::file_log_level_for_setting(2), 3);
  EXPECT_EQ(log::file_log_level_for_setting(3), 2);
  EXPECT_EQ(log::file_log_level_for_setting(4), 1);
  log::set_file_log_level(3);
  EXPECT_TRUE(log::file_level_allows(Level::Info));
  EXPECT_FALSE(log::file_level_allows(Level::Debug));
  log::set_file_log_level(200);
  EXPECT_TRUE(log::file_level_allows(Level::Trace));
  log::set_file_log_level(0);
  EXPECT_FALSE(log::file_level_allows(Level::Error));
}

// mkdtemp replaces the X's in tmpl in place; a failed ASSERT in SetUp skips the test body.
class TempDir : public LevelsGuard {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/korva-log-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // Levels are restored first, then the folder and its contents are removed.
    LevelsGuard::TearDown();
    fs::remove_all(dir_);
  }
  std::string read(const fs::path& p) {
    return read_all(p);
  }
  // Fills a file with 'x' bytes so tests can preload korva.log to a chosen size and later tell old
  // content from new by searching for 'x'.
  void write_bytes(const fs::path& p, std::size_t n) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << std::string(n, 'x');
  }
  fs::path dir_;
};

using FileSinkTest = TempDir;

TEST_F(FileSinkTest, CreatesFolderAndAppendsFormattedLinesAtOrBelowTheFileLevel) {
  // A nullptr error output is accepted and the nested folders are created; trace records are
  // dropped under the default file level 4 until it is raised to 5.
  auto sink = FileSink::open(dir_ / "a" / "logs", nullptr);
  ASSERT_TRUE(sink);
  sink->write(record_at(Level::Info, "korva_app_lib", "one"));
  sink->write(record_at(Level::Trace, "korva_app_lib", "hidden at debug"));
  log::set_file_log_level(5);
  sink->write(record_at(Level::Trace, "korva_app_lib", "two"));
  std::string text = read(dir_ / "a" / "logs" / "korva.log");
  EXPECT_NE(text.find("][korva_app_lib][INFO] one\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("][korva_app_lib][TRACE] two\n")) << text;
}

TEST_F(FileSinkTest, ExistingFileBelowTheLimitIsKeptUntilARecordWouldPassIt) {
  fs::path file = dir_ / "korva.log";
  // Ten bytes under the default limit: the file survives open, but the first record is longer than
  // ten bytes and would pass the limit, so the file is emptied before it is written.
  write_bytes(file, 499990);
  auto sink = FileSink::open(dir_, nullptr);
  ASSERT_TRUE(sink);
  EXPECT_EQ(fs::file_size(file), 499990u);
  sink->write(record_at(Level::Info, "t", "fresh start"));
  std::string text = read(file);
  EXPECT_EQ(text.find('x'), std::string::npos);
  EXPECT_TRUE(text.starts_with("[")) << text.substr(0, 80);
  EXPECT_TRUE(text.ends_with("[t][INFO] fresh start\n"));
}

TEST_F(FileSinkTest, RecordsUpToExactlyTheLimitStayInTheFile) {
  fs::path file = dir_ / "korva.log";
  auto sink = FileSink::open(dir_, nullptr, 200);
  ASSERT_TRUE(sink);
  // Two records of 100 bytes each fill the file exactly.
  std::size_t overhead = format_record(record_at(Level::Info, "t", "")).size() + 1;
  std::string message(100 - overhead, 'm');
  auto rec = record_at(Level::Info, "t", message);
  ASSERT_EQ(format_record(rec).size() + 1, 100u);
  sink->write(rec);
  sink->write(rec);
  EXPECT_EQ(fs::file_size(file), 200u);
  sink->write(record_at(Level::Info, "t", "z"));
  EXPECT_TRUE(read(file).ends_with("[t][INFO] z\n"));
  EXPECT_LT(fs::file_size(file), 100u);
}

TEST_F(FileSinkTest, FileAtTheLimitIsStartedAfreshWhenOpened) {
  fs::path file = dir_ / "korva.log";
  // A file already at the limit is emptied at open rather than on the first write.
  write_bytes(file, 500000);
  auto sink = FileSink::open(dir_, nullptr);
  ASSERT_TRUE(sink);
  EXPECT_EQ(fs::file_size(file), 0u);
}

TEST_F(FileSinkTest, ARecordLargerThanTheLimitIsWrittenWholeToAnEmptyFile) {
  fs::path file = dir_ / "korva.log";
  // The 120-byte message cannot fit under the 50-byte limit, so the file is emptied and the record
  // written whole; the next record then finds the file over the limit and starts it over again.
  auto sink = FileSink::open(dir_, nullptr, 50);
  ASSERT_TRUE(sink);
  sink->write(record_at(Level::Info, "t", "short"));
  std::string big(120, 'b');
  sink->write(record_at(Level::Info, "t", big));
  std::string text = read(file);
  EXPECT_EQ(text.find("short"), std::string::npos);
  EXPECT_TRUE(text.ends_with(big + "\n"));
  sink->write(record_at(Level::Info, "t", "after"));
  EXPECT_TRUE(read(file).ends_with("[t][INFO] after\n"));
  EXPECT_EQ(read(file).find(big), std::string::npos);
}

TEST_F(FileSinkTest, OpenFailsWhenTheFolderCannotBeMade) {
  // A regular file stands where a folder is needed, so creating the log folder fails and open
  // returns an empty result with the error text filled.
  write_bytes(dir_ / "blocker", 1);
  std::string error;
  EXPECT_FALSE(FileSink::open(dir_ / "blocker" / "logs", &error));
  EXPECT_FALSE(error.empty());
}

using WebSinkTest = LevelsGuard;

TEST_F(WebSinkTest, ForwardsOnlyInDebugModeAndAtOrBelowTheFileLevel) {
  std::vector<std::pair<std::string, std::string>> sent;
  WebViewSink sink([&](std::string_view event, std::string payload) { sent.emplace_back(event, payload); });
  // The debug flag is still off, so even an error record is not forwarded.
  sink.write(record_at(Level::Error, "t", "off"));
  EXPECT_TRUE(sent.empty());
  log::set_debug_flag(true);
  log::set_file_log_level(3);
  sink.write(record_at(Level::Debug, "t", "too detailed"));
  EXPECT_TRUE(sent.empty());
  auto t = std::chrono::system_clock::from_time_t(1772348709);
  // The payload level runs opposite to the Level numbering: error 5, warn 4, info 3.
  const int want_level[] = {5, 4, 3};
  for (int l = 1; l <= 3; ++l) {
    sink.write(record_at(static_cast<Level>(l), "t", "m\"q", t));
  }
  ASSERT_EQ(sent.size(), 3u);
  const char* want_name[] = {"ERROR", "WARN", "INFO"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i].first, "log://log");
    // The message is the formatted line without its trailing newline, and the embedded quote
    // survives the JSON round trip.
    auto payload = nlohmann::json::parse(sent[i].second);
    EXPECT_EQ(payload.at("level"), want_level[i]);
    EXPECT_EQ(payload.at("message"), std::string("[2026-03-01][07:05:09][t][") + want_name[i] + "] m\"q");
  }
}

}  // namespace
}  // namespace korva::app
