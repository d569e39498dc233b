// Removing hesitation sounds ("uh", "hmm", ...) from a transcript.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace korva::transcription {

// The fillers removed in every language, in order.
const std::vector<std::string>& builtin_filler_words();
// The built-in fillers followed by the extra ones of the language (by its
// primary subtag, compared exactly: "en", "de", "fr").
std::vector<std::string> filler_words_for(const std::optional<std::string>& language);

// The whole-word, case-insensitive pattern of one filler, taking one directly
// following comma or full stop with it.
std::expected<text::Regex, std::string> filler_word_regex(std::string_view word);

// Appends `piece` to `out`; when `capitalize` is set, the first alphanumeric
// character of the piece is upper-cased and the flag cleared. A piece without
// one leaves the flag set.
void append_capitalizing(std::string& out, std::string_view piece, bool& capitalize);

// The user's own filler words, each compiled to its pattern once; words whose
// pattern cannot be built are left out.
class CustomFillerPatterns {
 public:
  explicit CustomFillerPatterns(const std::vector<std::string>& words);
  const std::vector<text::Regex>& patterns() const { return patterns_; }

 private:
  std::vector<text::Regex> patterns_;
};

// Removes the fillers: the user's own list when given (no built-in words then),
// else the built-in list with the language's extras. A filler that opened a
// sentence hands its capital letter on to the next word. The words are taken
// one after the other, each from what the ones before left. User patterns
// that cannot be built are skipped; a built-in one that cannot be built throws.
std::string remove_filler_words(std::string_view text,
                                const std::optional<std::vector<std::string>>& custom_filler_words,
                                const std::optional<std::string>& language);
// The same with the user's patterns already compiled (none: the built-in list).
std::string remove_filler_words(std::string_view text, const CustomFillerPatterns* custom,
                                const std::optional<std::string>& language);

}  // namespace korva::transcription
