#include "feedback/iso_languages.h"

#include <unordered_map>

namespace korva::feedback {

namespace {

struct Index {
  std::unordered_map<std::string_view, std::string_view> by_alpha_2;
  std::unordered_map<std::string_view, std::string_view> by_alpha_3;
};

const Index& index() {
  // Built once; a function-local static is initialised under the language's
  // own guard, so concurrent first callers wait for it.
  static const Index built = [] {
    Index i;
    for (const IsoLanguage& l : iso_639_3_table()) {
      i.by_alpha_3.emplace(l.alpha_3, l.name);
      if (!l.alpha_2.empty()) i.by_alpha_2.emplace(l.alpha_2, l.name);
    }
    return i;
  }();
  return built;
}

// "Nepali (macrolanguage)" → "Nepali".
std::string_view without_qualifier(std::string_view name) {
  std::size_t open = name.find(" (");
  return open == std::string_view::npos ? name : name.substr(0, open);
}

}  // namespace

std::optional<std::string_view> iso_language_name(std::string_view code) {
  const Index& i = index();
  const auto* map = code.size() == 2 ? &i.by_alpha_2 : code.size() == 3 ? &i.by_alpha_3 : nullptr;
  if (!map) return std::nullopt;
  auto it = map->find(code);
  if (it == map->end()) return std::nullopt;
  return without_qualifier(it->second);
}

}  // namespace korva::feedback
