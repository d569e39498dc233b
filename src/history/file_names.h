// The file names the history takes from a page or a database row. Only a plain
// name stays inside the recordings folder when joined to it, so every path the
// history builds from such a name (to hand out or to delete) is checked first.
#pragma once

#include <string_view>

namespace korva::history {

// One plain name: not empty, not "." or "..", and free of "/", "\", ":" and NUL.
bool is_plain_file_name(std::string_view name);

}  // namespace korva::history
