#include "transcription/filler_words.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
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

// The built-in words of a language and one pattern for all of them, with
// each word as its own group, so that one search finds every filler of the
// text and names the word it is.
struct BuiltinFillers {
  std::vector<std::string> words;
  text::Regex combined;
};

// The languages with extra words, after the list for every other language.
constexpr std::array<const char*, 4> kFillerLanguages{"", "en", "de", "fr"};

const BuiltinFillers& builtin_fillers(const std::optional<std::string>& language) {
  static OnceCell<std::vector<BuiltinFillers>> cell;
  const auto& all = cell.get_or_init([] {
    std::vector<BuiltinFillers> built;
    for (const char* code : kFillerLanguages) {
      std::vector<std::string> words = filler_words_for(*code ? std::optional<std::string>(code) : std::nullopt);
      std::string alternatives;
      for (const std::string& w : words) {
        if (!alternatives.empty()) alternatives += '|';
        alternatives += fmt::format("({})", text::regex_escape(w));
      }
      auto combined = text::Regex::compile(fmt::format("(?i)\\b(?:{})\\b[,.]?", alternatives));
      if (!combined) throw std::runtime_error(combined.error());
      built.push_back(BuiltinFillers{std::move(words), std::move(*combined)});
    }
    return built;
  });
  if (language) {
    const std::string_view primary = primary_subtag(*language);
    for (std::size_t k = 1; k < kFillerLanguages.size(); ++k) {
      if (primary == kFillerLanguages[k]) return all[k];
    }
  }
  return all[0];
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

// Whether the word boundaries of the filler patterns in `text` stay as they
// are when fillers are cut out: the text is well-formed and has no character
// the boundary test looks through (combining marks, format characters), so
// the characters meeting at a cut decide nothing new.
bool boundaries_survive_cuts(std::string_view text) {
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return true;
  if (!text::is_valid_utf8(text)) return false;
  for (std::size_t i = 0; i < text.size();) {
    if (chars::is_boundary_transparent(chars::next(text, i))) return false;
  }
  return true;
}

struct Filler {
  std::size_t begin;
  std::size_t end;
  std::size_t word;  // its place in the list: the pass that removes it
};

// The built-in fillers of a language removed from `text` as the word-by-word
// passes do it, from a single search. Each word's pass cuts its fillers out of
// what the earlier passes left; a filler that begins with a capital (in that
// text: an earlier pass may have capitalized it) where a sentence starts
// hands the capital on to the next letter or digit that pass keeps. Which
// stretches are fillers does not depend on the order, so one search finds them
// all; the passes are then replayed over the found stretches alone.
std::string remove_builtin_fillers(std::string_view text, const BuiltinFillers& fillers) {
  std::vector<Filler> found;
  for (const text::Match& m : fillers.combined.find_all(text)) {
    std::size_t word = 0;
    while (word + 1 < m.groups.size() && !m.groups[word + 1]) ++word;
    found.push_back({m.begin, m.end, word});
  }
  if (found.empty()) return std::string(text);

  std::vector<std::size_t> capitalized;  // byte offsets of characters upper-cased
  auto is_capitalized = [&](std::size_t at) {
    return std::find(capitalized.begin(), capitalized.end(), at) != capitalized.end();
  };
  // The first letter or digit in [from, to) that pass `word` keeps: not in a
  // filler of an earlier pass.
  auto capitalize_next = [&](std::size_t from, std::size_t to, std::size_t word) {
    std::size_t f = 0;
    for (std::size_t i = from; i < to;) {
      while (f < found.size() && found[f].end <= i) ++f;
      if (f < found.size() && found[f].begin <= i && found[f].word < word) {
        i = found[f].end;
        continue;
      }
      const std::size_t at = i;
      if (chars::is_alphanumeric(chars::next(text, i))) {
        if (!is_capitalized(at)) capitalized.push_back(at);
        return true;
      }
    }
    return false;
  };
  // Whether the text pass `word` has kept before `at` ends a sentence or is
  // blank; fillers of that pass and the earlier ones are gone from it.
  auto at_sentence_start_before = [&](std::size_t at, std::size_t word) {
    std::size_t piece_end = at;
    for (std::size_t f = found.size(); f-- > 0;) {
      if (found[f].begin >= at || found[f].word > word) continue;
      const std::string_view piece = text.substr(found[f].end, piece_end - found[f].end);
      if (chars::last_non_whitespace(piece) != 0) return at_sentence_start(piece);
      piece_end = found[f].begin;
    }
    return at_sentence_start(text.substr(0, piece_end));
  };

  std::vector<std::size_t> words;
  for (const Filler& f : found) words.push_back(f.word);
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  for (std::size_t word : words) {
    bool capitalize = false;
    std::size_t kept_from = 0;
    for (const Filler& f : found) {
      if (f.word != word) continue;
      if (capitalize) capitalize = !capitalize_next(kept_from, f.begin, word);
      std::size_t i = f.begin;
      const char32_t first = chars::next(text, i);
      bool upper = chars::is_uppercase(first);
      if (is_capitalized(f.begin)) {
        const std::string raised = chars::upper(first);
        std::size_t j = 0;
        upper = !raised.empty() && chars::is_uppercase(chars::next(raised, j));
      }
      if (upper && at_sentence_start_before(f.begin, word)) capitalize = true;
      kept_from = f.end;
    }
    if (capitalize) capitalize_next(kept_from, text.size(), word);
  }

  std::sort(capitalized.begin(), capitalized.end());
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t next_cap = 0;
  auto keep = [&](std::size_t from, std::size_t to) {
    while (next_cap < capitalized.size() && capitalized[next_cap] < from) ++next_cap;
    while (next_cap < capitalized.size() && capitalized[next_cap] < to) {
      std::size_t at = capitalized[next_cap++];
      out.append(text.substr(from, at - from));
      std::size_t i = at;
      out += chars::upper(chars::next(text, i));
      from = i;
    }
    out.append(text.substr(from, to - from));
  };
  for (const Filler& f : found) {
    keep(copied, f.begin);
    copied = f.end;
  }
  keep(copied, text.size());
  return out;
}

}  // namespace

CustomFillerPatterns::CustomFillerPatterns(const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    if (auto pattern = filler_word_regex(word)) patterns_.push_back(std::move(*pattern));
  }
}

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
  if (!custom_filler_words) return remove_filler_words(text, nullptr, language);
  const CustomFillerPatterns patterns(*custom_filler_words);
  return remove_filler_words(text, &patterns, language);
}

std::string remove_filler_words(std::string_view text, const CustomFillerPatterns* custom,
                                const std::optional<std::string>& language) {
  if (custom) {
    // The user's words may overlap ("you know", "know"), so their order
    // matters: each pass runs over what the one before left.
    std::string current(text);
    for (const text::Regex& pattern : custom->patterns()) current = apply_pattern(current, pattern);
    return current;
  }
  if (boundaries_survive_cuts(text)) return remove_builtin_fillers(text, builtin_fillers(language));
  std::string current(text);
  for (const std::string& word : filler_words_for(language)) current = apply_pattern(current, builtin_pattern(word));
  return current;
}

}  // namespace korva::transcription
