/*
 * Parses JSON text into Node trees that record where each value starts, where it ends and where
 * the white space after it ends. It also converts between Node and nlohmann::json and builds the
 * error texts and typed reads that report mismatches at those positions. Parser reads byte by byte
 * and keeps the failure with the number of bytes consumed; that count becomes a line and column
 * only when an error is returned. Nesting is bounded on every path: the parser counts depth down,
 * nesting_within_limit scans raw text before nlohmann parses it, and value_nesting_within_limit
 * walks a built value without recursion.
 */
#include "base/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/debug_form.h"
#include "base/number_text.h"

namespace korva::json {

// Linear search in document order; when a name repeats, the first member with it is returned.
const Node* Node::find(std::string_view name) const {
  for (const Member& m : members) {
    if (m.name == name) return &m.value;
  }
  return nullptr;
}

std::string Error::display() const {
  if (!pos.known()) return message;
  return fmt::format("{} at line {} column {}", message, pos.line, pos.column);
}

// ---- Parser ----------------------------------------------------------------

namespace {

// Syntax error texts of the streaming reader.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// Deepest nesting of arrays and objects: the 128th open bracket fails.
constexpr int kDepthLimit = kMaxNesting + 1;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a non-hex character, so the caller can test the result instead of checking
// separately.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes a code point as 1 to 4 bytes, chosen by its range. escape passes only values up to
// 0x10FFFF that are not surrogates, because it rejects lone surrogates and combines pairs.
void push_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Accepts only well-formed UTF-8. Lead bytes must be C2–DF, E0–EF or F0–F4; C0, C1 and F5 and
// above never start a sequence. The narrowed range for the first continuation byte rejects
// overlong forms (E0 needs A0 or more, F0 needs 90 or more), surrogates (ED only up to 9F) and
// code points above U+10FFFF (F4 only up to 8F).
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    int extra = 0;
    unsigned lo = 0x80;
    unsigned hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // The sequence needs the bytes i+1 through i+extra, so i+extra must still lie inside the text;
    // for example, "\xE2\x82" at the very end fails here.
    if (i + static_cast<std::size_t>(extra) >= n) return false;
    for (int k = 1; k <= extra; ++k) {
      auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      unsigned min = k == 1 ? lo : 0x80;
      unsigned max = k == 1 ? hi : 0xBF;
      if (c < min || c > max) return false;
    }
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

struct Failure {
  std::string_view message;
  std::size_t index;  // bytes consumed when the reader stopped
};

// A recursive-descent reader that consumes the text byte by byte like a
// streaming reader, so that every error stops at the same byte.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  // After the value only white space may follow; root.after marks where that white space ends.
  Result<Node> run() {
    Node root;
    if (!value(root)) return std::unexpected(to_error());
    skip_ws();
    root.after = here();
    if (i_ < s_.size()) {
      // The offending byte is counted: "1 2" fails as trailing characters at column 3.
      peek_fail(kTrailingCharacters);
      return std::unexpected(to_error());
    }
    return root;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  // line_ and line_start_ are updated only by skip_ws and feed here(); to_error recounts lines on
  // its own.
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;
  // Counts down by one for each open container; reaching zero is the recursion limit.
  int depth_ = kDepthLimit;
  // Holds only the most recent failure, set just before false is passed back up the chain of
  // calls.
  Failure failure_{};

  // Position of the current index. Line feeds are only ever consumed as white
  // space (inside strings they are errors), so tracking them there suffices.
  Pos here() const {
    // The column is the number of bytes consumed since the line start, not a count of characters.
    return Pos{line_, static_cast<std::uint32_t>(i_ - line_start_)};
  }

  Error to_error() const {
    // Recount from the start: an error may stand after a line feed that was
    // consumed inside a string.
    std::size_t idx = failure_.index;
    std::uint32_t line = 1;
    std::size_t start = 0;
    for (std::size_t k = 0; k < idx; ++k) {
      if (s_[k] == '\n') {
        ++line;
        start = k + 1;
      }
    }
    // The column counts bytes from the line start to the failure index, so with peek_fail it is
    // the 1-based column of the offending byte. In "[1 2]" the '2' stands at index 3, the failure
    // index is 4 and the column is 4.
    return Error{std::string(failure_.message), Pos{line, static_cast<std::uint32_t>(idx - start)}};
  }

  // Fails where reading stands.
  bool fail(std::string_view message) {
    failure_ = {message, i_};
    return false;
  }
  bool fail_at(std::string_view message, std::size_t index) {
    failure_ = {message, index};
    return false;
  }
  // Fails counting the byte that was looked at but not consumed.
  bool peek_fail(std::string_view message) {
    // Clamped so that a failure at the end of the text does not count a byte that isn't there.
    failure_ = {message, std::min(s_.size(), i_ + 1)};
    return false;
  }

  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }

