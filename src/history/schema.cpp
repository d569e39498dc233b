#include "history/schema.h"

#include <array>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "base/log.h"

namespace korva::history {

namespace {

// Migration n is kMigrations[n - 1].
constexpr std::array<std::string_view, kSchemaVersion> kMigrations = {
    "CREATE TABLE IF NOT EXISTS transcription_history ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "file_name TEXT NOT NULL, "
    "timestamp INTEGER NOT NULL, "
    "saved BOOLEAN NOT NULL DEFAULT 0, "
    "title TEXT NOT NULL, "
    "transcription_text TEXT NOT NULL)",
    "ALTER TABLE transcription_history ADD COLUMN post_processed_text TEXT",
    "ALTER TABLE transcription_history ADD COLUMN post_process_prompt TEXT",
    "ALTER TABLE transcription_history ADD COLUMN post_process_requested BOOLEAN NOT NULL DEFAULT 0",
};

// Columns added outside the numbered migrations, in this order.
constexpr std::array<std::string_view, 3> kRepairedColumns = {"source_name", "language", "language_source"};

// Returns the first column of the first row, with at most one bound text parameter; a statement
// that yields no row fails with kNoRows instead of giving zero.
HistoryResult<std::int64_t> query_integer(Connection& c, std::string_view sql,
                                          std::optional<std::string_view> parameter = std::nullopt) {
  auto s = c.prepare(sql);
  if (!s) return std::unexpected(s.error());
  if (parameter) {
    if (auto b = s->bind(1, *parameter); !b) return std::unexpected(b.error());
  }
  auto row = s->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(HistoryError{std::string(kNoRows)});
  return s->integer(0);
}

HistoryResult<int> user_version(Connection& c) {
  auto v = query_integer(c, "PRAGMA user_version");
  if (!v) return std::unexpected(v.error());
  return static_cast<int>(*v);
}

HistoryResult<void> set_user_version(Connection& c, int version) {
  return c.execute(fmt::format("PRAGMA user_version = {}", version));
}

// Copies the highest successful version of the older tracking table into
// user_version, once: a database whose user_version is already above 0 was
// converted before (or never used that table).
HistoryResult<void> convert_legacy_tracking(Connection& c) {
  auto exists = query_integer(c, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1",
                              kLegacyMigrationTable);
  // A failed lookup counts as no legacy table, so the conversion is skipped instead of failing.
  if (!exists || *exists <= 0) return {};
  auto current = user_version(c);
  if (!current) return std::unexpected(current.error());
  if (*current > 0) return {};
  auto highest = query_integer(
      c, fmt::format("SELECT COALESCE(MAX(version), 0) FROM {} WHERE success = 1", kLegacyMigrationTable));
  // A failed or out-of-range MAX counts as 0 and skips the conversion. A highest successful
  // version of 3 sets user_version to 3, so only migration 4 runs afterwards.
  std::int64_t found = highest ? *highest : 0;
  if (found < INT32_MIN || found > INT32_MAX) found = 0;
  if (found <= 0) return {};
  auto version = static_cast<int>(found);
  log::info(kLogTarget, "Moving history.db from its older migration table to user_version: version {} found", version);
  if (auto r = set_user_version(c, version); !r) return r;
  log::info(kLogTarget, "Migration tracking converted: user_version set to {}", version);
  return {};
}

enum class RunOutcome { Done, AheadOfProgram };

HistoryResult<RunOutcome> run_migrations(Connection& c) {
  auto v = user_version(c);
  if (!v) return std::unexpected(v.error());
  if (*v < 0) return std::unexpected(HistoryError{fmt::format("Invalid database schema version {}", *v)});
  if (*v == kSchemaVersion) return RunOutcome::Done;
  if (*v > kSchemaVersion) return RunOutcome::AheadOfProgram;
  // Every migration and the new user_version commit together, so a failure part-way leaves the
  // database at its old version.
  if (auto r = c.execute("BEGIN DEFERRED"); !r) return std::unexpected(r.error());
  auto migrate = [&]() -> HistoryResult<void> {
    // From version 2 this runs migrations 3 and 4, that is kMigrations[2] and kMigrations[3].
    for (int n = *v + 1; n <= kSchemaVersion; ++n) {
      if (auto r = c.execute(kMigrations[static_cast<std::size_t>(n - 1)]); !r) return r;
    }
    if (auto r = set_user_version(c, kSchemaVersion); !r) return r;
    return c.execute("COMMIT");
  };
  if (auto r = migrate(); !r) {
    (void)c.execute("ROLLBACK");
    return std::unexpected(r.error());
  }
  return RunOutcome::Done;
}

HistoryResult<void> repair_columns(Connection& c) {
  for (std::string_view name : kRepairedColumns) {
    auto present = query_integer(
        c, "SELECT COUNT(*) > 0 FROM pragma_table_info('transcription_history') WHERE name = ?1", name);
    if (!present) return std::unexpected(present.error());
    if (*present != 0) continue;
    if (auto r = c.execute(fmt::format("ALTER TABLE transcription_history ADD COLUMN {} TEXT", name)); !r) return r;
    log::info(kLogTarget, "Added the {} column to transcription history", name);
  }
  return {};
}

}  // namespace

HistoryResult<void> prepare_schema(Connection& c) {
  if (auto r = convert_legacy_tracking(c); !r) return r;
  auto before = user_version(c);
  if (!before) return std::unexpected(before.error());
  log::debug(kLogTarget, "Database version before migration: {}", *before);
  auto outcome = run_migrations(c);
  if (!outcome) return std::unexpected(outcome.error());
  if (*outcome == RunOutcome::AheadOfProgram)
    log::warn(kLogTarget, "history.db is from a newer version of korva; opening it without migrating");
  if (auto r = repair_columns(c); !r) return r;
  auto after = user_version(c);
  if (!after) return std::unexpected(after.error());
  // Only run_migrations changes user_version after the first read, so a higher value means
  // migrations ran.
  if (*after > *before) {
    log::info(kLogTarget, "Database migrated from version {} to {}", *before, *after);
  } else {
    log::debug(kLogTarget, "Database already at latest version {}", *after);
  }
  return {};
}

}  // namespace korva::history
