// Template part of base/json.h.
#pragma once

namespace korva::json {

template <class Visit>
Result<void> for_each_field(const Node& object, std::span<const std::string_view> fields,
                            Visit&& visit) {
  std::vector<bool> seen(fields.size(), false);
  for (const Member& m : object.members) {
    std::size_t index = fields.size();
    for (std::size_t k = 0; k < fields.size(); ++k) {
      if (fields[k] == m.name) {
        index = k;
        break;
      }
    }
    if (index == fields.size()) continue;
    if (seen[index]) return std::unexpected(Error{duplicate_field(m.name), m.colon});
    seen[index] = true;
    Result<void> r = visit(index, m);
    if (!r) return r;
  }
  return {};
}

}  // namespace korva::json