  // Only space, tab, CR and LF count as white space; an LF also moves the line tracking used by
  // here().
  void skip_ws() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '\n') {
        ++i_;
        ++line_;
        line_start_ = i_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
      } else {
        break;
      }
    }
  }

  bool value(Node& out) {
    skip_ws();
    if (at_end()) return peek_fail(kEofValue);
    // start is the position of the value's first byte; end, set once the value is read, is the
    // position just past its last byte.
    out.start = here();
    bool ok = false;
    switch (peek()) {
      case 'n':
        ++i_;
        out.kind = Kind::Null;
        ok = ident("ull");
        break;
      case 't':
        ++i_;
        out.kind = Kind::Bool;
        out.boolean = true;
        ok = ident("rue");
        break;
      case 'f':
        ++i_;
        out.kind = Kind::Bool;
        out.boolean = false;
        ok = ident("alse");
        break;
      case '-':
        ++i_;
        // The sign is consumed here, so number() steps back one byte to include it in the text it
        // gives to from_chars.
        ok = number(out, false);
        break;
      case '"':
        ++i_;
        out.kind = Kind::String;
        ok = string(out.text);
        break;
      case '[':
        // The depth is taken before the bracket is consumed, so the recursion-limit error counts
        // the bracket itself; once the container is read, the depth is given back.
        if (--depth_ == 0) return peek_fail(kRecursionLimit);
        ++i_;
        out.kind = Kind::Array;
        ok = array(out);
        ++depth_;
        break;
      case '{':
        if (--depth_ == 0) return peek_fail(kRecursionLimit);
        ++i_;
        out.kind = Kind::Object;
        ok = object(out);
        ++depth_;
        break;
      default:
        if (is_digit(peek())) {
          ok = number(out, true);
          break;
        }
        return peek_fail(kExpectedValue);
    }
    if (!ok) return false;
    out.end = here();
    // after starts equal to end; the enclosing array or object reader then moves it past any white
    // space that follows.
    out.after = out.end;
    return true;
  }

  // Checks the rest of a keyword byte by byte: "nul" at the end of the text fails as EOF while
  // parsing a value, and "nuxl" fails as expected ident once the 'x' is consumed.
  bool ident(std::string_view rest) {
    for (char expected : rest) {
      if (at_end()) return fail(kEofValue);
      char c = s_[i_++];
      if (c != expected) return fail(kExpectedIdent);
    }
    return true;
  }

  bool array(Node& out) {
    bool first = true;
    for (;;) {
      skip_ws();
      // Moves the previous item's after past the white space between it and the next ',' or ']'.
      if (!out.items.empty()) out.items.back().after = here();
      if (at_end()) return peek_fail(kEofList);
      char c = peek();
      if (c == ']') break;
      // A comma is taken only after an item. "[,1]" reaches value() at the comma and fails as
      // expected value, "[1,]" fails as trailing comma, and "[1 2]" fails as expected `,` or `]`.
      if (c == ',' && !first) {
        ++i_;
        skip_ws();
        if (at_end()) return peek_fail(kEofValue);
        if (peek() == ']') return peek_fail(kTrailingComma);
      } else if (first) {
        first = false;
      } else {
        return peek_fail(kExpectedListCommaOrEnd);
      }
      out.items.emplace_back();
      if (!value(out.items.back())) return false;
    }
    ++i_;
    return true;
  }

  bool object(Node& out) {
    bool first = true;
    for (;;) {
      skip_ws();
      // Same as for arrays: the previous member's value gets an after that skips the white space
      // before the next ',' or '}'.
      if (!out.members.empty()) out.members.back().value.after = here();
      if (at_end()) return peek_fail(kEofObject);
      char c = peek();
      if (c == '}') break;
      if (c == ',' && !first) {
        ++i_;
        skip_ws();
      } else if (first) {
        first = false;
      } else {
        return peek_fail(kExpectedObjectCommaOrEnd);
      }
      if (at_end()) return peek_fail(kEofValue);
      c = peek();
      // Cases such as "{\"a\":1,}" fail here as trailing comma, while "{,}" reaches the key check
      // and fails as key must be a string.
      if (c == '}') return peek_fail(kTrailingComma);
      if (c != '"') return peek_fail(kKeyMustBeString);
      ++i_;
      out.members.emplace_back();
      Member& m = out.members.back();
      if (!string(m.name)) return false;
      // name_end is just past the closing quote of the name; colon is the position, after white
      // space, where the ':' must stand.
      m.name_end = here();
      skip_ws();
      m.colon = here();
      if (at_end()) return peek_fail(kEofObject);
      if (peek() != ':') return peek_fail(kExpectedColon);
      ++i_;
      if (!value(m.value)) return false;
    }
    ++i_;
    return true;
  }

  // Reads four hex digits of a \u escape.
  bool hex4(std::uint32_t& out) {
    // With fewer than four bytes left, reading moves to the end of the text and fails as EOF
    // inside the string.
    if (s_.size() - i_ < 4) {
      i_ = s_.size();
      return fail(kEofString);
    }
    std::uint32_t n = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
      int h = hex_value(s_[i_ + static_cast<std::size_t>(k)]);
      if (h < 0) ok = false;
      n = (n << 4) | static_cast<std::uint32_t>(h < 0 ? 0 : h);
    }
    i_ += 4;
    if (!ok) return fail(kInvalidEscape);
    out = n;
    return true;
  }

  bool escape(std::string& out) {
    if (at_end()) return fail(kEofString);
    char c = s_[i_++];
    switch (c) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': break;
      default: return fail(kInvalidEscape);
    }
    std::uint32_t n = 0;
    if (!hex4(n)) return false;
    // A trailing surrogate cannot open a pair.
    if (n >= 0xDC00 && n <= 0xDFFF) return fail(kLoneSurrogate);
    if (n < 0xD800 || n > 0xDBFF) {
      push_utf8(out, n);
      return true;
    }
    // A leading surrogate must be followed by an escaped trailing one.
    if (at_end()) return fail(kEofString);
    if (s_[i_++] != '\\') return fail(kEndOfHexEscape);
    if (at_end()) return fail(kEofString);
    if (s_[i_++] != 'u') return fail(kEndOfHexEscape);
    std::uint32_t n2 = 0;
    if (!hex4(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(kLoneSurrogate);
    push_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return true;
  }

  // Reads a string after its opening quote.
  bool string(std::string& out) {
    for (;;) {
      std::size_t run = i_;
      while (i_ < s_.size()) {
        auto b = static_cast<unsigned char>(s_[i_]);
        // Bytes are copied in runs that stop at a quote, a backslash or a byte below 0x20; a raw
        // control byte, a line feed included, ends the string with an error.
        if (b == '"' || b == '\\' || b < 0x20) break;
        ++i_;
      }
      out.append(s_.substr(run, i_ - run));
      if (at_end()) return fail(kEofString);
      char c = s_[i_++];
      if (c == '"') {
        // The text is checked as a whole once it is complete.
        if (!valid_utf8(out)) return fail(kInvalidCodePoint);
        return true;
      }
      if (c == '\\') {
        if (!escape(out)) return false;
        continue;
      }
      return fail(kControlCharacter);
    }
  }

  // Reads a number; for a negative one the '-' is already consumed.
  bool number(Node& out, bool positive) {
    // begin includes the '-' of a negative number, which value() has already consumed.
    const std::size_t begin = positive ? i_ : i_ - 1;
    if (at_end()) return fail(kEofValue);
    char first = s_[i_++];
    std::uint64_t significand = 0;
    bool overflowed = false;  // more integer digits than fit in u64
    if (first == '0') {
      // A leading zero may not be followed by another digit: "01" fails, while "0" and "0.1" pass.
      if (!at_end() && is_digit(peek())) return peek_fail(kInvalidNumber);
    } else if (first >= '1' && first <= '9') {
      significand = static_cast<std::uint64_t>(first - '0');
      while (!at_end() && is_digit(peek())) {
        auto digit = static_cast<std::uint64_t>(peek() - '0');
        // The check comes before the multiplication, so significand stays exact. Once a digit
        // would push it past 2^64 - 1, the remaining digits are only skipped and the number is
        // read as a double: 18446744073709551616 becomes about 1.8446744073709552e19.
        if (!overflowed &&
            significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
          overflowed = true;
        }
        if (!overflowed) significand = significand * 10 + digit;
        ++i_;
      }
    } else {
      return fail(kInvalidNumber);
    }

    bool is_float = overflowed;
    // nonzero records whether any significant digit was seen, so an exponent out of range can tell
    // zero apart from a tiny or huge value.
    bool nonzero = significand != 0 || overflowed;
    if (!at_end() && peek() == '.') {
      is_float = true;
      ++i_;
      std::size_t digits = 0;
      while (!at_end() && is_digit(peek())) {
        if (peek() != '0') nonzero = true;
        ++i_;
        ++digits;
      }
      // "1." fails as EOF at the end of the text; "1.x" fails as invalid number.
      if (digits == 0) return peek_fail(at_end() ? kEofValue : kInvalidNumber);
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++i_;
      bool positive_exp = true;
      if (!at_end() && (peek() == '+' || peek() == '-')) {
        positive_exp = peek() == '+';
        ++i_;
      }
      if (at_end()) return fail(kEofValue);
      char c = s_[i_++];
      if (!is_digit(c)) return fail(kInvalidNumber);
      std::int64_t exp = c - '0';
      while (!at_end() && is_digit(peek())) {
        exp = exp * 10 + (peek() - '0');
        // "1e99999999999" fails as out of range, while "0e99999999999" and "1e-99999999999" read
        // as zero with the sign of the number.
        if (exp > std::numeric_limits<std::int32_t>::max()) {
          // The exponent does not fit: infinity is an error, a vanishing value 0.
          if (nonzero && positive_exp) return fail(kNumberOutOfRange);
          while (!at_end() && is_digit(peek())) ++i_;
          out.kind = Kind::Float;
          out.f = positive ? 0.0 : -0.0;
          return true;
        }
        ++i_;
      }
    }

    if (!is_float) {
      if (positive) {
        out.kind = Kind::Unsigned;
        out.u = significand;
      } else if (significand == 0) {
        // "-0" reads as the floating-point negative zero.
        out.kind = Kind::Float;
        out.f = -0.0;
      } else if (significand <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        out.kind = Kind::Signed;
        out.i = static_cast<std::int64_t>(0 - significand);
      } else {
        out.kind = Kind::Float;
        out.f = -static_cast<double>(significand);
      }
      return true;
    }

    // Every other number is read to the nearest double.
    std::string_view text = s_.substr(begin, i_ - begin);
    double value = 0.0;
    // When the text is out of range, from_chars gives no value; tiny then decides whether the
    // number was too small (read as a signed zero) or too large (an error).
    auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    if (res.ec == std::errc::result_out_of_range) {
      if (!nonzero || tiny(text)) {
        value = positive ? 0.0 : -0.0;
      } else {
        return fail(kNumberOutOfRange);
      }
    }
    out.kind = Kind::Float;
    out.f = value;
    return true;
  }

  // Whether a number text that does not fit a double is too small (rather than
  // too large): the place of its first significant digit decides.
  static bool tiny(std::string_view text) {
    // Example: "1e-400" has one integer digit, no leading zeros and exponent -400, so 1 - 0 - 400
    // <= 0 and it is tiny. "1e400" gives 401, so it is not. "0.0001e-320" gives 1 - 4 - 320.
    if (!text.empty() && text.front() == '-') text.remove_prefix(1);
    std::size_t e = text.find_first_of("eE");
    std::string_view mantissa = text.substr(0, e);
    std::int64_t exp = 0;
    if (e != std::string_view::npos) {
      std::string_view et = text.substr(e + 1);
      bool neg = false;
      if (!et.empty() && (et.front() == '+' || et.front() == '-')) {
        neg = et.front() == '-';
        et.remove_prefix(1);
      }
      for (char c : et) exp = exp * 10 + (c - '0');
      if (neg) exp = -exp;
    }
    std::size_t dot = mantissa.find('.');
    auto int_digits = static_cast<std::int64_t>(dot == std::string_view::npos ? mantissa.size() : dot);
    std::int64_t k = 0;  // index of the first significant digit among all digits
    for (char c : mantissa) {
      if (c == '.') continue;
      // k stops at the first nonzero digit; the dot is skipped and not counted.
      if (c != '0') break;
      ++k;
    }
    // The value is about 0.d x 10^(int_digits - k + exp).
    return int_digits - k + exp <= 0;
  }
};

}  // namespace

