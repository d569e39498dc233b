#include "transcription/filler_words.h"

#include <fmt/format.h>

#include <map>
#include <stdexcept>

#include "base/once.h"
#include "transcription/language_evidence.h"
#include "transcription/unicode_chars.h"

namespace korva::transcription {

namespace {

// Whether a filler that starts with a capital here opened a sentence: nothing
// but white space before it, or a sentence end as the last visible character.
bool at_sentence_start(std::string_view out) {
  char32_t last = chars::last_non_whitespace(out);
  return last == 0 || last == U'.' || last == U'!' || last == U'?' || last == U'\u2026';
}

// The patterns of the built-in and extra words never change, so they are
// compiled once per process: the first call builds them all.
const text::Regex& builtin_pattern(const std::string& word) {
  static OnceCell<std::map<std::string, text::Regex>> cell;
  const auto& patterns = cell.get_or_init([] {
    std::map<std::string, text::Regex> built;
    for (const char* language : {"", "en", "de", "fr"}) {
      for (const std::string& w : filler_words_for(*language ? std::optional<std::string>(language) : std::nullopt)) {
        if (built.contains(w)) continue;
        auto pattern = filler_word_regex(w);
        if (!pattern) throw std::runtime_error(pattern.error());
        built.emplace(w, std::move(*pattern));
      }
    }
    return built;
  });
  return patterns.at(word);
}

std::string apply_pattern(std::string_view text, const text::Regex& pattern) {
  std::string out;
  out.reserve(text.size());
  bool capitalize = false;
  std::size_t copied = 0;
  for (const text::Match& m : pattern.find_all(text)) {
    append_capitalizing(out, text.substr(copied, m.begin - copied), capitalize);
    if (m.end > m.begin) {
      std::size_t i = m.begin;
      char32_t first = chars::next(text, i);
      if (chars::is_uppercase(first) && at_sentence_start(out)) capitalize = true;
    }
    copied = m.end;
  }
  append_capitalizing(out, text.substr(copied), capitalize);
  return out;
}

}  // namespace

const std::vector<std::string>& builtin_filler_words() {
  static const std::vector<std::string> words{"uh",  "uhm", "umm", "uhh", "uhhh", "ehh", "ehm",
                                              "ahm", "hmm", "hm",  "mmm", "хм",   "ммм"};
  return words;
}

std::vector<std::string> filler_words_for(const std::optional<std::string>& language) {
  std::vector<std::string> words = builtin_filler_words();
  if (!language) return words;
  std::string_view primary = primary_subtag(*language);
  if (primary == "en") {
    words.insert(words.end(), {"um", "ah", "eh"});
  } else if (primary == "de") {
    words.insert(words.end(), {"äh", "ähm"});
  } else if (primary == "fr") {
    words.emplace_back("euh");
  }
  return words;
}

std::expected<text::Regex, std::string> filler_word_regex(std::string_view word) {
  return text::Regex::compile(fmt::format("(?i)\\b{}\\b[,.]?", text::regex_escape(word)));
}

void append_capitalizing(std::string& out, std::string_view piece, bool& capitalize) {
  if (!capitalize) {
    out.append(piece);
    return;
  }
  for (std::size_t i = 0; i < piece.size();) {
    std::size_t at = i;
    char32_t c = chars::next(piece, i);
    if (chars::is_alphanumeric(c)) {
      out.append(piece.substr(0, at));
      out += chars::upper(c);
      out.append(piece.substr(i));
      capitalize = false;
      return;
    }
  }
  out.append(piece);
}

std::string remove_filler_words(std::string_view text,
                                const std::optional<std::vector<std::string>>& custom_filler_words,
                                const std::optional<std::string>& language) {
  std::string current(text);
  if (custom_filler_words) {
    std::vector<text::Regex> patterns;
    for (const std::string& word : *custom_filler_words) {
      if (auto pattern = filler_word_regex(word)) patterns.push_back(std::move(*pattern));
    }
    for (const text::Regex& pattern : patterns) current = apply_pattern(current, pattern);
  } else {
    for (const std::string& word : filler_words_for(language)) current = apply_pattern(current, builtin_pattern(word));
  }
  return current;
}

}  // namespace korva::transcription
