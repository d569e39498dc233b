// One page of 30 entries from 100,000 rows: through the manager (fresh
// connection, statement, row mapping) next to the bare prepared SELECT of the
// same page on an open connection, the floor of what a page can cost.
#include <sqlite3.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "history/manager.h"

namespace {

namespace fs = std::filesystem;
using korva::history::HistoryManager;

// The table is filled with 100,000 rows so that a page is read from a realistically large history
// rather than a nearly empty one.
constexpr int kRows = 100000;
// The rows are numbered 1 to 100,000 in a fresh table, so a cursor of 50,000 reads from the
// middle. The page is then ids 49,999 down to 49,970.
constexpr std::int64_t kCursor = 50000;
// The manager is expected to return exactly 30 entries. The bare queries ask for one row more, 31,
// and all 31 exist below the cursor.
constexpr std::int64_t kPage = 30;

// Holds the temporary data folder and a manager whose table is filled once. Every benchmark reads
// the same rows.
struct Fixture {
  fs::path dir;
  std::shared_ptr<HistoryManager> manager;

  Fixture() {
    // The process id in the folder name keeps two benchmark runs from sharing a folder. The
    // removal clears anything left under the same name by an earlier run.
    dir = fs::temp_directory_path() / fmt::format("korva-history-bench-{}", ::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    korva::history::HistoryServices s;
    // The manager's data folder is this temporary folder, so the database is created inside it and
    // removed with it.
    s.resolve_data_dir = [d = dir]() -> std::expected<fs::path, std::string> { return d; };
    s.get_settings = [] { return korva::settings::AppSettings{}; };
    s.update_settings = [](const auto&) {};
    auto m = HistoryManager::create(std::move(s));
    // Without a manager there is nothing to measure, so the run aborts instead of timing failures.
    if (!m) {
      std::fprintf(stderr, "history: %s\n", m.error().display().c_str());
      std::abort();
    }
    manager = *m;
    // All 100,000 inserts run inside one transaction. Without it, SQLite would commit each insert
    // separately and filling the table would take far longer.
    auto c = manager->open_connection();
    (void)c->execute("BEGIN");
    // The statement is prepared once and reset for each row. Its bindings are replaced on every
    // pass.
    auto ins = c->prepare(
        "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text, "
        "post_processed_text, post_process_requested, language, language_source) "
        "VALUES (?1, ?2, 0, ?3, ?4, ?5, 1, 'en', 'detected')");
    // Timestamps 1,700,000,000 + i give every row its own time and its own file name.
    for (int i = 0; i < kRows; ++i) {
      ins->reset();
      (void)ins->bind(1, std::string_view(fmt::format("korva-{}.wav", 1700000000 + i)));
      (void)ins->bind(2, std::int64_t{1700000000 + i});
      (void)ins->bind(3, std::string_view("Recording November 14, 2023 - 10:13PM"));
      (void)ins->bind(4, std::string_view("The quick brown fox jumps over the lazy dog, and then some more words."));
      (void)ins->bind(5, std::optional<std::string>("The quick brown fox jumps over the lazy dog."));
      (void)ins->step();
    }
    (void)c->execute("COMMIT");
  }
  // The fixture lives in a function-local static, so this removal runs at program exit.
  ~Fixture() { fs::remove_all(dir); }
};

// The fixture is built on first use, before any timing loop starts, so filling the table is never
// part of a measurement.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ManagerPage(benchmark::State& state) {
  auto& m = *fixture().manager;
  for (auto _ : state) {
    auto page = m.get_history_entries(kCursor, kPage);
    // A missing page or a short page marks the run as failed instead of reporting a time for wrong
    // work.
    if (!page || page->entries.size() != kPage) state.SkipWithError("wrong page");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_ManagerPage);

// The same statement prepared once on one open connection; every value is read
// but nothing is copied.
void BM_BarePreparedSelect(benchmark::State& state) {
  // The connection is opened once, outside the loop, so only statement execution is timed.
  auto c = fixture().manager->open_connection();
  const std::string sql = fmt::format("SELECT {} FROM transcription_history WHERE id < ?1 ORDER BY id DESC LIMIT ?2",
                                      korva::history::kEntryColumns);
  sqlite3_stmt* stmt = nullptr;
  // A length of -1 makes SQLite read the SQL text up to its terminating NUL.
  sqlite3_prepare_v2(c->handle(), sql.c_str(), -1, &stmt, nullptr);
  for (auto _ : state) {
    // Reset rewinds the statement after the previous pass has stepped it to the end.
    sqlite3_reset(stmt);
    sqlite3_bind_int64(stmt, 1, kCursor);
    sqlite3_bind_int64(stmt, 2, kPage + 1);
    std::int64_t rows = 0;
    std::size_t bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      ++rows;
      // Each row's 12 columns are read by their stored type. Text is read as a pointer plus its
      // length; integers and NULLs go through the int64 read.
      for (int col = 0; col < 12; ++col) {
        if (sqlite3_column_type(stmt, col) == SQLITE_TEXT) {
          benchmark::DoNotOptimize(sqlite3_column_text(stmt, col));
          bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, col));
        } else {
          benchmark::DoNotOptimize(sqlite3_column_int64(stmt, col));
        }
      }
    }
    if (rows != kPage + 1) state.SkipWithError("wrong page");
    benchmark::DoNotOptimize(bytes);
  }
  // The statement is finalized only after all iterations have run.
  sqlite3_finalize(stmt);
}
BENCHMARK(BM_BarePreparedSelect);

// The bare statement with the connection opened and closed around it, as the
// manager does: shows how much of a page is the fresh connection.
void BM_BareSelectFreshConnection(benchmark::State& state) {
  const std::string sql = fmt::format("SELECT {} FROM transcription_history WHERE id < ?1 ORDER BY id DESC LIMIT ?2",
                                      korva::history::kEntryColumns);
  for (auto _ : state) {
    // Each iteration opens a connection and prepares the statement, then both are dropped at the
    // end of the pass.
    auto c = fixture().manager->open_connection();
    auto s = c->prepare(sql);
    (void)s->bind(1, kCursor);
    (void)s->bind(2, kPage + 1);
    std::int64_t rows = 0;
    while (s->step().value_or(false)) ++rows;
    if (rows != kPage + 1) state.SkipWithError("wrong page");
  }
}
BENCHMARK(BM_BareSelectFreshConnection);

}  // namespace

BENCHMARK_MAIN();
