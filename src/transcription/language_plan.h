// Which language an engine run gets: the person's pick, the model's own choice,
// the language identified from the speech, or a fallback when Auto cannot work.
// The language picker's status is derived from the same plan, so the picker and
// transcription never disagree.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "catalog/model_info.h"
#include "settings/app_settings.h"

namespace korva::transcription {

enum class LanguageSource { Selected, Model, Detected, Fallback };

std::string_view debug_name(LanguageSource source);    // "Selected", ...
std::string_view stored_value(LanguageSource source);  // "selected", ...

// The tag up to its first '-' or '_', with the legacy codes no, tl, iw and jw
// given as nb, fil, he and jv. No case change.
std::string primary_language_code(std::string_view tag);
// The same of the ASCII lower-cased tag.
std::string canonical_language_code(std::string_view tag);
// The entry of `codes` (as written there) that matches `tag`: by the exact
// primary subtag first, then by primary language code.
std::optional<std::string> find_matching_language(std::string_view tag,
                                                  const std::vector<std::string>& codes);

struct ModelLanguageFacts {
  std::vector<std::string> languages;
  bool detects_language = false;
  bool streaming = false;
};

std::string fallback_language(const std::vector<std::string>& spoken,
                              const std::vector<std::string>& model_languages);

struct AutoAnalysis {
  enum class Kind { ModelDetects, Single, Detect, Undetectable, NoMatch };
  Kind kind = Kind::NoMatch;
  std::string language;                   // Single
  std::vector<std::string> languages;     // Detect, Undetectable (the matched ones)
  std::vector<std::string> labels;        // Detect
  std::vector<std::string> undetectable;  // Undetectable
  bool operator==(const AutoAnalysis&) const = default;
};

AutoAnalysis analyze_auto_language(const ModelLanguageFacts& facts, const std::vector<std::string>& spoken,
                                   const std::vector<std::string>& detector_labels);

struct LanguagePlan {
  enum class Kind { Fixed, ModelDecides, Detect };
  Kind kind = Kind::ModelDecides;
  std::string language;  // Fixed
  LanguageSource source = LanguageSource::Model;
  std::vector<std::string> languages;  // Detect: as the model spells them
  std::vector<std::string> labels;     // Detect: labels[i] identifies languages[i]
  bool model_fallback = false;         // Detect

  static LanguagePlan fixed(std::string language, LanguageSource source);
  static LanguagePlan model_decides();
  static LanguagePlan detect(std::vector<std::string> languages, std::vector<std::string> labels,
                             bool model_fallback);
  bool operator==(const LanguagePlan&) const = default;
};

std::string debug_text(const LanguagePlan& plan);

LanguagePlan plan(std::string_view selected, const std::vector<std::string>& spoken,
                  const ModelLanguageFacts& facts, bool detection_always,
                  const std::vector<std::string>& detector_labels);

// Facts of a registry entry (none: no languages, no detection).
ModelLanguageFacts facts_of(const std::optional<catalog::ModelInfo>& entry);

// What the language picker shows for a model.
struct LanguageStatus {
  enum class Kind { Selected, Auto, DetectorMissing, AutoUnavailable };
  enum class Reason { OneLanguage, Undetectable, NoMatch };
  Kind kind = Kind::Auto;
  std::string language;  // Selected, AutoUnavailable; the fallback of DetectorMissing
  Reason reason = Reason::OneLanguage;
  std::vector<std::string> undetectable;  // Reason::Undetectable
  bool operator==(const LanguageStatus&) const = default;
};

// {"kind": "selected", "language": …}, {"kind": "auto"},
// {"kind": "detector_missing", "fallback": …},
// {"kind": "auto_unavailable", "language": …, "reason": {"kind": …[, "languages": […]]}}
nlohmann::ordered_json to_json(const LanguageStatus& status);

LanguageStatus language_status(const settings::AppSettings& settings,
                               const std::optional<catalog::ModelInfo>& entry, bool detector_downloaded,
                               const std::vector<std::string>& detector_labels);

}  // namespace korva::transcription
