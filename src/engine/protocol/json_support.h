// Shared machinery of the protocol's JSON writers and readers. Included by the
// protocol sources and their tests only.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace korva::engine::detail {

using ojson = nlohmann::ordered_json;

// Compact text; never throws (text that is not UTF-8 is written with U+FFFD).
std::string dump(const ojson& value);

// A 32-bit float as its shortest text, or null when it is not finite.
ojson f32_value(float value);
ojson f32_value(const std::optional<float>& value);

template <class T>
ojson optional_value(const std::optional<T>& value) {
  if (!value) return nullptr;
  return ojson(*value);
}

// ---- Reading ----

json::Error error_at(json::Pos pos, std::string message);
// "invalid type: <found>, expected <expected>" for `v` (json::type_error).
json::Error type_mismatch(const json::Node& v, std::string_view expected);
// An error about a finished object or array, reported after its closing bracket.
json::Error error_after(const json::Node& v, std::string message);

// "invalid type: unit variant, expected <expected>" for a bare name whose
// variant needs data. Like a streaming reader, this refusal has no position of
// its own: the record or list that holds the value gives it one (see
// place_error), and at the outermost level it has none.
json::Error bare_name_refused(std::string_view expected);

// Gives an error without a position the place where a streaming reader stands
// once the container gave up on its element: after the closing bracket when
// the element was the last one, else before the comma that follows it.
void place_error(json::Error& error, const json::Node& container, const json::Node& element,
                 bool last);

template <class T>
json::Result<void> assign(T& out, json::Result<T> value) {
  if (!value) return std::unexpected(std::move(value.error()));
  out = std::move(*value);
  return {};
}

// Reads an optional value: null is absent, anything else goes to `read`.
template <class T, class Read>
json::Result<std::optional<T>> read_optional(const json::Node& v, Read&& read) {
  if (v.is_null()) return std::optional<T>{};
  auto r = read(v);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<T>{std::move(*r)};
}

template <class T, class Read>
json::Result<std::vector<T>> read_list(const json::Node& v, Read&& read) {
  if (v.kind != json::Kind::Array) return std::unexpected(type_mismatch(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.items.size());
  for (std::size_t k = 0; k < v.items.size(); ++k) {
    auto r = read(v.items[k]);
    if (!r) {
      place_error(r.error(), v, v.items[k], k + 1 == v.items.size());
      return std::unexpected(std::move(r.error()));
    }
    out.push_back(std::move(*r));
  }
  return out;
}

template <class R>
struct Field {
  std::string_view name;
  bool required;
  json::Result<void> (*read)(R& record, const json::Node& value);
};

struct RecordShape {
  std::string_view expected;       // "struct RunOptions", for type errors
  bool allow_array = false;        // positional form accepted
  // Description for "invalid length" when a positional form is short; empty:
  // the members not given keep their defaults.
  std::string_view short_array;
};

// "trailing characters" at the first element of an over-long positional form.
json::Error trailing_element(const json::Node& extra);

// Reads a record from an object (any order, unknown keys skipped, repeats and
// missing required keys refused) or, when the shape allows it, from an array
// of the members in order. `out` holds the defaults on entry.
template <class R, std::size_t N>
json::Result<void> read_record(const json::Node& v, const RecordShape& shape,
                               const std::array<Field<R>, N>& fields, R& out) {
  if (v.kind == json::Kind::Array && shape.allow_array) {
    const std::size_t count = v.items.size();
    for (std::size_t k = 0; k < N && k < count; ++k) {
      auto r = fields[k].read(out, v.items[k]);
      if (!r) {
        place_error(r.error(), v, v.items[k], k + 1 == count);
        return r;
      }
    }
    if (count < N && !shape.short_array.empty())
      return std::unexpected(error_after(v, json::invalid_length(count, shape.short_array)));
    if (count > N) return std::unexpected(trailing_element(v.items[N]));
    return {};
  }
  if (v.kind != json::Kind::Object) return std::unexpected(type_mismatch(v, shape.expected));
  std::array<std::string_view, N> names;
  for (std::size_t k = 0; k < N; ++k) names[k] = fields[k].name;
  std::array<bool, N> seen{};
  const json::Member* current = nullptr;
  auto walk = json::for_each_field(v, std::span<const std::string_view>(names),
                                   [&](std::size_t k, const json::Member& m) {
                                     seen[k] = true;
                                     current = &m;
                                     return fields[k].read(out, m.value);
                                   });
  if (!walk) {
    if (current) place_error(walk.error(), v, current->value, current == &v.members.back());
    return walk;
  }
  for (std::size_t k = 0; k < N; ++k) {
    if (fields[k].required && !seen[k])
      return std::unexpected(error_after(v, json::missing_field(fields[k].name)));
  }
  return {};
}

// A value of an enumeration whose variants may carry data: the bare variant
// name as a string (payload null) or an object whose one member is named after
// the variant (payload: that member's value). Names that are no variant fail
// with "unknown variant `x`, expected ..."; an empty object and every other
// JSON value with "expected value".
struct VariantTag {
  std::size_t index = 0;
  const json::Node* payload = nullptr;
};
json::Result<VariantTag> read_variant_tag(const json::Node& v,
                                          std::span<const std::string_view> names);
// Called after the payload of the object form was read: the object must end
// after its first member.
json::Result<void> expect_single_member(const json::Node& v);


// ---- Diagnostic texts ----

// "Name { a: 1, b: 2 }", the derived debug form of a record.
class DebugRecord {
 public:
  explicit DebugRecord(std::string_view name);
  DebugRecord& field(std::string_view name, std::string_view rendered);
  std::string finish() const;

 private:
  std::string text_;
  bool first_ = true;
};

std::string debug_bool(bool v);
std::string debug_f32(float v);
// A text that may hold what the user said, shown only by its length.
std::string debug_private_text(std::string_view text);

template <class T, class Render>
std::string debug_list(const std::vector<T>& items, Render&& render) {
  std::string out = "[";
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k) out += ", ";
    out += render(items[k]);
  }
  out += "]";
  return out;
}

}  // namespace korva::engine::detail
