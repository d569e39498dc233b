// The schema of "history.db": the table transcription_history, its four
// numbered migrations counted in PRAGMA user_version, the one-time conversion
// from the older migration-tracking table, and the repair of the columns that
// are added whenever they are missing.
#pragma once

#include <string_view>

#include "history/database.h"

namespace korva::history {

inline constexpr std::string_view kLogTarget = "korva_app_lib::managers::history";

// The schema version after every migration.
inline constexpr int kSchemaVersion = 4;

// The table an earlier storage layer kept its applied migrations in: one row
// per migration with an integer `version` and a boolean `success`.
inline constexpr std::string_view kLegacyMigrationTable = "schema_migrations";

// Brings the database of `connection` to the current schema: converts the
// older tracking, runs the missing migrations in one transaction (a database
// from a newer version is used as it is, with a warning) and adds any missing
// repaired column. Fails with SQLite's text or the runner's.
HistoryResult<void> prepare_schema(Connection& connection);

}  // namespace korva::history
