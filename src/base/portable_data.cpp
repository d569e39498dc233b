/*
 * Stores the portable-mode outcome in one function-local OnceCell, so the first call to
 * record_portable_data_dir or detect_portable_data_dir_once fixes it and every later call only
 * reads it.
 */
#include "base/portable_data.h"

#include "base/once.h"

namespace korva {

namespace {

OnceCell<std::optional<std::filesystem::path>>& cell() {
  static OnceCell<std::optional<std::filesystem::path>> c;
  return c;
}

}  // namespace

bool record_portable_data_dir(std::optional<std::filesystem::path> dir) { return cell().set(std::move(dir)); }

void detect_portable_data_dir_once(const std::function<std::optional<std::filesystem::path>()>& detect) {
  cell().get_or_init(detect);
}

std::optional<std::filesystem::path> portable_data_dir() {
  const auto* v = cell().get();
  // An empty cell and a recorded nullopt both give nullopt; portable_data_dir_recorded tells them
  // apart.
  return v ? *v : std::nullopt;
}

bool portable_data_dir_recorded() { return cell().get() != nullptr; }

void reset_portable_data_dir_for_tests() { cell().reset(); }

}  // namespace korva
