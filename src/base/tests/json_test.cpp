/*
 * Tests korva::json. parse turns text into a Node tree that keeps value kinds, member order,
 * repeated names and line/column positions, and it words and places its errors the way a streaming
 * reader does. Typed readers such as read_u16, read_string_list, read_unit_variant and
 * for_each_field take a Node and return a Result, and the display of an error appends the node's
 * position. Nodes also convert to and from nlohmann::json. parse, parse_document and the nesting
 * checks share a single depth limit of 127.
 */
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"

namespace json = korva::json;
using json::Kind;
using json::Node;
using json::Pos;

namespace {

// Parses text the test expects to be valid. On failure it records the message and returns an empty
// Node, so the calling test keeps running and fails on its own checks.
Node parsed(std::string_view text) {
  auto r = json::parse(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().display());
  return r ? *r : Node{};
}

// Gives the error display, or "<no error>" on success, so one string comparison catches both a
// missing error and a wrongly worded one.
template <class T>
std::string failure(const json::Result<T>& r) {
  return r ? std::string("<no error>") : r.error().display();
}

}  // namespace

TEST(JsonParse, SyntaxErrorsStopWhereAStreamingReaderStops) {
  struct Case {
    std::string text;
    std::string error;
  };
  // 128 openers then 128 closers. The error is raised as the 128th '[' is read, hence column 128.
  const std::string nested_too_deep = std::string(128, '[') + std::string(128, ']');
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"[,1]", "expected value at line 1 column 2"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{\"a\":1}}", "trailing characters at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[\n1,\n2 x]", "expected `,` or `]` at line 3 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"\"ab", "EOF while parsing a string at line 1 column 3"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"\"\xff\" ", "invalid unicode code point at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"[1e400]", "number out of range at line 1 column 6"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"1e99999999999", "number out of range at line 1 column 11"},
      {nested_too_deep, "recursion limit exceeded at line 1 column 128"},
  };
  // The whole display is compared: message plus " at line L column C".
  for (const Case& c : cases) {
    auto r = json::parse(c.text);
    EXPECT_EQ(failure(r), c.error) << c.text;
  }
  // One level less is accepted.
  EXPECT_TRUE(json::parse(std::string(127, '[') + std::string(127, ']')).has_value());
}

// Expected kinds and descriptions for number texts, in the table below.
TEST(JsonParse, NumbersTakeTheKindAStreamingReaderGivesThem) {
  struct Case {
    std::string text;
    Kind kind;
    std::string description;
  };
  // Integers in 0..2^64-1 are Unsigned and negative integers down to -2^63 are Signed. One past
  // either limit, any fraction or exponent, and "-0" all become Float. describe prints floats in
  // shortest form with ".0" or an exponent such as e19. An exponent that is too small underflows
  // to 0.0 instead of failing, and a zero mantissa stays zero whatever its exponent.
  const std::vector<Case> cases = {
      {"0", Kind::Unsigned, "integer `0`"},
      {"18446744073709551615", Kind::Unsigned, "integer `18446744073709551615`"},
      {"18446744073709551616", Kind::Float, "floating point `1.8446744073709552e19`"},
      {"-1", Kind::Signed, "integer `-1`"},
      {"-9223372036854775808", Kind::Signed, "integer `-9223372036854775808`"},
      {"-9223372036854775809", Kind::Float, "floating point `-9.223372036854776e18`"},
      // A negative zero integer is read as the floating-point negative zero.
      {"-0", Kind::Float, "floating point `-0.0`"},
      {"-0.0", Kind::Float, "floating point `-0.0`"},
      {"2.0", Kind::Float, "floating point `2.0`"},
      {"1E2", Kind::Float, "floating point `100.0`"},
      {"0.1", Kind::Float, "floating point `0.1`"},
      {"1e300", Kind::Float, "floating point `1e300`"},
      {"1e-7", Kind::Float, "floating point `1e-7`"},
      {"1e-400", Kind::Float, "floating point `0.0`"},
      {"-0e99999999999", Kind::Float, "floating point `-0.0`"},
      {"1e-99999999999", Kind::Float, "floating point `0.0`"},
  };
  for (const Case& c : cases) {
    Node n = parsed(c.text);
    EXPECT_EQ(n.kind, c.kind) << c.text;
    EXPECT_EQ(json::describe(n), c.description) << c.text;
  }
}