Result<Node> parse(std::string_view text) { return Parser(text).run(); }

// ---- Nesting limit -----------------------------------------------------------

bool nesting_within_limit(std::string_view text) {
  // Counts brackets only outside strings, so a bracket inside a string never counts, and a close
  // bracket with no open one keeps the depth at zero instead of going below. The text need not be
  // valid JSON: this only bounds depth before nlohmann parses it.
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Skipping the byte after a backslash keeps an escaped quote from ending the string.
      if (c == '\\') ++i;  // the escaped character cannot end the string
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > kMaxNesting) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return true;
}

bool value_nesting_within_limit(const nlohmann::json& value) {
  // Containers still to look into, with their depth.
  std::vector<std::pair<const nlohmann::json*, int>> pending;
  // Scalars need no walk; the root container counts as depth 1 and each child container one more.
  if (value.is_structured()) pending.emplace_back(&value, 1);
  while (!pending.empty()) {
    // An explicit stack replaces recursion, so checking a deeply nested value uses no call depth.
    auto [v, depth] = pending.back();
    pending.pop_back();
    if (depth > kMaxNesting) return false;
    // Iterating a container yields the array items or the object values.
    for (const auto& item : *v) {
      if (item.is_structured()) pending.emplace_back(&item, depth + 1);
    }
  }
  return true;
}

