/*
 * Derives a writer's tone profile from sample messages: analyze_message reduces one message to
 * MessageSignals, and infer sums those into per-message rates, a median length, a form of address
 * and a register score that it compares with fixed thresholds. Both read immutable regexes and
 * word tables that tables() builds once from the compiled-in JSON text, aborting the process if
 * that text is malformed. Each message is cut to its first kMaxAnalysedChars characters, has code,
 * links, mentions, handles and tags masked, and is split into words. Japanese and Korean get extra
 * script-specific checks for address and laughter.
 */
#include "crosslang/tone.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "transcription/unicode_chars.h"

namespace korva::crosslang::tone {

// The compiled-in word tables and laughter patterns (tone_words.json).
std::string_view tone_words_text();

namespace {

namespace chars = transcription::chars;

// Weights and thresholds of the profile, compared as 32-bit floats.
constexpr float kMarkerWeight = 3.0f;       // casual and formal shares
constexpr float kExpressiveWeight = 0.5f;
constexpr float kFamiliarWeight = 1.5f;
constexpr float kPoliteWeight = -1.5f;
constexpr float kHonorificWeight = -2.5f;
constexpr float kLongPenalty = 0.5f;
// A score at or above 1.0 gives Casual, one at or below -1.0 gives Formal, and anything between
// gives Neutral.
constexpr float kCasualFrom = 1.0f;
constexpr float kFormalFrom = -1.0f;
constexpr float kShortUpTo = 8.0f;
constexpr float kMediumUpTo = 25.0f;
constexpr float kLotsOfEmojiFrom = 0.4f;
constexpr float kLowercaseFrom = 0.6f;
constexpr float kFinalPeriodFrom = 0.5f;
constexpr float kBareEndingsFrom = 0.6f;
constexpr float kExpressiveFrom = 0.3f;
constexpr float kCjkCharWords = 0.5f;

// Word lists of one language; a language that the JSON names under only some keys keeps the other
// lists empty.
struct LanguageTables {
  std::vector<std::string> slang;
  std::vector<std::string> familiar;
  std::vector<std::string> polite;
  std::vector<std::string> polite_capitalized;  // compared as written
  std::vector<std::string> formal_phrases;      // substrings of the lower-cased message
};

struct Laughter {
  text::Regex pattern;  // against one lower-cased word
  std::string label;
};

// The regexes are built with the struct, so the only part that depends on the JSON is the laughter
// list, the general slang and the language map.
struct Tables {
  // Spans that analyze_message replaces with a space: fenced and inline code, URLs, bracketed
  // mention ids, @handles and #tags.
  text::Regex mask = text::Regex::must(
      R"((?s)```.*?```|`[^`]*`|https?://\S+|www\.\S+|<[@#][!\&]?\d+>|@[\w.-]+|#[\w-]+)");
  text::Regex emoji = text::Regex::must(
      R"(\p{Extended_Pictographic}|<a?:\w+:\d+>|:[a-z0-9_+-]{2,}:|(?:^|\s)(?::\)|:-\)|:D|;\)|:p|:P|<3|\^\^|:\(|xD)(?:\s|$))");
  text::Regex expressive = text::Regex::must(R"([!?！？]{2,}|\.\.\.|…)");
  text::Regex ja_honorific = text::Regex::must(
      "いらっしゃ|おっしゃ|申し|致し|いたし|ございま|させていただ|存じ|伺|拝見|拝読|召し上が|くださいませ|恐れ入|おります|"
      "いただけ|いただき|お世話にな");
  text::Regex ja_polite = text::Regex::must("です|ます|ました|ません|でした|でしょう|ください|ましょう");
  text::Regex ja_plain = text::Regex::must(
      "だよ|だね|じゃん|だろ|よね|かな|だっけ|って|んだ|じゃない|[よねなぞぜわ][？?！!。wｗ笑ー〜~]*$|笑|[wｗ]+$|の[？?]$|"
      "[^ま]す[？?]?$");
  text::Regex ko_honorific = text::Regex::must("니다|니까|십시오|십니까");
  text::Regex ko_polite = text::Regex::must(R"(요(?:[\s.?!~？！。]|$))");