TEST(JsonParse, StringsAreDecodedAndDescribedWithDebugQuoting) {
  struct Case {
    std::string text;
    std::string value;
    std::string description;
  };
  const std::vector<Case> cases = {
      {R"("a\"b")", "a\"b", R"(string "a\"b")"},
      {R"("\/\b\f\n\r\t\\")", "/\b\f\n\r\t\\", R"(string "/\u{8}\u{c}\n\r\t\\")"},
      {R"("\u00e9\ud83d\ude00")", "\xc3\xa9\xf0\x9f\x98\x80", "string \"\xc3\xa9\xf0\x9f\x98\x80\""},
      {R"("\u0000")", std::string("\0", 1), R"(string "\0")"},
  };
  for (const Case& c : cases) {
    Node n = parsed(c.text);
    EXPECT_EQ(n.text, c.value) << c.text;
    EXPECT_EQ(json::describe(n), c.description) << c.text;
  }
  // Booleans show their text in backticks, null stands alone, and containers are named only as
  // sequence or map, without contents.
  EXPECT_EQ(json::describe(parsed("true")), "boolean `true`");
  EXPECT_EQ(json::describe(parsed("false")), "boolean `false`");
  EXPECT_EQ(json::describe(parsed("null")), "null");
  EXPECT_EQ(json::describe(parsed("[]")), "sequence");
  EXPECT_EQ(json::describe(parsed("{}")), "map");
}

// Pos is {line, column}, with the column counting characters already consumed. So start lies just
// before a value's first character and end just after its last.
TEST(JsonParse, KeepsPositionsOrderAndRepeatedMembers) {
  //                   0         1         2
  //                   0123456789012345678901234
  Node root = parsed("{\"a\" : [1, {\"b\":null} ],\n \"a\":2}");
  ASSERT_EQ(root.kind, Kind::Object);
  EXPECT_EQ(root.start, (Pos{1, 0}));
  EXPECT_EQ(root.end, (Pos{2, 7}));
  ASSERT_EQ(root.members.size(), 2u);

  const json::Member& first = root.members[0];
  EXPECT_EQ(first.name, "a");
  EXPECT_EQ(first.name_end, (Pos{1, 4}));
  // colon is the position just before ':'. The brace, the quoted name and one space precede it,
  // giving 5.
  EXPECT_EQ(first.colon, (Pos{1, 5}));
  EXPECT_EQ(first.value.start, (Pos{1, 7}));
  // The array's ']' is the 23rd character, so end is 23. after equals end here because the comma
  // follows directly.
  EXPECT_EQ(first.value.end, (Pos{1, 23}));
  EXPECT_EQ(first.value.after, (Pos{1, 23}));
  ASSERT_EQ(first.value.items.size(), 2u);
  EXPECT_EQ(first.value.items[0].start, (Pos{1, 8}));
  EXPECT_EQ(first.value.items[0].end, (Pos{1, 9}));
  EXPECT_EQ(first.value.items[1].start, (Pos{1, 11}));
  EXPECT_EQ(first.value.items[1].end, (Pos{1, 21}));
  // after also skips whitespace that follows a value. The inner object ends at 21, but the space
  // before ']' moves after to 22.
  EXPECT_EQ(first.value.items[1].after, (Pos{1, 22}));

  const json::Member& second = root.members[1];
  EXPECT_EQ(second.name, "a");
  EXPECT_EQ(second.name_end, (Pos{2, 4}));
  EXPECT_EQ(second.value.start, (Pos{2, 5}));
  EXPECT_EQ(second.value.after, (Pos{2, 6}));

  // find() gives the first of repeated names.
  ASSERT_NE(root.find("a"), nullptr);
  // find returns the first member with that name (the array) and nullptr when none matches. Both
  // "a" members stay in members in document order.
  EXPECT_EQ(root.find("a")->kind, Kind::Array);
  EXPECT_EQ(root.find("b"), nullptr);
}