nlohmann::json parse_document(std::string_view text) {
  // Text nested too deep yields a discarded value without being parsed, and parsing with
  // exceptions turned off also returns a discarded value on a syntax error, so callers test for
  // discarded in both cases.
  if (!nesting_within_limit(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text, nullptr, false);
}

// ---- nlohmann conversion ----------------------------------------------------

Node from_nlohmann(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  // Nodes built here keep their default positions.
  Node n;
  switch (value.type()) {
    case T::null:
    case T::discarded:
      n.kind = Kind::Null;
      break;
    case T::boolean:
      n.kind = Kind::Bool;
      n.boolean = value.get<bool>();
      break;
    case T::number_unsigned:
      n.kind = Kind::Unsigned;
      n.u = value.get<std::uint64_t>();
      break;
    case T::number_integer: {
      // Values built in code hold non-negative integers as signed ones too.
      auto i = value.get<std::int64_t>();
      if (i >= 0) {
        n.kind = Kind::Unsigned;
        n.u = static_cast<std::uint64_t>(i);
      } else {
        n.kind = Kind::Signed;
        n.i = i;
      }
      break;
    }
    case T::number_float:
      n.kind = Kind::Float;
      n.f = value.get<double>();
      break;
    case T::string:
      n.kind = Kind::String;
      n.text = value.get_ref<const std::string&>();
      break;
    case T::array:
      n.kind = Kind::Array;
      n.items.reserve(value.size());
      for (const auto& item : value) n.items.push_back(from_nlohmann(item));
      break;
    case T::object:
      n.kind = Kind::Object;
      n.members.reserve(value.size());
      // Members follow nlohmann::json's key order, which is sorted with each key once.
      for (const auto& [key, item] : value.items()) {
        n.members.push_back(Member{key, Pos{}, from_nlohmann(item)});
      }
      break;
    // Binary data becomes an array of byte values from 0 to 255.
    case T::binary:
      n.kind = Kind::Array;
      for (std::uint8_t b : value.get_binary()) {
        Node item;
        item.kind = Kind::Unsigned;
        item.u = b;
        n.items.push_back(std::move(item));
      }
      break;
  }
  return n;
}

nlohmann::json to_nlohmann(const Node& node) {
  switch (node.kind) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return node.boolean;
    case Kind::Unsigned: return node.u;
    case Kind::Signed: return node.i;
    case Kind::Float: return node.f;
    case Kind::String: return node.text;
    case Kind::Array: {
      nlohmann::json out = nlohmann::json::array();
      for (const Node& item : node.items) out.push_back(to_nlohmann(item));
      return out;
    }
    case Kind::Object: {
      nlohmann::json out = nlohmann::json::object();
      // Assigning by name makes a later member with a repeated name replace an earlier one.
      for (const Member& m : node.members) out[m.name] = to_nlohmann(m.value);
      return out;
    }
  }
  return nullptr;
}

