// Keeping a stored value that its reader could not decode. A reader that
// falls back to defaults on such a value would lose it at its next save; a
// copy beside the store's file keeps it for the user (or a later version) to
// recover. The settings of the speak feature and the conversation memory
// share "korva.json" and this helper.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/clock.h"

namespace korva::shell {

class Store;

// Writes `value` as JSON text to "<store file>.<key>-corrupt-<unix seconds>.json"
// beside the store's file ("-2", "-3", ... before ".json" when that name is
// taken) and returns the copy's path. Only once per value: when a copy of
// this key with the same text is there already, nothing is written and the
// answer is nullopt. The error text says what could not be read or written.
std::expected<std::optional<std::filesystem::path>, std::string> keep_undecodable_value(
    const Store& store, std::string_view key, const nlohmann::json& value, WallTime now);

}  // namespace korva::shell
