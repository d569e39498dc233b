/*
 * Implements semantic-version precedence. The numeric core is compared field by field. The
 * pre-release strings are then split on dots and compared one identifier at a time.
 */
#include "updater/version.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

namespace korva::updater {

namespace {

std::vector<std::string_view> identifiers(std::string_view s) {
  std::vector<std::string_view> out;
  while (true) {
    std::size_t dot = s.find('.');
    out.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    s = s.substr(dot + 1);
  }
}

bool numeric(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Returns -1, 0 or 1. A numeric identifier ranks below any text one, so "1" < "alpha". Two text
// identifiers compare bytewise, in ASCII order.
int compare_identifier(std::string_view a, std::string_view b) {
  bool na = numeric(a), nb = numeric(b);
  if (na && nb) {
    // No leading zeros (the parser refuses them): the longer number is larger.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (na != nb) return na ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

template <class T>
int three_way(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace

int compare_versions(const webui::SemVer& a, const webui::SemVer& b) {
  if (int c = three_way(a.major, b.major)) return c;
  if (int c = three_way(a.minor, b.minor)) return c;
  if (int c = three_way(a.patch, b.patch)) return c;
  // An empty pre marks a release, which outranks any pre-release with the same core: 1.0.0 >
  // 1.0.0-rc.1. Two releases with the same core are equal.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  auto ia = identifiers(a.pre), ib = identifiers(b.pre);
  for (std::size_t i = 0; i < std::min(ia.size(), ib.size()); ++i)
    if (int c = compare_identifier(ia[i], ib[i])) return c;
  // When every shared identifier is equal, the longer list wins: alpha < alpha.1.
  return three_way(ia.size(), ib.size());
}

}  // namespace korva::updater
