// Small text rules shared by everything that reads a conversation off the
// screen: the clean-up every screen text gets, and the tests that tell an
// author's name from a link.
#pragma once

#include <string>
#include <string_view>

namespace korva::crosslang {

// Drops invisible format characters (zero-width spaces and joiners, direction
// marks and embeddings, word joiner, byte-order mark, soft hyphen), turns every
// run of white space into one space and removes it at both ends. Ill-formed
// UTF-8 reads as U+FFFD.
std::string normalize_text(std::string_view text);

// Whether the trimmed text could be a person's or a group's name: 1 to 40
// characters, at most 4 words, at least one letter, and not a link.
bool looks_like_name(std::string_view text);

// Whether the text, after any leading quotes, "(", "<" or "[", starts a web
// link: "http://", "https://" or (7 bytes or more) "www.", in any ASCII case.
bool looks_like_url(std::string_view text);

// The lower-cased words of a name or title, separators ("|@,·—–()[]:") and
// lone "-" removed, joined by single spaces with one space at each end, so one
// key can be searched in another for whole words («Team (Work) - Chat» →
// « team work chat »).
std::string name_match_key(std::string_view text);

}  // namespace korva::crosslang
