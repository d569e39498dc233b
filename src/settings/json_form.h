// The settings record as JSON: reading a stored value back into a record, the
// stored form, and the response form sent to the web interface.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/json.h"
#include "platform/system_settings.h"
#include "settings/api_key_protection.h"
#include "settings/app_settings.h"

namespace korva::settings {

// What reading a stored record needs besides the value: the system for the
// default interface language and the protection of the API keys.
struct ReadContext {
  platform::SystemSettings& system;
  const ApiKeyProtection& keys;
};

// A stored object, member by member. Unknown members are skipped; absent keys
// take their own defaults. The first member that does not read fails the read.
json::Result<AppSettings> from_json_object(const json::Node& object, const ReadContext& ctx);

// An object as above, an array by position, anything else refused.
json::Result<AppSettings> from_json_value(const json::Node& value, const ReadContext& ctx);
json::Result<AppSettings> from_json_value(const nlohmann::json& value, const ReadContext& ctx);

// Keeps every member of a stored object that reads and gives the others the
// value of `defaults`, logging each dropped member. Falls back to `defaults`
// when the merged object still does not read. `kept`, when given, receives the
// stored members whose values the result holds (none after a fall back).
AppSettings salvage_settings_object(const nlohmann::json& stored, const AppSettings& defaults,
                                    const ReadContext& ctx, std::vector<std::string>* kept = nullptr);

// Whether a stored value holds the record's member `key`: an object by name,
// an array by position.
bool stores_member(const nlohmann::json& stored, std::string_view key);

// The stored form: every key, members in ascending byte order at every level,
// the volume widened to double, API keys protected, non-finite numbers null.
nlohmann::json to_json_value(const AppSettings& settings, const ApiKeyProtection& keys);

// The response form: keys and nested members in declaration order, the volume
// as a float shows, API keys in clear text.
nlohmann::ordered_json to_response_json(const AppSettings& settings);
nlohmann::ordered_json serialize(const ShortcutBinding& binding);
nlohmann::ordered_json serialize(const LLMPrompt& prompt);

// The response as compact JSON text, written field by field without a JSON
// model in between (the result of get_app_settings and get_default_settings).
std::string respond_app_settings(const AppSettings& settings);

}  // namespace korva::settings