// ---- Error texts --------------------------------------------------------------

namespace {
std::string describe_float(double f) { return fmt::format("floating point `{}`", format_f64(f)); }
}  // namespace

std::string describe(const Node& value) {
  switch (value.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return value.boolean ? "boolean `true`" : "boolean `false`";
    // Each text names the kind and shows the value in backticks, as in "integer `42`"; strings are
    // shown quoted by debug_quote.
    case Kind::Unsigned: return fmt::format("integer `{}`", value.u);
    case Kind::Signed: return fmt::format("integer `{}`", value.i);
    case Kind::Float: return describe_float(value.f);
    case Kind::String: return "string " + debug_quote(value.text);
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "null";
}

std::string describe(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  // Mirrors the Node version, plus "byte array" for binary values.
  switch (value.type()) {
    case T::null:
    case T::discarded: return "null";
    case T::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case T::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case T::number_float: return describe_float(value.get<double>());
    case T::string: return "string " + debug_quote(value.get_ref<const std::string&>());
    case T::array: return "sequence";
    case T::object: return "map";
    case T::binary: return "byte array";
  }
  return "null";
}

// {"a"} gives "`a`", {"a", "b"} gives "`a` or `b`", and three names give "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0: return "there are no variants";
    case 1: return fmt::format("`{}`", names[0]);
    case 2: return fmt::format("`{}` or `{}`", names[0], names[1]);
    default: {
      std::string out = "one of ";
      for (std::size_t k = 0; k < names.size(); ++k) {
        if (k > 0) out += ", ";
        out += fmt::format("`{}`", names[k]);
      }
      return out;
    }
  }
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  if (expected.empty()) return fmt::format("unknown variant `{}`, there are no variants", name);
  return fmt::format("unknown variant `{}`, expected {}", name, one_of(expected));
}

