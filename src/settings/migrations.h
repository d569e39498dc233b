// Upgrading a record read from an older store to the current schema, and the
// merge of the default shortcut bindings that a stored record lacks.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "settings/app_settings.h"

namespace korva::settings {

// What the migrations learn from outside the store.
struct MigrationEnv {
  // The operating system's preferred languages, in its order.
  std::span<const std::string> preferred_languages;
  // Whether a primary language code is one the built-in speech models know.
  std::function<bool(std::string_view)> is_known_language;
};

struct MigrationOutcome {
  // Some step corrected the record.
  bool changed = false;
  // The record must be stored again: `changed`, or the overlay style was
  // derived from the stored position.
  bool write_back = false;
};

// Runs the upgrade steps on `settings`, which was read (or salvaged, or
// replaced by the defaults) from `stored`, the value as found in the store.
// Each step asks `stored` whether a key older versions lacked or held in an
// older form is there; a value that is not an object holds no keys.
MigrationOutcome apply_settings_migrations(AppSettings& settings, const nlohmann::json& stored,
                                           const MigrationEnv& env);

// Adds a copy of every default binding whose id `settings` lacks, logging each
// at debug level. Bindings already there are never changed. True when any was
// added.
bool merge_default_bindings(AppSettings& settings);

}  // namespace korva::settings