// How readers report mismatches; the reasons are in the table below.
TEST(JsonReaders, MismatchesAreWordedAndPositionedLikeAStreamingReader) {
  using Reader = std::string (*)(const Node&);
  struct Case {
    std::string text;
    Reader read;
    std::string error;
  };
  // A scalar is reported at its end (" null" at column 5) and a sequence or map at its start ("
  // [1]" at column 2, an object at column 0). A value of the right kind but outside the target's
  // range is an "invalid value". A wrong kind, including 2.0 for an integer reader, is an "invalid
  // type". read_string_list reports the offending element's position, not the list's.
  auto cases = std::vector<Case>{
      {"1", [](const Node& n) { return failure(json::read_bool(n)); },
       "invalid type: integer `1`, expected a boolean at line 1 column 1"},
      {" null", [](const Node& n) { return failure(json::read_bool(n)); },
       "invalid type: null, expected a boolean at line 1 column 5"},
      {"  [1]", [](const Node& n) { return failure(json::read_string(n)); },
       "invalid type: sequence, expected a string at line 1 column 2"},
      {"{\"a\":1}", [](const Node& n) { return failure(json::read_string(n)); },
       "invalid type: map, expected a string at line 1 column 0"},
      {"5", [](const Node& n) { return failure(json::read_optional_string(n)); },
       "invalid type: integer `5`, expected a string at line 1 column 1"},
      {"70000", [](const Node& n) { return failure(json::read_u16(n)); },
       "invalid value: integer `70000`, expected u16 at line 1 column 5"},
      {"-1", [](const Node& n) { return failure(json::read_u16(n)); },
       "invalid value: integer `-1`, expected u16 at line 1 column 2"},
      {"2.0", [](const Node& n) { return failure(json::read_u16(n)); },
       "invalid type: floating point `2.0`, expected u16 at line 1 column 3"},
      {"256", [](const Node& n) { return failure(json::read_u8(n)); },
       "invalid value: integer `256`, expected u8 at line 1 column 3"},
      {"4294967296", [](const Node& n) { return failure(json::read_u32(n)); },
       "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"\"5\"", [](const Node& n) { return failure(json::read_u64(n)); },
       "invalid type: string \"5\", expected u64 at line 1 column 3"},
      {"2.5", [](const Node& n) { return failure(json::read_usize(n)); },
       "invalid type: floating point `2.5`, expected usize at line 1 column 3"},
      {"-1", [](const Node& n) { return failure(json::read_usize(n)); },
       "invalid value: integer `-1`, expected usize at line 1 column 2"},
      {"2147483648", [](const Node& n) { return failure(json::read_i32(n)); },
       "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
      {"-2147483649", [](const Node& n) { return failure(json::read_i32(n)); },
       "invalid value: integer `-2147483649`, expected i32 at line 1 column 11"},
      {"9223372036854775808", [](const Node& n) { return failure(json::read_i64(n)); },
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {"true", [](const Node& n) { return failure(json::read_f32(n)); },
       "invalid type: boolean `true`, expected f32 at line 1 column 4"},
      {"[]", [](const Node& n) { return failure(json::read_f64(n)); },
       "invalid type: sequence, expected f64 at line 1 column 0"},
      {"null", [](const Node& n) { return failure(json::read_string_list(n)); },
       "invalid type: null, expected a sequence at line 1 column 4"},
      {"[\"a\", 1]", [](const Node& n) { return failure(json::read_string_list(n)); },
       "invalid type: integer `1`, expected a string at line 1 column 7"},
      {"[\"a\",\n {}]", [](const Node& n) { return failure(json::read_string_list(n)); },
       "invalid type: map, expected a string at line 2 column 1"},
  };
  // Each reader lambda runs on the parsed text, and its failure text is compared.
  for (const Case& c : cases) EXPECT_EQ(c.read(parsed(c.text)), c.error) << c.text;
}

// Integer readers accept both ends of their target type. read_f32 narrows 1e300 to infinity rather
// than failing.
TEST(JsonReaders, AcceptTheirWholeRange) {
  EXPECT_EQ(json::read_u16(parsed("65535")).value(), 65535);
  EXPECT_EQ(json::read_u16(parsed("0")).value(), 0);
  EXPECT_EQ(json::read_u32(parsed("4294967295")).value(), 4294967295u);
  EXPECT_EQ(json::read_u64(parsed("18446744073709551615")).value(), UINT64_MAX);
  EXPECT_EQ(json::read_i32(parsed("-2147483648")).value(), INT32_MIN);
  EXPECT_EQ(json::read_i32(parsed("-1")).value(), -1);
  EXPECT_EQ(json::read_i64(parsed("-9223372036854775808")).value(), INT64_MIN);
  // read_unsigned takes an inclusive maximum and the text to put after "expected". A value from
  // from_nlohmann has no position, so its error has no " at line ... column ..." suffix.
  EXPECT_EQ(json::read_unsigned(parsed("5"), 5, "x").value(), 5u);
  EXPECT_EQ(failure(json::read_unsigned(json::from_nlohmann(6), 5, "1-5")),
            "invalid value: integer `6`, expected 1-5");
  // read_signed takes an inclusive minimum and maximum, and -3 is accepted at the lower bound.
  EXPECT_EQ(json::read_signed(parsed("-3"), -3, 3, "x").value(), -3);
  EXPECT_EQ(json::read_f32(parsed("0.7")).value(), 0.7f);
  EXPECT_EQ(json::read_f32(parsed("1")).value(), 1.0f);
  EXPECT_EQ(json::read_f32(parsed("-2")).value(), -2.0f);
  EXPECT_EQ(json::read_f32(parsed("1e300")).value(), std::numeric_limits<float>::infinity());
  EXPECT_EQ(json::read_f64(parsed("0")).value(), 0.0);
  EXPECT_EQ(json::read_f64(parsed("0.18")).value(), 0.18);
  EXPECT_EQ(json::read_bool(parsed("false")).value(), false);
  EXPECT_EQ(json::read_string(parsed("\"\"")).value(), "");
  // read_optional_string maps null to std::nullopt instead of reporting an error.
  EXPECT_EQ(json::read_optional_string(parsed("null")).value(), std::nullopt);
  EXPECT_EQ(json::read_optional_string(parsed("\"x\"")).value(), "x");
  // read_string_list keeps order, repeats and empty strings.
  EXPECT_EQ(json::read_string_list(parsed("[\"a\",\"\",\"a\"]")).value(),
            (std::vector<std::string>{"a", "", "a"}));
  EXPECT_TRUE(json::read_string_list(parsed("[]")).value().empty());
}

// one_of words a name list by its length: none, one backticked name, two joined by "or", or three
// or more as "one of" with commas. The other builders return bare messages without positions.
TEST(JsonErrors, TemplatesAndNameLists) {
  using Names = std::vector<std::string_view>;
  EXPECT_EQ(json::one_of(Names{}), "there are no variants");
  EXPECT_EQ(json::one_of(Names{"Whisper"}), "`Whisper`");
  EXPECT_EQ(json::one_of(Names{"openai", "anthropic"}), "`openai` or `anthropic`");
  EXPECT_EQ(json::one_of(Names{"a", "b", "c"}), "one of `a`, `b`, `c`");
  EXPECT_EQ(json::unknown_variant("x", Names{}), "unknown variant `x`, there are no variants");
  EXPECT_EQ(json::unknown_variant("ok", Names{"Ok", "Error"}),
            "unknown variant `ok`, expected `Ok` or `Error`");
  EXPECT_EQ(json::unknown_field("x", Names{}), "unknown field `x`, there are no fields");
  EXPECT_EQ(json::unknown_field("x", Names{"id"}), "unknown field `x`, expected `id`");
  EXPECT_EQ(json::invalid_length(4, "struct ShortcutBinding with 5 elements"),
            "invalid length 4, expected struct ShortcutBinding with 5 elements");
  EXPECT_EQ(json::invalid_length(6, "fewer elements in array"),
            "invalid length 6, expected fewer elements in array");
  EXPECT_EQ(json::invalid_type("unit variant", "struct variant"),
            "invalid type: unit variant, expected struct variant");
  EXPECT_EQ(json::missing_field("id"), "missing field `id`");
  EXPECT_EQ(json::duplicate_field("language"), "duplicate field `language`");
  // type_error on a parsed Node appends its position, column 0 for the start of a sequence.
  EXPECT_EQ(json::type_error(parsed("[1]"), "struct LLMPrompt").display(),
            "invalid type: sequence, expected struct LLMPrompt at line 1 column 0");
}

// Cases for read_unit_variant, with the rules in the table below.
TEST(JsonReaders, UnitVariantOfADocumentValue) {
  using Names = std::vector<std::string_view>;
  const Names position{"top", "bottom", "none"};
  const Names detection{"when_needed", "always"};
  struct Case {
    nlohmann::json value;
    const Names* names;
    std::string result;  // the index, or the error text
  };
  const std::string position_list = "expected one of `top`, `bottom`, `none`";
  // read_unit_variant returns the index of the name in the list, given either as a string or as a
  // map with one key and a null value. The name is checked before the value, so {"full":1} is an
  // unknown variant while {"top":1} fails with "expected unit". Matching is exact, so case and
  // trailing spaces count. An empty map or one with several keys is an invalid value, and any
  // other kind an invalid type.
  const std::vector<Case> cases = {
      {"top", &position, "0"},
      {"none", &position, "2"},
      {{{"bottom", nullptr}}, &position, "1"},
      {"Top", &position, "unknown variant `Top`, " + position_list},
      {{{"full", 1}}, &position, "unknown variant `full`, " + position_list},
      {{{"top", 1}}, &position, "invalid type: integer `1`, expected unit"},
      {{{"top", nlohmann::json::object()}}, &position, "invalid type: map, expected unit"},
      {nlohmann::json::object(), &position, "invalid value: map, expected map with a single key"},
      {{{"top", nullptr}, {"bottom", nullptr}}, &position,
       "invalid value: map, expected map with a single key"},
      {nullptr, &position, "invalid type: null, expected string or map"},
      {1, &position, "invalid type: integer `1`, expected string or map"},
      {nlohmann::json::array({"dark"}), &position, "invalid type: sequence, expected string or map"},
      {"when_needed ", &detection, "unknown variant `when_needed `, expected `when_needed` or `always`"},
  };
  // On success the result is compared as decimal index text, otherwise as the error display. These
  // values come from nlohmann, so no position is appended.
  for (const Case& c : cases) {
    auto r = json::read_unit_variant(json::from_nlohmann(c.value), *c.names);
    EXPECT_EQ(r ? std::to_string(*r) : r.error().display(), c.result) << c.value.dump();
  }
  // From a text the variant name is positioned after its string.
  EXPECT_EQ(failure(json::read_unit_variant(parsed("{\"cpu\":null}"), position)),
            "unknown variant `cpu`, " + position_list + " at line 1 column 6");
  // Both errors are at column 6. In {"cpu":null} that is just after the key's closing quote, and
  // in " \"cpu\"" it is after the string (one space plus five characters).
  EXPECT_EQ(failure(json::read_unit_variant(parsed(" \"cpu\""), position)),
            "unknown variant `cpu`, " + position_list + " at line 1 column 6");
}

// for_each_field passes the visitor each known member's index in the field list, in document
// order. It skips unknown names and stops at the first error, whether that is its own duplicate
// check or an error the visitor returns.
TEST(JsonReaders, ForEachFieldRefusesRepeatsEvenOfNull) {
  const std::vector<std::string_view> fields{"language", "task"};
  std::vector<std::size_t> seen;
  // Records the index it is given and always succeeds.
  auto visit = [&](std::size_t index, const json::Member&) -> json::Result<void> {
    seen.push_back(index);
    return {};
  };
  //                                      0         1         2
  //                                      0123456789012345678901234567
  auto r = json::for_each_field(parsed("{\"language\":null,\"x\":[], \"language\" :1}"),
                                fields, visit);
  // The repeat is caught even though the first value was null. It is placed at the second member's
  // colon position, with 36 characters before its ':'.
  EXPECT_EQ(failure(r), "duplicate field `language` at line 1 column 36");
  // Only the first "language" reached the visitor, since "x" is unknown and the repeat failed
  // before any visit.
  EXPECT_EQ(seen, (std::vector<std::size_t>{0}));

  seen.clear();
  // "other" is skipped without error.
  EXPECT_TRUE(json::for_each_field(parsed("{\"task\":1,\"other\":1,\"language\":2}"), fields, visit));
  // Document order wins over list order: "task" (index 1) is visited before "language" (index 0).
  EXPECT_EQ(seen, (std::vector<std::size_t>{1, 0}));

  // The visitor's own error ends the walk at the first "task", so the repeated "task" is never
  // reached.
  auto stop = json::for_each_field(parsed("{\"task\":true,\"task\":1}"), fields,
                                   [](std::size_t, const json::Member& m) -> json::Result<void> {
                                     auto v = json::read_u32(m.value);
                                     if (!v) return std::unexpected(v.error());
                                     return {};
                                   });
  // Column 12 is just after "true", the value the visitor rejected.
  EXPECT_EQ(failure(stop), "invalid type: boolean `true`, expected u32 at line 1 column 12");
}

// Cases for describe on nlohmann values and on their converted Nodes.
TEST(JsonNlohmann, ConversionKeepsNumberKindsAndDescriptions) {
  struct Case {
    nlohmann::json value;
    std::string description;
  };
  // describe gives the same text for an nlohmann value and for its converted Node. 0.7f widened to
  // double prints its full shortest double text.
  const std::vector<Case> cases = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {5, "integer `5`"},
      {5u, "integer `5`"},
      {-5, "integer `-5`"},
      {2.0, "floating point `2.0`"},
      {static_cast<double>(0.7f), "floating point `0.699999988079071`"},
      {"a\"b\n", "string \"a\\\"b\\n\""},
      {nlohmann::json::array(), "sequence"},
      {nlohmann::json::object(), "map"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::describe(c.value), c.description) << c.value.dump();
    EXPECT_EQ(json::describe(json::from_nlohmann(c.value)), c.description) << c.value.dump();
  }

  // nlohmann keeps object keys sorted, so the converted Node lists "a" before "b" whatever the
  // text order. nlohmann stores -1 as signed and 1 as unsigned, and those kinds carry over.
  Node n = json::from_nlohmann(nlohmann::json::parse(R"({"b":1,"a":[-1,2.5,"x",null,true]})"));
  ASSERT_EQ(n.members.size(), 2u);
  EXPECT_EQ(n.members[0].name, "a");  // a document value keeps names in byte order
  // No text was read, so the converted names have no known position.
  EXPECT_FALSE(n.members[0].name_end.known());
  EXPECT_EQ(n.members[0].value.items[0].kind, Kind::Signed);
  EXPECT_EQ(n.members[0].value.items[1].kind, Kind::Float);
  EXPECT_EQ(n.members[1].value.kind, Kind::Unsigned);

  // Converting back keeps only the last repeated "u" (value 2), unlike find, which gives the
  // first.
  nlohmann::json back = json::to_nlohmann(parsed(R"({"u":1,"s":-1,"f":1.5,"l":[null,"x"],"u":2})"));
  // The dump shows nlohmann's sorted key order, not the parsed order.
  EXPECT_EQ(back.dump(), R"({"f":1.5,"l":[null,"x"],"s":-1,"u":2})");
  // Unsigned, Signed and Float nodes map to nlohmann's unsigned, signed and float number types.
  EXPECT_TRUE(back["u"].is_number_unsigned());
  EXPECT_TRUE(back["s"].is_number_integer() && !back["s"].is_number_unsigned());
  EXPECT_TRUE(back["f"].is_number_float());
}

// One limit for every entry point: the typed parser's, the text check's and the
// value check's agree at 127 levels, and brackets inside strings never count.
TEST(JsonNesting, OneLimitForTextsValuesAndDocuments) {
  // Opens depth containers, alternating '[' and {"k": from the outside, puts inner (or 1) at the
  // centre, then closes them in reverse so each closer matches its opener. For example, nested(3)
  // is [{"k":[1]}].
  auto nested = [](int depth, std::string_view inner = "") {
    std::string text;
    for (int i = 0; i < depth; ++i) text += i % 2 ? "{\"k\":" : "[";
    text += inner.empty() ? "1" : inner;
    for (int i = depth - 1; i >= 0; --i) text += i % 2 ? "}" : "]";
    return text;
  };
  struct Case {
    std::string text;
    bool within;
  };
  // 127 levels is the deepest accepted, and 128 or 20000 fail.
  const std::vector<Case> cases = {
      {nested(127), true},
      {nested(128), false},
      {nested(20000), false},
      {nested(127, R"("[[[[{{{{\"[[[[")"), true},  // brackets and an escaped quote inside a string
      {std::string(200, ']') + nested(127), true},  // stray closers do not buy depth
      {std::string(128, '['), false},               // unfinished texts are still measured
  };
  // nesting_within_limit must match each case. parse_document must yield a discarded value unless
  // the text is both valid and within the limit. For valid texts, parse and
  // value_nesting_within_limit must agree with the text check.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(json::nesting_within_limit(c.text), c.within);
    nlohmann::json doc = json::parse_document(c.text);
    bool valid = nlohmann::json::accept(c.text);
    EXPECT_EQ(!doc.is_discarded(), c.within && valid);
    if (valid && c.within) {
      EXPECT_TRUE(json::parse(c.text).has_value());
      EXPECT_TRUE(json::value_nesting_within_limit(doc));
    } else if (valid) {
      // A valid text over the limit fails in parse with the recursion message rather than a syntax
      // error.
      EXPECT_EQ(json::parse(c.text).error().message, "recursion limit exceeded");
    }
  }

  // A value built in code, deeper than any text would be allowed to make it.
  nlohmann::json deep = 1;
  // Each pass moves the current value under "k" in a fresh object, adding one level without
  // copying the inner tree.
  for (int i = 0; i < 20000; ++i) {
    nlohmann::json outer = nlohmann::json::object();
    outer["k"] = std::move(deep);
    deep = std::move(outer);
  }
  EXPECT_FALSE(json::value_nesting_within_limit(deep));
  EXPECT_TRUE(json::value_nesting_within_limit(nlohmann::json(5)));
  // parse_document also discards text that is merely invalid, not only text that is too deep.
  EXPECT_TRUE(json::parse_document("[1,").is_discarded());
}