std::string unknown_field(std::string_view name, std::span<const std::string_view> expected) {
  if (expected.empty()) return fmt::format("unknown field `{}`, there are no fields", name);
  return fmt::format("unknown field `{}`, expected {}", name, one_of(expected));
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string duplicate_field(std::string_view name) {
  return fmt::format("duplicate field `{}`", name);
}

// A container's mismatch is reported where it opens; a scalar's is reported just past its last
// byte.
Pos mismatch_pos(const Node& v) {
  return v.kind == Kind::Array || v.kind == Kind::Object ? v.start : v.end;
}

Error type_error(const Node& v, std::string_view expected) {
  return Error{invalid_type(describe(v), expected), mismatch_pos(v)};
}

Error value_error(const Node& v, std::string_view expected) {
  // Used for a value of the right kind that is out of range or not accepted; it is reported past
  // the value's end.
  return Error{invalid_value(describe(v), expected), v.end};
}

// ---- Typed readers --------------------------------------------------------------

Result<bool> read_bool(const Node& v) {
  if (v.kind == Kind::Bool) return v.boolean;
  return std::unexpected(type_error(v, "a boolean"));
}

Result<std::string> read_string(const Node& v) {
  if (v.kind == Kind::String) return v.text;
  return std::unexpected(type_error(v, "a string"));
}

Result<std::optional<std::string>> read_optional_string(const Node& v) {
  if (v.kind == Kind::Null) return std::optional<std::string>{};
  if (v.kind == Kind::String) return std::optional<std::string>{v.text};
  return std::unexpected(type_error(v, "a string"));
}

// A wrong kind is a type error; the right kind out of range is a value error. read_u8 on 300 gives
// "invalid value: integer `300`, expected u8", and on "x" gives "invalid type: string \"x\",
// expected u8".
Result<std::uint64_t> read_unsigned(const Node& v, std::uint64_t max, std::string_view expected) {
  switch (v.kind) {
    case Kind::Unsigned:
      if (v.u <= max) return v.u;
      return std::unexpected(value_error(v, expected));
    case Kind::Signed:
      // A Signed value is accepted when it is not negative; parse and from_nlohmann make Signed
      // only for negatives, so this covers Nodes built in other ways.
      if (v.i >= 0 && static_cast<std::uint64_t>(v.i) <= max) return static_cast<std::uint64_t>(v.i);
      return std::unexpected(value_error(v, expected));
    default:
      return std::unexpected(type_error(v, expected));
  }
}

Result<std::int64_t> read_signed(const Node& v, std::int64_t min, std::int64_t max,
                                 std::string_view expected) {
  switch (v.kind) {
    case Kind::Unsigned:
      // With a negative max no Unsigned value fits, and the check keeps such a max from being
      // converted to a huge unsigned bound.
      if (max >= 0 && v.u <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(v.u);
      return std::unexpected(value_error(v, expected));
    case Kind::Signed:
      if (v.i >= min && v.i <= max) return v.i;
      return std::unexpected(value_error(v, expected));
    default:
      return std::unexpected(type_error(v, expected));
  }
}

namespace {
template <class U>
Result<U> read_narrow_unsigned(const Node& v, std::string_view expected) {
  auto r = read_unsigned(v, std::numeric_limits<U>::max(), expected);
  if (!r) return std::unexpected(std::move(r.error()));
  return static_cast<U>(*r);
}
}  // namespace

Result<std::uint8_t> read_u8(const Node& v) { return read_narrow_unsigned<std::uint8_t>(v, "u8"); }
Result<std::uint16_t> read_u16(const Node& v) { return read_narrow_unsigned<std::uint16_t>(v, "u16"); }
Result<std::uint32_t> read_u32(const Node& v) { return read_narrow_unsigned<std::uint32_t>(v, "u32"); }
Result<std::uint64_t> read_u64(const Node& v) { return read_narrow_unsigned<std::uint64_t>(v, "u64"); }
// Reads the full u64 range but names it "usize" in errors.
Result<std::uint64_t> read_usize(const Node& v) {
  return read_narrow_unsigned<std::uint64_t>(v, "usize");
}

// read_signed has already checked the i32 range, so narrowing never changes the value.
Result<std::int32_t> read_i32(const Node& v) {
  auto r = read_signed(v, std::numeric_limits<std::int32_t>::min(),
                       std::numeric_limits<std::int32_t>::max(), "i32");
  if (!r) return std::unexpected(std::move(r.error()));
  return static_cast<std::int32_t>(*r);
}

Result<std::int64_t> read_i64(const Node& v) {
  return read_signed(v, std::numeric_limits<std::int64_t>::min(),
                     std::numeric_limits<std::int64_t>::max(), "i64");
}

Result<double> read_f64(const Node& v) {
  switch (v.kind) {
    // Integers beyond 2^53 round to the nearest double.
    case Kind::Unsigned: return static_cast<double>(v.u);
    case Kind::Signed: return static_cast<double>(v.i);
    case Kind::Float: return v.f;
    default: return std::unexpected(type_error(v, "f64"));
  }
}

Result<float> read_f32(const Node& v) {
  switch (v.kind) {
    case Kind::Unsigned: return static_cast<float>(v.u);
    case Kind::Signed: return static_cast<float>(v.i);
    case Kind::Float: {
      // Nearest float; beyond the largest float the result is infinite.
      constexpr double kLimit = 3.4028235677973366e38;  // FLT_MAX plus half its last step
      // Converting a finite double outside float's range is undefined in C++, so magnitudes from
      // kLimit upward, which would round past FLT_MAX, become infinity here; NaN and infinities go
      // through the cast unchanged.
      if (std::isfinite(v.f) && std::fabs(v.f) >= kLimit) {
        return v.f < 0 ? -std::numeric_limits<float>::infinity()
                       : std::numeric_limits<float>::infinity();
      }
      return static_cast<float>(v.f);
    }
    default: return std::unexpected(type_error(v, "f32"));
  }
}

Result<std::vector<std::string>> read_string_list(const Node& v) {
  if (v.kind != Kind::Array) return std::unexpected(type_error(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.items.size());
  for (const Node& item : v.items) {
    // The first item that is not a string fails the whole read, at that item's position.
    if (item.kind != Kind::String) return std::unexpected(type_error(item, "a string"));
    out.push_back(item.text);
  }
  return out;
}

// A unit variant is either a string naming it or a map with one key naming it and a null value:
// with the names {"a", "b"}, "b" gives 1 and {"a": null} gives 0.
Result<std::size_t> read_unit_variant(const Node& v, std::span<const std::string_view> names) {
  auto index_of = [&](std::string_view name) -> std::optional<std::size_t> {
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (names[k] == name) return k;
    }
    return std::nullopt;
  };
  if (v.kind == Kind::String) {
    if (auto k = index_of(v.text)) return *k;
    return std::unexpected(Error{unknown_variant(v.text, names), v.end});
  }
  if (v.kind != Kind::Object) return std::unexpected(type_error(v, "string or map"));

  // A document value holds each name once, the last of repeated members.
  const Member* only = v.members.empty() ? nullptr : &v.members.front();
  // Every member must carry the same name, and only ends at the last of them: {"a":null,"a":null}
  // reads the second value, while {"a":null,"b":null} and {} fail at the map's start.
  for (const Member& m : v.members) {
    if (m.name != only->name) {
      only = nullptr;
      break;
    }
    only = &m;
  }
  if (only == nullptr) {
    return std::unexpected(Error{invalid_value("map", "map with a single key"), v.start});
  }
  auto k = index_of(only->name);
  // An error about the key stands just past the key's closing quote.
  if (!k) return std::unexpected(Error{unknown_variant(only->name, names), only->name_end});
  // A non-null value fails as invalid type, expected unit, at that value's position.
  if (!only->value.is_null()) return std::unexpected(type_error(only->value, "unit"));
  return *k;
}

}  // namespace korva::json
