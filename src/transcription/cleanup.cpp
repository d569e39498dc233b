/*
 * Turns raw engine text into the final transcript and builds and caches the rules that step needs.
 * clean applies the steps in a fixed order: detect the language when the evidence is unknown,
 * convert the Chinese script, correct custom words, remove filler words, collapse stuttered
 * repeats and tidy white space. Every finish_transcript overload goes through guarded, so any
 * exception in these steps gives back the raw text. CleanupRulesCache hands out shared, immutable
 * rules and rebuilds them only when the settings change.
 */
#include "transcription/cleanup.h"

#include <exception>
#include <stdexcept>

#include "base/log.h"
#include "base/once.h"
#include "base/text.h"
#include "transcription/custom_words.h"
#include "transcription/filler_words.h"
#include "transcription/unicode_chars.h"

namespace korva::transcription {

namespace {

constexpr std::string_view kLogTarget = "korva_app_lib::managers::transcription";
// A word must appear at least three times in a row before its repeats are dropped.
constexpr std::size_t kMinRepeatRun = 3;

bool only_letters(std::string_view word) {
  for (std::size_t i = 0; i < word.size();) {
    if (!chars::is_alphabetic(chars::next(word, i))) return false;
  }
  return true;
}

// The pattern is compiled once; if compiling throws, guarded catches it and the raw text is used.
const text::Regex& whitespace_runs() {
  static OnceCell<text::Regex> cell;
  return cell.get_or_init([] {
    auto compiled = text::Regex::compile("\\s{2,}");
    if (!compiled) throw std::runtime_error(compiled.error());
    return std::move(*compiled);
  });
}

// The evidence is taken by value, so a language found in the text replaces only this call's copy.
std::string clean(const CleanupRules& rules, std::string text, bool skip_custom_words, LanguageEvidence evidence,
                  const std::vector<std::string>& model_languages, const TextLanguageDetector& detector) {
  const CleanupSettings& settings = rules.settings();
  // The built-in filler list depends on the language, so an unknown one is
  // looked for in the text itself.
  if (evidence.kind() == LanguageEvidence::Kind::Unknown && settings.filler_word_removal_enabled &&
      !settings.custom_filler_words) {
    if (auto code = detect_text_language(text, model_languages, detector)) {
      evidence = LanguageEvidence::text_detected(std::move(*code));
    }
  }

  // This uses the evidence as updated by detection, so Chinese text without a language code can
  // still be converted.
  ChineseTextKind kind = chinese_conversion_kind(text, evidence);
  if (kind != ChineseTextKind::NotChinese) text = convert_chinese_script(text, kind, settings.chinese_script);

  if (!skip_custom_words && !rules.custom_words().empty()) {
    text = correct_custom_words(text, rules.custom_words(), settings.word_correction_threshold);
  }

  if (settings.filler_word_removal_enabled) {
    text = remove_filler_words(text, rules.custom_fillers(), evidence.language_code());
  }

  text = collapse_repeated_words(text);
  return clean_whitespace(text);
}

}  // namespace

CleanupSettings CleanupSettings::of(const settings::AppSettings& app) {
  return CleanupSettings{
      .custom_words = app.custom_words,
      .word_correction_threshold = app.word_correction_threshold,
      .filler_word_removal_enabled = app.filler_word_removal_enabled,
      .custom_filler_words = app.custom_filler_words,
      .chinese_script = app.chinese_script,
  };
}

std::string clean_whitespace(std::string_view text) {
  std::string out = text::trim(whitespace_runs().replace_all(text, " "));
  // A leftover such as " ... " trims to "...", which holds no letter or digit and so becomes
  // empty.
  if (!chars::has_alphanumeric(out)) out.clear();
  return out;
}

std::string collapse_repeated_words(std::string_view text) {
  std::vector<std::string_view> words = chars::split_whitespace(text);
  // A text with no words, such as "   ", comes back as it was; clean_whitespace then empties it.
  if (words.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  auto emit = [&](std::string_view w) {
    if (!out.empty()) out += ' ';
    out.append(w);
  };
  std::size_t i = 0;
  while (i < words.size()) {
    if (!only_letters(words[i])) {
      emit(words[i]);
      ++i;
      continue;
    }
    std::string lower = text::to_lower(words[i]);
    std::size_t run = 1;
    while (i + run < words.size() && text::to_lower(words[i + run]) == lower) ++run;
    emit(words[i]);
    i += run >= kMinRepeatRun ? run : 1;
  }
  return out;
}

// custom_words_ is built from the member settings_, which is already set because it is declared
// first; that declaration order must be kept.
CleanupRules::CleanupRules(CleanupSettings settings)
    : settings_(std::move(settings)),
      custom_words_(std::make_unique<CustomWordIndex>(settings_.custom_words)),
      custom_fillers_(settings_.custom_filler_words
                          ? std::make_unique<CustomFillerPatterns>(*settings_.custom_filler_words)
                          : nullptr) {}

CleanupRules::~CleanupRules() = default;

std::shared_ptr<const CleanupRules> CleanupRulesCache::rules_for(const CleanupSettings& settings) {
  std::lock_guard lock(mutex_);
  // A caller still holding the previous rules keeps them alive through its shared_ptr while later
  // callers get the new ones.
  if (!rules_ || !(rules_->settings() == settings)) rules_ = std::make_shared<const CleanupRules>(settings);
  return rules_;
}

namespace {

// Runs the clean-up of `text`, or gives the raw text back when it fails.
template <class Clean>
std::string guarded(std::string text, Clean&& clean_text) {
  // The copy is taken before the text is moved into the clean-up, so the raw text is still there
  // to return.
  const std::string raw = text;
  try {
    return clean_text(std::move(text));
  } catch (const std::exception& e) {
    log::error(kLogTarget, "Optional transcription text post-processing panicked: {}; using the raw transcription",
               e.what());
  } catch (const std::string& message) {
    log::error(kLogTarget, "Optional transcription text post-processing panicked: {}; using the raw transcription",
               message);
  } catch (const char* message) {
    log::error(kLogTarget, "Optional transcription text post-processing panicked: {}; using the raw transcription",
               message != nullptr ? message : "unknown panic");
  } catch (...) {
    log::error(kLogTarget,
               "Optional transcription text post-processing panicked: unknown panic; using the raw transcription");
  }
  return raw;
}

}  // namespace

std::string finish_transcript(const CleanupRules& rules, std::string text, bool skip_custom_words,
                              const LanguageEvidence& language_evidence,
                              const std::vector<std::string>& model_languages,
                              const TextLanguageDetector& detector) {
  return guarded(std::move(text), [&](std::string t) {
    return clean(rules, std::move(t), skip_custom_words, language_evidence, model_languages, detector);
  });
}

std::string finish_transcript(const CleanupRules& rules, std::string text, bool skip_custom_words,
                              const LanguageEvidence& language_evidence,
                              const std::vector<std::string>& model_languages) {
  return finish_transcript(rules, std::move(text), skip_custom_words, language_evidence, model_languages,
                           default_text_language_detector());
}

std::string finish_transcript(const CleanupSettings& settings, std::string text, bool skip_custom_words,
                              const LanguageEvidence& language_evidence,
                              const std::vector<std::string>& model_languages,
                              const TextLanguageDetector& detector) {
  return guarded(std::move(text), [&](std::string t) {
    // The rules are built inside guarded, so an exception thrown while building them also falls
    // back to the raw text.
    const CleanupRules rules(settings);
    return clean(rules, std::move(t), skip_custom_words, language_evidence, model_languages, detector);
  });
}

std::string finish_transcript(const CleanupSettings& settings, std::string text, bool skip_custom_words,
                              const LanguageEvidence& language_evidence,
                              const std::vector<std::string>& model_languages) {
  return finish_transcript(settings, std::move(text), skip_custom_words, language_evidence, model_languages,
                           default_text_language_detector());
}

}  // namespace korva::transcription

namespace korva::transcription {

std::string finish_transcript(const settings::AppSettings& settings, std::string text, bool skip_custom_words,
                              const LanguageEvidence& language_evidence,
                              const std::vector<std::string>& model_languages) {
  return finish_transcript(CleanupSettings::of(settings), std::move(text), skip_custom_words, language_evidence,
                           model_languages);
}

}  // namespace korva::transcription
