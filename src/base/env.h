// Environment variables.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korva {

// True unless the variable is unset, empty after trimming, or one of "0", "no",
// "off", "false" in any letter case.
bool env_flag(const char* name);
// The same rule over a value already read (nullopt = unset).
bool flag_value_is_true(std::optional<std::string_view> value);

std::optional<std::string> env_get(const char* name);

// Whether update checks were locked off with KORVA_DISABLE_UPDATER, read once
// per process at the first call (later changes of the variable do not count).
bool updates_locked();

}  // namespace korva
