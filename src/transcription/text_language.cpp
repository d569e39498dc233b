#include "transcription/text_language.h"

// The detector's headers use FILE without including <cstdio>.
#include <cstdio>
#include <cld2/internal/lang_script.h>
#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

#include <algorithm>
#include <array>
#include <climits>
#include <map>
#include <set>

#include "base/log.h"
#include "base/text.h"
#include "transcription/iso639.h"
#include "transcription/language_evidence.h"

namespace korva::transcription {

namespace {

bool all_ascii_letters(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// The ISO 639-3 code of a language tag: "zh" is Mandarin, two letters are an
// ISO 639-1 code, three letters an ISO 639-3 code. None for anything else.
std::optional<std::string> iso639_3_of_subtag(std::string_view subtag) {
  if (subtag == "zh") return std::string(kMandarin);
  if (!all_ascii_letters(subtag)) return std::nullopt;
  if (subtag.size() == 2) {
    if (auto three = iso639_3_from_1(subtag)) return std::string(*three);
    return std::nullopt;
  }
  if (subtag.size() == 3) return std::string(subtag);
  return std::nullopt;
}

// The library's language numbers with the ISO 639-3 code of each language it
// can name.
class CompactCodes {
 public:
  CompactCodes() {
    for (int i = 0; i < CLD2::NUM_LANGUAGES; ++i) {
      auto lang = static_cast<CLD2::Language>(i);
      if (lang == CLD2::UNKNOWN_LANGUAGE) continue;
      const char* raw = CLD2::LanguageCode(lang);
      if (raw == nullptr) continue;
      std::string_view code = primary_subtag(raw);
      // The library still writes a few withdrawn codes, and "zz…"/"xx…" for
      // its own pseudo-languages.
      if (code == "iw") code = "he";
      else if (code == "jw") code = "jv";
      if (code.starts_with("zz") || code.starts_with("xx")) continue;
      auto three = iso639_3_of_subtag(code);
      if (!three) continue;
      codes_.emplace(i, *three);
      // The first number of a code is its main form: Chinese before its
      // traditional script.
      numbers_.emplace(*three, lang);
    }
  }

  const std::string* code(int language) const {
    auto it = codes_.find(language);
    return it == codes_.end() ? nullptr : &it->second;
  }
  std::optional<CLD2::Language> language(std::string_view iso639_3) const {
    auto it = numbers_.find(iso639_3);
    if (it == numbers_.end()) return std::nullopt;
    return it->second;
  }
  bool knows(std::string_view iso639_3) const { return numbers_.contains(iso639_3); }

 private:
  std::map<int, std::string> codes_;
  std::map<std::string, CLD2::Language, std::less<>> numbers_;
};

const CompactCodes& compact_codes() {
  // Never destroyed: the detector's warm-up runs on a thread nobody waits for,
  // which may still be reading the table while the process runs its exit
  // handlers.
  static const CompactCodes* const codes = new CompactCodes();
  return *codes;
}

class CompactDetector final : public TextLanguageDetector {
 public:
  bool knows(std::string_view iso639_3) const override { return compact_codes().knows(iso639_3); }

  std::optional<TextLanguageGuess> detect(std::string_view text,
                                          const std::vector<std::string>* allowed) const override {
    TextLanguageCandidates read = compact_language_candidates(text);
    // The library's own judgement comes first: a guess it does not stand by
    // is no guess.
    if (!read.reliable) return std::nullopt;
    const TextLanguageGuess* best = nullptr;
    for (const TextLanguageGuess& c : read.candidates) {
      if (allowed && std::find(allowed->begin(), allowed->end(), c.language) == allowed->end()) continue;
      if (best == nullptr || c.confidence > best->confidence) best = &c;
    }
    if (best == nullptr) return std::nullopt;
    return *best;
  }
};

constexpr std::string_view kLogTarget = "korva_app_lib::managers::transcription";

}  // namespace

namespace {

TextLanguageCandidates read_compact(std::string_view text, CLD2::Language hint) {
  TextLanguageCandidates out;
  if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return out;
  CLD2::CLDHints hints{nullptr, nullptr, CLD2::UNKNOWN_ENCODING, hint};
  std::array<CLD2::Language, 3> language3{};
  std::array<int, 3> percent3{};
  std::array<double, 3> score3{};
  int text_bytes = 0;
  bool reliable = false;
  int valid_prefix = 0;
  CLD2::ExtDetectLanguageSummaryCheckUTF8(text.data(), static_cast<int>(text.size()), true, &hints, 0,
                                          language3.data(), percent3.data(), score3.data(), nullptr,
                                          &text_bytes, &reliable, &valid_prefix);
  out.reliable = reliable;
  // The share of the text in each candidate language (a language the library
  // splits in two, such as the two Chinese scripts, adds up).
  std::vector<std::pair<std::string, int>> shares;
  for (std::size_t i = 0; i < language3.size(); ++i) {
    const std::string* code = compact_codes().code(static_cast<int>(language3[i]));
    if (code == nullptr || percent3[i] <= 0) continue;
    auto same = std::find_if(shares.begin(), shares.end(), [&](const auto& s) { return s.first == *code; });
    if (same != shares.end()) same->second += percent3[i];
    else shares.emplace_back(*code, percent3[i]);
  }
  for (auto& [code, percent] : shares) out.candidates.push_back({std::move(code), std::min(percent, 100) / 100.0});
  return out;
}

}  // namespace

TextLanguageCandidates compact_language_candidates(std::string_view text) {
  return read_compact(text, CLD2::UNKNOWN_LANGUAGE);
}

TextLanguageCandidates compact_language_candidates(std::string_view text, std::string_view hint) {
  return read_compact(text, compact_codes().language(hint).value_or(CLD2::UNKNOWN_LANGUAGE));
}

bool compact_close_relatives(std::string_view a, std::string_view b) {
  auto first = compact_codes().language(a);
  auto second = compact_codes().language(b);
  if (!first || !second) return false;
  const int set = CLD2::LanguageCloseSet(*first);
  return set != 0 && set == CLD2::LanguageCloseSet(*second);
}

const TextLanguageDetector& default_text_language_detector() {
  // Never destroyed, like the code table: threads nobody waits for may still
  // detect while the process runs its exit handlers.
  static const CompactDetector* const detector = new CompactDetector();
  return *detector;
}

std::vector<std::string> detector_allow_list(const std::vector<std::string>& model_languages,
                                             const TextLanguageDetector& detector) {
  std::vector<std::string> allowed;
  for (const std::string& code : model_languages) {
    std::string trimmed = text::trim(code);
    auto three = iso639_3_of_subtag(text::ascii_lower(primary_subtag(trimmed)));
    if (!three || !detector.knows(*three)) continue;
    if (std::find(allowed.begin(), allowed.end(), *three) == allowed.end()) allowed.push_back(*three);
  }
  return allowed;
}

std::optional<std::string> detect_text_language(std::string_view text,
                                                const std::vector<std::string>& model_languages,
                                                const TextLanguageDetector& detector) {
  std::vector<std::string> allowed = detector_allow_list(model_languages, detector);
  if (!model_languages.empty() && allowed.empty()) return std::nullopt;
  auto guess = detector.detect(text, model_languages.empty() ? nullptr : &allowed);
  if (!guess || !(guess->confidence > kTextLanguageReliability)) return std::nullopt;
  std::optional<std::string> code;
  if (guess->language == kMandarin) {
    code = "zh";
  } else if (auto two = iso639_1_from_3(guess->language)) {
    code = std::string(*two);
  }
  if (code) log::debug(kLogTarget, "Text-based language detection resolved '{}'", *code);
  return code;
}

}  // namespace korva::transcription
