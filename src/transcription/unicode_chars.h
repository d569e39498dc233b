// Character-level helpers shared by the clean-up steps: walking UTF-8 text by
// Unicode scalar values and the character classes the steps rely on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korva::transcription::chars {

// The scalar value at s[i], advancing i; an ill-formed sequence reads as
// U+FFFD and is skipped as a whole.
char32_t next(std::string_view s, std::size_t& i);
void append(std::string& out, char32_t c);

bool is_alphabetic(char32_t c);    // the Alphabetic property
bool is_numeric(char32_t c);       // general categories Nd, Nl, No
bool is_alphanumeric(char32_t c);  // either of the two
bool is_uppercase(char32_t c);     // the Uppercase property
bool is_whitespace(char32_t c);    // the White_Space property
// Characters a regex word boundary test looks through to the one before:
// Grapheme_Extend (combining marks and the like) and format characters (Cf).
bool is_boundary_transparent(char32_t c);

// Full (possibly multi-character) case mapping of one character, without context.
std::string lower(char32_t c);
std::string upper(char32_t c);

bool has_alphanumeric(std::string_view s);
// The last character that is not white space; 0 when there is none.
char32_t last_non_whitespace(std::string_view s);
// The pieces of `s` between runs of white space; no empty pieces.
std::vector<std::string_view> split_whitespace(std::string_view s);

}  // namespace korva::transcription::chars
