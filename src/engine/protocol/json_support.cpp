/*
 * Implements the helpers that the protocol's JSON writers and readers share: compact dumping and
 * float values for writing, error placement and parsing of enumeration tags for reading, and
 * builders for debug texts. The reading helpers build json::Error values whose positions imitate a
 * streaming parser, so messages point where such a parser would have stopped.
 */
#include "engine/protocol/json_support.h"

#include <cmath>

#include "base/debug_form.h"
#include "base/number_text.h"

namespace korva::engine::detail {

std::string dump(const ojson& value) {
  // An indent of -1 means no newlines or padding, and ensure_ascii set to false leaves non-ASCII
  // text as UTF-8.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

ojson f32_value(float value) {
  // NaN and the infinities have no JSON number form, so they become null.
  if (!std::isfinite(value)) return nullptr;
  // Stored as the double whose shortest text is the float's shortest text, so
  // 0.7f goes out as 0.7 and reads back as the same float.
  return f32_as_shown(value);
}

ojson f32_value(const std::optional<float>& value) {
  if (!value) return nullptr;
  return f32_value(*value);
}

json::Error error_at(json::Pos pos, std::string message) {
  return json::Error{std::move(message), pos};
}

json::Error type_mismatch(const json::Node& v, std::string_view expected) {
  return json::type_error(v, expected);
}

json::Error error_after(const json::Node& v, std::string message) {
  return error_at(v.end, std::move(message));
}

namespace {

// Position once the first byte of `v` has been looked at.
json::Pos after_first_byte(const json::Node& v) {
  json::Pos pos = v.start;
  // An unknown position stays unknown instead of being moved to column 1.
  if (pos.known()) pos.column += 1;
  return pos;
}

}  // namespace

json::Result<VariantTag> read_variant_tag(const json::Node& v,
                                          std::span<const std::string_view> names) {
  auto lookup = [&](std::string_view name) -> std::optional<std::size_t> {
    for (std::size_t k = 0; k < names.size(); ++k)
      if (names[k] == name) return k;
    return std::nullopt;
  };
  if (v.kind == json::Kind::String) {
    auto k = lookup(v.text);
    // A string is a bare variant name; its payload stays null, and the caller accepts or refuses
    // that.
    if (!k) return std::unexpected(error_at(v.end, json::unknown_variant(v.text, names)));
    return VariantTag{*k, nullptr};
  }
  if (v.kind == json::Kind::Object) {
    // The first member names the variant; any further members are refused later by
    // expect_single_member.
    if (v.members.empty()) return std::unexpected(error_at(v.end, "expected value"));
    const json::Member& m = v.members.front();
    auto k = lookup(m.name);
    if (!k) return std::unexpected(error_at(m.name_end, json::unknown_variant(m.name, names)));
    return VariantTag{*k, &m.value};
  }
  // Every other kind of value fails one column past its first byte.
  return std::unexpected(error_at(after_first_byte(v), "expected value"));
}

json::Result<void> expect_single_member(const json::Node& v) {
  if (v.kind == json::Kind::Object && v.members.size() > 1)
    return std::unexpected(error_at(v.members.front().value.after, "expected value"));
  return {};
}

json::Error bare_name_refused(std::string_view expected) {
  return json::Error{json::invalid_type("unit variant", expected), {}};
}

void place_error(json::Error& error, const json::Node& container, const json::Node& element,
                 bool last) {
  // An error that already has a place keeps it, so with nested containers the innermost one sets
  // it and the outer ones leave it alone.
  if (error.pos.known()) return;
  error.pos = last ? container.end : element.after;
}

json::Error trailing_element(const json::Node& extra) {
  return error_at(after_first_byte(extra), "trailing characters");
}

DebugRecord::DebugRecord(std::string_view name) : text_(name) {}

DebugRecord& DebugRecord::field(std::string_view name, std::string_view rendered) {
  // The first field opens the braces, and finish closes them only when a field was added, so a
  // record without fields renders as its bare name.
  text_ += first_ ? " { " : ", ";
  first_ = false;
  text_ += name;
  text_ += ": ";
  text_ += rendered;
  return *this;
}

std::string DebugRecord::finish() const { return first_ ? text_ : text_ + " }"; }

std::string debug_bool(bool v) { return v ? "true" : "false"; }

std::string debug_f32(float v) { return format_f32(v); }

std::string debug_private_text(std::string_view text) {
  // Only the byte count is shown; for example, "hello" renders as "<5 bytes>".
  return "<" + std::to_string(text.size()) + " bytes>";
}

}  // namespace korva::engine::detail
