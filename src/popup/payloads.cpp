/*
 * Parses the popup page's two payloads with one generic reader, read_record. It walks either an
 * array by position or an object by field name, and hands each value, with its index in the field
 * list, to a per-payload callback that checks the value's type and stores it.
 */
#include "popup/payloads.h"

#include <array>

#include "base/json.h"

namespace korva::popup {

namespace {

constexpr std::array<std::string_view, 2> kSizeFields{"width", "height"};
constexpr std::array<std::string_view, 1> kCopyFields{"text"};

// Reads the fields of a record from an object (by name; a repeated name is
// invalid) or an array (in order, exactly as many); `read` stores field k.
template <std::size_t N, class Read>
bool read_record(std::string_view json_text, const std::array<std::string_view, N>& fields, Read&& read) {
  auto node = json::parse(json_text);
  if (!node) return false;
  if (node->kind == json::Kind::Array) {
    // The array form must hold exactly the field count: [300, 120] is a size, but [300] or [300,
    // 120, 1] is not.
    if (node->items.size() != N) return false;
    for (std::size_t k = 0; k < N; ++k)
      if (!read(k, node->items[k])) return false;
    return true;
  }
  if (node->kind != json::Kind::Object) return false;
  // for_each_field reports only the named fields it finds, so seen catches a key that never
  // appeared, such as {"height":120} without a width.
  std::array<bool, N> seen{};
  auto walked = json::for_each_field(*node, fields, [&](std::size_t k, const json::Member& m) -> json::Result<void> {
    if (!read(k, m.value)) return std::unexpected(json::Error{"invalid", {}});
    seen[k] = true;
    return {};
  });
  if (!walked) return false;
  for (bool s : seen)
    if (!s) return false;
  return true;
}

}  // namespace

std::optional<SizePayload> read_size_payload(std::string_view json_text) {
  SizePayload out;
  bool ok = read_record(json_text, kSizeFields, [&](std::size_t k, const json::Node& v) {
    auto number = json::read_f64(v);
    if (!number) return false;
    (k == 0 ? out.width : out.height) = *number;
    return true;
  });
  if (!ok) return std::nullopt;
  return out;
}

std::optional<CopyPayload> read_copy_payload(std::string_view json_text) {
  CopyPayload out;
  bool ok = read_record(json_text, kCopyFields, [&](std::size_t, const json::Node& v) {
    auto text = json::read_string(v);
    if (!text) return false;
    out.text = std::move(*text);
    return true;
  });
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace korva::popup
