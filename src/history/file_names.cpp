/*
 * Tells whether a name stays a single path part when joined to a folder.
 */
#include "history/file_names.h"

namespace korva::history {

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 4 makes the view include the NUL character.
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

}  // namespace korva::history
