// The rules every line of a message read off the screen goes through, whether
// it came from the accessibility tree or from OCR: what is only a time stamp,
// which header names the sender, which note or link is noise, what counts as
// an emoji reaction, and how long a message may be.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korva::crosslang {

// Longest message text kept, in characters; a longer one is cut and ends in "…".
inline constexpr std::size_t kMaxMessageChars = 1200;

// Whether a short text only says when a message was sent: «10:32», «14h30»,
// «12/05/2024», «Yesterday at 10:32», «12 May 2024». At most 48 characters.
bool looks_like_timestamp(std::string_view text);

// The sender of a header line such as «Alice 10:32» or «Alice, yesterday at
// 10:32»: the words before the first split point (at most 4 words in, at most
// 5 words after) whose rest is a time stamp, without trailing ",-|·–—", when
// they still hold a letter.
std::optional<std::string> split_author_header(std::string_view line);

// The text without its words that are links; pieces are cut at single spaces
// and rejoined with single spaces, so runs of spaces survive.
std::string strip_urls(std::string_view text);

// «(edited)», «(bearbeitet)»: one word in parentheses, at most 18 characters.
bool is_parenthesised_note(std::string_view text);

// The line without links, normalised; none when the line is a time stamp, a
// note, or nothing is left.
std::optional<std::string> clean_line(std::string_view text);

// A reaction or emoji alone: 1 to 12 characters, no letter or digit, and at
// least one character that is neither ASCII punctuation nor white space.
bool is_emoji_like(std::string_view text);

// The first kMaxMessageChars characters, followed by "…" when the text was longer.
std::string truncate_message(std::string_view text);

}  // namespace korva::crosslang
