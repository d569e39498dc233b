#include "base/env.h"

#include <cstdlib>

#include "base/text.h"

namespace korva {

std::optional<std::string> env_get(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

bool flag_value_is_true(std::optional<std::string_view> value) {
  // A value that is not valid Unicode counts as unset.
  if (!value || !text::is_valid_utf8(*value)) return false;
  std::string lower = text::ascii_lower(text::trim(*value));
  if (lower.empty()) return false;
  return !(lower == "0" || lower == "no" || lower == "off" || lower == "false");
}

bool env_flag(const char* name) {
  auto v = env_get(name);
  if (!v) return false;
  return flag_value_is_true(std::string_view(*v));
}

bool updates_locked() {
  // A function-local static is filled exactly once, also when the first
  // calls race; later callers wait for it.
  static const bool locked = env_flag("KORVA_DISABLE_UPDATER");
  return locked;
}

}  // namespace korva
