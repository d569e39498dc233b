// Reading of a record with named members from a JSON object or, by position,
// from a JSON array, with the texts of a serde-style reader. Used by the
// settings readers only.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"

namespace korva::settings {

// Reads `value` into `out`, whose members hold their absent values beforehand.
// Members at positions below `required` must be present. `read_field(index,
// node, out)` reads the member at `index`. `met`, when given, receives which
// members were present.
template <class T, class ReadField>
json::Result<T> read_struct(const json::Node& value, std::string_view struct_name,
                            std::span<const std::string_view> fields, std::size_t required, T& out,
                            ReadField&& read_field, std::vector<bool>* met = nullptr) {
  std::vector<bool> seen(fields.size(), false);
  if (value.kind == json::Kind::Object) {
    auto walked = json::for_each_field(value, fields, [&](std::size_t index, const json::Member& m) {
      seen[index] = true;
      return read_field(index, m.value, out);
    });
    if (!walked) return std::unexpected(walked.error());
    for (std::size_t i = 0; i < required; ++i) {
      if (!seen[i]) return std::unexpected(json::Error{json::missing_field(fields[i]), value.end});
    }
  } else if (value.kind == json::Kind::Array) {
    const std::size_t length = value.items.size();
    for (std::size_t i = 0; i < length && i < fields.size(); ++i) {
      seen[i] = true;
      auto r = read_field(i, value.items[i], out);
      if (!r) return std::unexpected(r.error());
    }
    if (length < required) {
      return std::unexpected(json::Error{
          json::invalid_length(length, fmt::format("struct {} with {} elements", struct_name, fields.size())),
          value.end});
    }
    if (length > fields.size()) {
      return std::unexpected(json::Error{json::invalid_length(length, "fewer elements in array"), value.end});
    }
  } else {
    return std::unexpected(
        json::Error{json::invalid_type(json::describe(value), fmt::format("struct {}", struct_name)), value.end});
  }
  if (met) *met = std::move(seen);
  return std::move(out);
}

}  // namespace korva::settings
