// Typed JSON reading with the error texts of a serde-style reader.
//
// Documents are parsed into `Node`, a tree that keeps what a typed reader needs
// to word its errors like a streaming reader would: the kind of every number
// (unsigned, negative, floating), object members in source order with repeated
// names kept, and the source position before and after every value. A tree
// built from an nlohmann::json value has no positions; errors read from it carry
// none either.
//
// Positions follow the streaming reader's rule: a position is the count of bytes
// consumed so far, told as a one-based line and the number of bytes consumed on
// that line. Scalar mismatches are reported after the value, mismatches of an
// array or object before its opening bracket, errors of a finished object or
// array after its closing bracket.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace korva::json {

struct Pos {
  std::uint32_t line = 0;    // 1-based; 0 means unknown
  std::uint32_t column = 0;  // bytes consumed on the line
  bool known() const { return line != 0; }
  friend bool operator==(const Pos&, const Pos&) = default;
};

enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

struct Member;

// One JSON value. Integers that fit u64 are Unsigned, negative integers that fit
// i64 are Signed; every number with a fraction or exponent, and every integer
// outside both ranges, is Float. "-0" is the Float -0.0, as the streaming reader
// reads it. A tree from nlohmann::json holds its non-negative integers as
// Unsigned whichever way nlohmann stored them.
struct Node {
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
  std::string text;
  std::vector<Node> items;       // Array
  std::vector<Member> members;   // Object, source order, repeats kept
  Pos start;                     // before the first byte of the value
  Pos end;                       // after its last byte
  // After the white space that follows the value: where the next `,`, the
  // closing bracket of the enclosing array or object, or the end of the text
  // stands. A streaming reader that fails inside a container without a position
  // of its own reports it here (after the bracket when that is `]` or `}`).
  Pos after;

  bool is_null() const { return kind == Kind::Null; }
  bool is_integer() const { return kind == Kind::Unsigned || kind == Kind::Signed; }
  bool is_number() const { return is_integer() || kind == Kind::Float; }
  // First member of that name, or null.
  const Node* find(std::string_view name) const;
};

struct Member {
  std::string name;
  Pos name_end;  // after the closing quote of the name
  Node value;
  // After the white space that follows the name, before the `:`. A streaming
  // reader that refuses a member by its name alone (a repeated field) stands
  // here when it reports the error.
  Pos colon;
};

// A reading failure: the message and, when known, where reading stopped.
struct Error {
  std::string message;
  Pos pos;
  // The message, followed by " at line L column C" when the position is known.
  std::string display() const;
};

template <class T>
using Result = std::expected<T, Error>;

// Parses one JSON text: one value, optionally surrounded by space, tab, line
// feed and carriage return. Syntax errors use the streaming reader's wording
// ("expected value", "trailing characters", "EOF while parsing an object", ...)
// with the position where reading stopped. Arrays and objects nest at most 127
// deep ("recursion limit exceeded"). The whole text is checked before any typed
// reading, so a syntax error anywhere wins over a type error earlier in the text.
// Numbers with a fraction or exponent are read to the nearest double; one that
// does not fit is "number out of range", one too small to be told from zero is 0.
Result<Node> parse(std::string_view text);

// ---- The nesting limit of every JSON entry point ---------------------------
// Wherever outside JSON comes in (this parser, nlohmann documents read from
// files, pages, the harness and services, the bodies of IPC calls), arrays and
// objects nest at most this deep. Copying, converting and writing a value are
// recursive, so a deeper value would exhaust the stack of whoever handles it.
inline constexpr int kMaxNesting = 127;

// Whether the arrays and objects of a JSON text nest at most kMaxNesting deep.
// Only brackets outside strings count; the text is not otherwise checked.
bool nesting_within_limit(std::string_view text);
// The same for a value already built; walks it without recursion.
bool value_nesting_within_limit(const nlohmann::json& value);

// nlohmann's parser behind the nesting limit: a text that is not one JSON value,
// or that nests deeper than kMaxNesting, reads as a discarded value.
nlohmann::json parse_document(std::string_view text);

// The value must nest at most kMaxNesting deep (see value_nesting_within_limit).
Node from_nlohmann(const nlohmann::json& value);
nlohmann::json to_nlohmann(const Node& node);  // repeated names: the last one wins

// ---- Error texts ---------------------------------------------------------

// Description of a found value: "null", "boolean `true`", "integer `-1`",
// "floating point `2.0`", "string \"a\\\"b\"", "sequence", "map".
std::string describe(const Node& value);
std::string describe(const nlohmann::json& value);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"; "there are no variants" when empty.
std::string one_of(std::span<const std::string_view> names);

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected);
std::string unknown_field(std::string_view name, std::span<const std::string_view> expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);

// Where a mismatch of `v` is reported: after a scalar, before the opening
// bracket of an array or object.
Pos mismatch_pos(const Node& v);
// "invalid type: <describe(v)>, expected <expected>" at mismatch_pos(v).
Error type_error(const Node& v, std::string_view expected);
// "invalid value: <describe(v)>, expected <expected>" after the value.
Error value_error(const Node& v, std::string_view expected);

// ---- Typed readers -------------------------------------------------------
// Each reads one value and fails with the exact text a serde-style reader gives,
// positioned as described at the top of this file.

Result<bool> read_bool(const Node& v);                       // "a boolean"
Result<std::string> read_string(const Node& v);              // "a string"
Result<std::optional<std::string>> read_optional_string(const Node& v);  // null -> nullopt
Result<std::uint8_t> read_u8(const Node& v);                 // "u8"
Result<std::uint16_t> read_u16(const Node& v);               // "u16"
Result<std::uint32_t> read_u32(const Node& v);               // "u32"
Result<std::uint64_t> read_u64(const Node& v);               // "u64"
Result<std::uint64_t> read_usize(const Node& v);             // "usize"
Result<std::int32_t> read_i32(const Node& v);                // "i32"
Result<std::int64_t> read_i64(const Node& v);                // "i64"
Result<float> read_f32(const Node& v);                       // "f32", any number
Result<double> read_f64(const Node& v);                      // "f64", any number
Result<std::vector<std::string>> read_string_list(const Node& v);  // "a sequence", then "a string"

// An unsigned or signed integer within [min, max] with `expected` as its type
// name: fractions and non-numbers are type errors, integers out of range value
// errors.
Result<std::uint64_t> read_unsigned(const Node& v, std::uint64_t max, std::string_view expected);
Result<std::int64_t> read_signed(const Node& v, std::int64_t min, std::int64_t max,
                                 std::string_view expected);

// A value of a closed enumeration read from a document tree: a string naming
// the variant, or an object with exactly one member whose value is null. Returns
// the index of the matched name. Texts: shape "invalid type: {}, expected string
// or map"; member count "invalid value: map, expected map with a single key";
// payload "invalid type: {}, expected unit"; no match "unknown variant `{}`,
// expected {}".
Result<std::size_t> read_unit_variant(const Node& v, std::span<const std::string_view> names);

// Walks an object's members in source order for a record with known field
// names: a repeated known field fails with "duplicate field `x`" positioned at
// the end of its name (after the white space that follows it, where a streaming
// reader stands when it sees the repeat); unknown members are skipped. `visit` is called with the
// field's index and the member; its error stops the walk.
template <class Visit>
Result<void> for_each_field(const Node& object, std::span<const std::string_view> fields,
                            Visit&& visit);

}  // namespace korva::json

#include "base/json_fields.inl"