  std::vector<Laughter> laughter;
  std::vector<std::string> general_slang;
  std::map<std::string, LanguageTables, std::less<>> languages;
  LanguageTables none;  // for any language without tables

  // std::less<> lets a string_view look up the map without building a std::string; an unknown
  // code, such as "pt-br", gets the empty tables.
  const LanguageTables& of(std::string_view language) const {
    auto it = languages.find(language);
    return it == languages.end() ? none : it->second;
  }
};

[[noreturn]] void bad_table(const char* what) {
  std::fprintf(stderr, "invalid built-in tone tables: %s\n", what);
  std::abort();
}

Tables load_tables() {
  Tables t;
  // With exceptions off, a parse error yields a discarded value, which is not an object and so
  // aborts at the next line.
  nlohmann::json data = nlohmann::json::parse(tone_words_text(), nullptr, false);
  if (!data.is_object()) bad_table("not a JSON object");
  try {
    // Each entry is a two-element array of a pattern and its label; at() on a missing key or index
    // throws a json exception and get() throws on a wrong type, and both are caught below.
    for (const auto& pair : data.at("laughter"))
      t.laughter.push_back(Laughter{text::Regex::must(pair.at(0).get<std::string>()), pair.at(1).get<std::string>()});
    t.general_slang = data.at("general_slang").get<std::vector<std::string>>();
    // Each top-level key maps language codes to word arrays; the first key that names a language
    // creates its LanguageTables entry.
    auto fill = [&](const char* key, std::vector<std::string> LanguageTables::*member) {
      for (const auto& [language, words] : data.at(key).items())
        t.languages[language].*member = words.get<std::vector<std::string>>();
    };
    fill("slang", &LanguageTables::slang);
    fill("familiar", &LanguageTables::familiar);
    fill("polite", &LanguageTables::polite);
    fill("polite_capitalized", &LanguageTables::polite_capitalized);
    fill("formal_phrases", &LanguageTables::formal_phrases);
  } catch (const nlohmann::json::exception& e) {
    bad_table(e.what());
  }
  return t;
}

// Built by the first caller; the others wait for it.
const Tables& tables() {
  static const Tables t = load_tables();
  return t;
}

bool contains(const std::vector<std::string>& words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

bool in_range(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }
// Kana, CJK extension A and CJK ideographs: they separate words.
bool is_kana_or_ideograph(char32_t c) {
  return in_range(c, 0x3040, 0x30FF) || in_range(c, 0x3400, 0x4DBF) || in_range(c, 0x4E00, 0x9FFF);
}
// Hangul syllables, jamo and compatibility jamo: word characters.
bool is_hangul(char32_t c) {
  return in_range(c, 0xAC00, 0xD7AF) || in_range(c, 0x1100, 0x11FF) || in_range(c, 0x3130, 0x318F);
}
bool is_cjk_like(char32_t c) { return is_kana_or_ideograph(c) || is_hangul(c); }
// Kana and ideographs are excluded, so each of them ends the current word, while Hangul letters
// join one.
bool is_word_char(char32_t c) { return chars::is_alphanumeric(c) && !is_kana_or_ideograph(c); }

// Marks after which the next word counts as starting a sentence; the newline, the colon and the
// Spanish opening marks are included.
bool ends_sentence(char32_t c) {
  switch (c) {
    case U'\n': case U'!': case U'.': case U':': case U'?':
    case U'\u00A1': case U'\u00BF': case U'\u3002': case U'\uFF01': case U'\uFF1F':
      return true;
    default:
      return false;
  }
}

// Letters that laughter repeats ("ahhh", "jjjj", "kkkk", "rsss", "wwww"): their
// runs say nothing of emphasis.
bool may_repeat(char32_t c) {
  return c == U'a' || c == U'h' || c == U'j' || c == U'k' || c == U'r' || c == U's' || c == U'w';
}

// True when one letter occurs three times in a row, unless it is a letter that laughter repeats:
// "sooo" gives true at the third o, while "hahhh" gives false. Non-letters and CJK characters
// reset the run.
bool has_stretched_letter(std::string_view lower) {
  char32_t previous = 0;
  int run = 0;
  for (std::size_t i = 0; i < lower.size();) {
    char32_t c = chars::next(lower, i);
    if (!chars::is_alphabetic(c) || is_cjk_like(c)) {
      previous = 0;
      run = 0;
      continue;
    }
    run = c == previous ? run + 1 : 1;
    previous = c;
    if (run >= 3 && !may_repeat(c)) return true;
  }
  return false;
}

struct Word {
  std::string_view text;
  bool starts_sentence = false;
  bool has_cjk = false;
};

// Words are maximal runs of word characters, kept as views into message, so message must outlive
// the result.
std::vector<Word> split_words(std::string_view message) {
  std::vector<Word> words;
  bool in_word = false;
  bool boundary = true;  // the first word starts a sentence
  std::size_t start = 0;
  for (std::size_t i = 0; i < message.size();) {
    std::size_t at = i;
    char32_t c = chars::next(message, i);
    if (is_word_char(c)) {
      if (!in_word) {
        words.push_back(Word{{}, boundary, false});
        boundary = false;
        start = at;
        in_word = true;
      }
      if (is_cjk_like(c)) words.back().has_cjk = true;
      // The view is widened after each character, so it always ends just past the last byte that
      // was read.
      words.back().text = message.substr(start, i - start);
      continue;
    }
    in_word = false;
    // Any non-word character ends the word, but only the marks of ends_sentence make the next word
    // start a sentence.
    if (ends_sentence(c)) boundary = true;
  }
  return words;
}

// The first kMaxAnalysedChars characters, as valid UTF-8.
std::string analysed_part(std::string_view text) {
  std::size_t i = 0;
  // Counts code points, not bytes, so the cut never falls inside a multi-byte character.
  for (std::size_t n = 0; n < kMaxAnalysedChars && i < text.size(); ++n) chars::next(text, i);
  std::string_view head = text.substr(0, i);
  return text::is_valid_utf8(head) ? std::string(head) : text::lossy_utf8(head);
}

std::string one_char(char32_t c) {
  std::string s;
  chars::append(s, c);
  return s;
}

// The last character that is neither white space nor an emoji by itself; 0 when none.
char32_t last_visible(std::string_view message, const Tables& t) {
  // Walks backwards one code point at a time with U8_PREV; an ill-formed sequence is treated as
  // U+FFFD, which is then returned as visible.
  auto i = static_cast<int32_t>(message.size());
  while (i > 0) {
    UChar32 u;
    U8_PREV(message.data(), 0, i, u);
    char32_t c = u < 0 ? U'\uFFFD' : static_cast<char32_t>(u);
    // Only single characters that the emoji regex matches are skipped; multi-character emoticons
    // such as ":)" are not matched this way.
    if (chars::is_whitespace(c) || t.emoji.is_match(one_char(c))) continue;
    return c;
  }
  return 0;
}

// Only the first letter decides: a caseless letter such as kana gives none even if a cased letter
// follows.
std::optional<bool> first_letter_is_lowercase(std::string_view message) {
  for (std::size_t i = 0; i < message.size();) {
    char32_t c = chars::next(message, i);
    if (!chars::is_alphabetic(c)) continue;
    if (u_isULowercase(static_cast<UChar32>(c))) return true;
    if (u_isUUppercase(static_cast<UChar32>(c))) return false;
    return std::nullopt;
  }
  return std::nullopt;
}

float share(std::size_t count, std::size_t n) { return static_cast<float>(count) / static_cast<float>(n); }

std::optional<Address> address_of(std::uint64_t f, std::uint64_t p, std::uint64_t h, std::string_view language) {
  if (f + p + h == 0) return std::nullopt;
  // For ja and ko, familiar wins only above the other two together: f=2, p=1, h=1 gives 2 > 2
  // false, then h=1 >= p=1 gives Honorific.
  if (language == "ja" || language == "ko") {
    if (f > p + h) return Address::Familiar;
    if (h > 0 && h >= p) return Address::Honorific;
    return Address::Polite;
  }
  // Elsewhere polite needs over three times the familiar evidence: f=1, p=4 gives 3 < 4 and
  // Polite, f=2, p=5 gives 6 < 5 false and Familiar.
  if (p > 0 && (f == 0 || 3 * f < p)) return Address::Polite;
  return Address::Familiar;
}

float address_weight(const std::optional<Address>& address) {
  if (!address) return 0.0f;
  switch (*address) {
    case Address::Familiar: return kFamiliarWeight;
    case Address::Polite: return kPoliteWeight;
    case Address::Honorific: return kHonorificWeight;
  }
  return 0.0f;
}

}  // namespace

std::optional<MessageSignals> analyze_message(std::string_view input, std::string_view language) {
  const Tables& t = tables();
  const LanguageTables& lt = t.of(language);
  // Masked spans become a space so the text on either side does not join into one word; a message
  // that is only masked spans and white space gives none.
  const std::string message = text::trim(t.mask.replace_all(analysed_part(input), " "));
  if (message.empty()) return std::nullopt;
  const std::string lower = text::to_lower(message);

  MessageSignals s;
  // Matched against the original case, since lower-casing would turn ":D" and ":P" into forms the
  // emoticon pattern does not list.
  s.emoji = t.emoji.is_match(message);
  s.expressive = t.expressive.is_match(lower) || has_stretched_letter(lower);

  const std::vector<Word> words = split_words(message);
  for (const Word& word : words) {
    std::string w = text::to_lower(word.text);
    bool laughed = false;
    for (const Laughter& l : t.laughter) {
      if (l.pattern.is_match(w)) {
        s.laughs.push_back(l.label);
        s.casual = true;
        laughed = true;
        break;
      }
    }
    // Slang is checked only when no laughter pattern matched the word.
    if (!laughed && (contains(t.general_slang, w) || contains(lt.slang, w))) s.casual = true;
    if (contains(lt.familiar, w)) ++s.familiar;
    if (contains(lt.polite, w)) ++s.polite;
    // Compared with the word as written and skipped at a sentence start, where a capital says
    // nothing about politeness.
    if (!word.starts_sentence && contains(lt.polite_capitalized, word.text)) ++s.polite;
  }
  // Formal phrases are substrings of the lower-cased message, so they may span several words.
  s.formal = std::any_of(lt.formal_phrases.begin(), lt.formal_phrases.end(),
                         [&](const std::string& phrase) { return lower.find(phrase) != std::string::npos; });

  std::size_t cjk_chars = 0;
  bool has_hangul = false;
  for (std::size_t i = 0; i < message.size();) {
    char32_t c = chars::next(message, i);
    if (is_cjk_like(c)) ++cjk_chars;
    if (is_hangul(c)) has_hangul = true;
  }

  if (language == "ja") {
    if (lower.find("笑") != std::string::npos) s.laughs.emplace_back("笑");
    // A trailing w counts only when the message has CJK characters, so an English word like "wow"
    // is not taken as laughter.
    if ((lower.ends_with("w") || lower.ends_with("ｗ")) && cjk_chars > 0) s.laughs.emplace_back("w");
    // At most one address count is added per Japanese message, with honorific checked before
    // polite and polite before plain.
    if (t.ja_honorific.is_match(message)) ++s.honorific;
    else if (t.ja_polite.is_match(message)) ++s.polite;
    else if (t.ja_plain.is_match(message)) ++s.familiar;
    if (!s.laughs.empty()) s.casual = true;
  }
  // A Korean message without honorific or polite endings still counts as familiar, but only when
  // it has Hangul.
  if (language == "ko" && has_hangul) {
    if (t.ko_honorific.is_match(message)) ++s.honorific;
    else if (t.ko_polite.is_match(message)) ++s.polite;
    else ++s.familiar;
  }

  s.starts_lowercase = first_letter_is_lowercase(message);
  if (char32_t c = last_visible(message, t)) {
    // "..." is excluded, while a single "." or "。" counts; "…" is not a full stop and never
    // counts.
    s.final_period = (c == U'.' || c == U'\u3002') && !message.ends_with("...");
    s.bare_ending = chars::is_alphanumeric(c);
  }

  // Words containing Hangul count nothing here and are measured by their characters: "hi 안녕" gives
  // 1 + 2 × 0.5 = 2.
  float count = 0.0f;
  for (const Word& word : words)
    if (!word.has_cjk) count += 1.0f;
  for (std::size_t i = 0; i < cjk_chars; ++i) count += kCjkCharWords;
  s.words = count;
  return s;
}

ToneProfile infer(std::span<const std::string> samples, std::string_view language) {
  std::vector<MessageSignals> records;
  for (const std::string& sample : samples)
    if (std::optional<MessageSignals> s = analyze_message(sample, language)) records.push_back(std::move(*s));

  ToneProfile profile;
  profile.language = std::string(language);
  const std::size_t n = records.size();
  // No analysable message yields the default profile with only the language set.
  if (n == 0) return profile;

  std::size_t casual = 0, formal = 0, emoji = 0, expressive = 0, final_period = 0, bare = 0, cased = 0, lower = 0;
  std::uint64_t f = 0, p = 0, h = 0;
  std::vector<float> lengths;
  // Laughter labels with their counts, in the order first seen.
  std::vector<std::pair<std::string, std::size_t>> laughs;
  for (const MessageSignals& r : records) {
    casual += r.casual;
    formal += r.formal;
    emoji += r.emoji;
    expressive += r.expressive;
    final_period += r.final_period;
    bare += r.bare_ending;
    // Only messages whose first letter has case enter the lowercase rate.
    if (r.starts_lowercase) {
      ++cased;
      lower += *r.starts_lowercase;
    }
    f += r.familiar;
    p += r.polite;
    h += r.honorific;
    lengths.push_back(r.words);
    for (const std::string& label : r.laughs) {
      auto it = std::find_if(laughs.begin(), laughs.end(), [&](const auto& e) { return e.first == label; });
      if (it == laughs.end()) laughs.emplace_back(label, 1);
      else ++it->second;
    }
  }

  profile.address = address_of(f, p, h, language);

  std::sort(lengths.begin(), lengths.end());
  // For an even count this takes the upper middle value: with four lengths sorted, index 2, the
  // third smallest.
  const float median = lengths[n / 2];
  profile.length = median <= kShortUpTo    ? MessageLength::Short
                   : median <= kMediumUpTo ? MessageLength::Medium
                                           : MessageLength::Long;

  const float casual_rate = share(casual, n);
  const float formal_rate = share(formal, n);
  const float emoji_rate = share(emoji, n);
  const float expressive_rate = share(expressive, n);
  const float final_rate = share(final_period, n);
  const float bare_rate = share(bare, n);
  const float lowercase_rate = cased > 0 ? share(lower, cased) : 0.0f;

  // Summed step by step in 32-bit floats, in this order, so the thresholds
  // see exactly the same value on every machine.
  float score = kMarkerWeight * casual_rate - kMarkerWeight * formal_rate;
  score += emoji_rate;
  score += kExpressiveWeight * expressive_rate;
  if (cased > 0) score += lowercase_rate;
  score -= final_rate;
  score += address_weight(profile.address);
  if (median > kMediumUpTo) score -= kLongPenalty;
  // Example: casual 0.5 gives 1.5, emoji 0.25 gives 1.75, expressive 0.2 adds 0.1, lowercase 0
  // with cased > 0 adds nothing, final 1.0 gives 0.85, Polite gives -0.65, so Neutral.
  profile.register_ = score >= kCasualFrom ? Register::Casual : score <= kFormalFrom ? Register::Formal : Register::Neutral;

  // Any emoji at all gives at least Some; a rate of 0.4 or more gives Lots.
  profile.emoji = emoji_rate >= kLotsOfEmojiFrom ? EmojiUse::Lots : emoji_rate > 0.0f ? EmojiUse::Some : EmojiUse::None;
  profile.lowercase = cased > 0 && lowercase_rate >= kLowercaseFrom;
  profile.final_period = final_rate >= kFinalPeriodFrom;
  profile.bare_endings = bare_rate >= kBareEndingsFrom;
  profile.expressive = expressive_rate >= kExpressiveFrom;

  const std::pair<std::string, std::size_t>* top = nullptr;
  // The comparison is strictly greater, so on a tie the label seen first stays on top.
  for (const auto& entry : laughs)
    if (!top || entry.second > top->second) top = &entry;
  if (top) profile.laughter = top->first;

  profile.samples = static_cast<std::uint32_t>(n);
  return profile;
}

}  // namespace korva::crosslang::tone
