/*
 * Decides how a transcription's language is chosen from the selected language, the spoken
 * languages and the model's language facts, and describes that choice as a LanguageStatus.
 * analyze_auto_language sorts the "auto" case into one language, several to detect between,
 * several with a language lacking a detector label, no match, or a model that detects by itself.
 * plan maps this onto a fixed language, model-decides or detection. language_status runs plan
 * again and explains its result, and to_json renders that explanation. Codes are compared by
 * primary subtag, with four legacy codes mapped to current ones.
 */
#include "transcription/language_plan.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

namespace korva::transcription {

// The return after the switch covers a value outside the enum, as does the one in stored_value.
std::string_view debug_name(LanguageSource source) {
  switch (source) {
    case LanguageSource::Selected: return "Selected";
    case LanguageSource::Model: return "Model";
    case LanguageSource::Detected: return "Detected";
    case LanguageSource::Fallback: return "Fallback";
  }
  return "Model";
}

std::string_view stored_value(LanguageSource source) {
  switch (source) {
    case LanguageSource::Selected: return "selected";
    case LanguageSource::Model: return "model";
    case LanguageSource::Detected: return "detected";
    case LanguageSource::Fallback: return "fallback";
  }
  return "model";
}

namespace {

std::string_view subtag(std::string_view tag) {
  auto cut = tag.find_first_of("-_");
  // For example, "zh-Hant" gives "zh", and a tag without '-' or '_' is returned whole.
  return cut == std::string_view::npos ? tag : tag.substr(0, cut);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool all_share_primary(const std::vector<std::string>& languages) {
  // An empty list is false. ["en-US", "en-GB"] gives true and ["en", "de"] gives false.
  if (languages.empty()) return false;
  auto first = primary_language_code(languages.front());
  return std::ranges::all_of(languages, [&](const auto& l) { return primary_language_code(l) == first; });
}

}  // namespace

std::string primary_language_code(std::string_view tag) {
  std::string_view p = subtag(tag);
  // No case change here, so "NO" stays "NO"; canonical_language_code lowercases first.
  if (p == "no") return "nb";
  if (p == "tl") return "fil";
  if (p == "iw") return "he";
  if (p == "jw") return "jv";
  return std::string(p);
}

// For example, "IW-il" becomes "iw", then "he".
std::string canonical_language_code(std::string_view tag) { return primary_language_code(ascii_lower(tag)); }

std::optional<std::string> find_matching_language(std::string_view tag, const std::vector<std::string>& codes) {
  // The first pass compares raw subtags and the second goes through the legacy mapping, so "no"
  // finds "nb-NO". The code from `codes` is returned, not `tag`.
  for (const auto& c : codes)
    if (subtag(c) == subtag(tag)) return c;
  auto want = primary_language_code(tag);
  for (const auto& c : codes)
    if (primary_language_code(c) == want) return c;
  return std::nullopt;
}

std::string fallback_language(const std::vector<std::string>& spoken, const std::vector<std::string>& model) {
  // Returns "auto" when the model lists nothing.
  if (model.empty()) return "auto";
  // A single spoken language the model has wins; otherwise the first English code is used, then
  // the model's first. For example, spoken ["fr"] with model ["en", "fr"] gives "fr", and spoken
  // ["fr", "de"] gives "en".
  if (spoken.size() == 1)
    if (auto m = find_matching_language(spoken.front(), model)) return *m;
  for (const auto& l : model)
    if (subtag(l) == "en") return l;
  const auto& first = model.front();
  if (first == "zh-Hans" || first == "zh-Hant") return "zh";
  return first;
}

AutoAnalysis analyze_auto_language(const ModelLanguageFacts& facts, const std::vector<std::string>& spoken,
                                   const std::vector<std::string>& labels) {
  AutoAnalysis out;
  // A model that detects by itself needs none of the rest.
  if (facts.detects_language) {
    out.kind = AutoAnalysis::Kind::ModelDetects;
    return out;
  }
  if (facts.languages.empty()) {
    out.kind = AutoAnalysis::Kind::Single;
    out.language = "auto";
    return out;
  }
  // Variants of one language, e.g. ["pt-BR", "pt-PT"], get a single fixed choice.
  if (all_share_primary(facts.languages)) {
    out.kind = AutoAnalysis::Kind::Single;
    out.language = fallback_language(spoken, facts.languages);
    return out;
  }
  std::vector<std::string> matched;
  // Each spoken language maps to the model's code, and one sharing a primary code with an earlier
  // match is dropped. So ["en-US", "en-GB"] with model ["en", "de"] gives one "en".
  for (const auto& s : spoken) {
    auto m = find_matching_language(s, facts.languages);
    if (!m) continue;
    auto primary = primary_language_code(*m);
    bool dup = std::ranges::any_of(matched, [&](const auto& x) { return primary_language_code(x) == primary; });
    if (!dup) matched.push_back(*m);
  }
  if (matched.empty()) {
    out.kind = AutoAnalysis::Kind::NoMatch;
    return out;
  }
  // found[i] holds the first label with matched[i]'s canonical code, or none.
  std::vector<std::optional<std::string>> found;
  for (const auto& m : matched) {
    auto want = canonical_language_code(m);
    std::optional<std::string> label;
    for (const auto& l : labels)
      if (canonical_language_code(l) == want) {
        label = l;
        break;
      }
    found.push_back(label);
  }
  // A single match is fixed, and found goes unused.
  if (matched.size() == 1) {
    out.kind = AutoAnalysis::Kind::Single;
    out.language = matched.front();
    return out;
  }
  out.languages = matched;
  for (std::size_t i = 0; i < matched.size(); ++i) {
    // Any matched language without a label is listed and rules detection out.
    if (!found[i]) out.undetectable.push_back(matched[i]);
  }
  if (!out.undetectable.empty()) {
    out.kind = AutoAnalysis::Kind::Undetectable;
    return out;
  }
  out.kind = AutoAnalysis::Kind::Detect;
  // Every label is present at this point, in the order of matched.
  for (auto& l : found) out.labels.push_back(*l);
  return out;
}

LanguagePlan LanguagePlan::fixed(std::string language, LanguageSource source) {
  LanguagePlan p;
  p.kind = Kind::Fixed;
  p.language = std::move(language);
  p.source = source;
  return p;
}
LanguagePlan LanguagePlan::model_decides() { return {}; }
LanguagePlan LanguagePlan::detect(std::vector<std::string> languages, std::vector<std::string> labels,
                                  bool model_fallback) {
  LanguagePlan p;
  p.kind = Kind::Detect;
  p.source = LanguageSource::Detected;
  p.languages = std::move(languages);
  p.labels = std::move(labels);
  p.model_fallback = model_fallback;
  return p;
}

std::string debug_text(const LanguagePlan& plan) {
  switch (plan.kind) {
    case LanguagePlan::Kind::Fixed:
      // Doubled braces print literal braces in fmt.
      return fmt::format("Fixed {{ language: \"{}\", source: {} }}", plan.language, debug_name(plan.source));
    case LanguagePlan::Kind::ModelDecides: return "ModelDecides";
    case LanguagePlan::Kind::Detect:
      return fmt::format("Detect {{ languages: {}, labels: {}, model_fallback: {} }}", plan.languages, plan.labels,
                         plan.model_fallback);
  }
  return "ModelDecides";
}

LanguagePlan plan(std::string_view selected, const std::vector<std::string>& spoken, const ModelLanguageFacts& facts,
                  bool detection_always, const std::vector<std::string>& labels) {
  // Without a language list, "auto" leaves the choice to the model and anything else is used as
  // given.
  if (facts.languages.empty()) {
    if (selected == "auto") return LanguagePlan::model_decides();
    return LanguagePlan::fixed(std::string(selected), LanguageSource::Selected);
  }
  // A supported selection wins with the model's own code. For example, "iw" with ["he", "en"]
  // gives "he". An unsupported one falls through to the automatic analysis.
  if (selected != "auto")
    if (auto m = find_matching_language(selected, facts.languages))
      return LanguagePlan::fixed(*m, LanguageSource::Selected);
  auto a = analyze_auto_language(facts, spoken, labels);
  switch (a.kind) {
    case AutoAnalysis::Kind::Single:
      // The source is Model when all model codes share a primary code, otherwise Selected.
      return LanguagePlan::fixed(a.language, all_share_primary(facts.languages) ? LanguageSource::Model
                                                                                : LanguageSource::Selected);
    case AutoAnalysis::Kind::Detect: return LanguagePlan::detect(a.languages, a.labels, false);
    // When a label is missing, the first matched language is fixed as a fallback.
    case AutoAnalysis::Kind::Undetectable: return LanguagePlan::fixed(a.languages.front(), LanguageSource::Fallback);
    case AutoAnalysis::Kind::NoMatch:
      return LanguagePlan::fixed(fallback_language(spoken, facts.languages), LanguageSource::Fallback);
    case AutoAnalysis::Kind::ModelDetects: {
      // The model keeps detecting unless detection is set to always and the model does not stream.
      if (!detection_always || facts.streaming) return LanguagePlan::model_decides();
      // Re-analyzes as if the model could not detect. A Detect result keeps the model as fallback.
      auto again = analyze_auto_language({facts.languages, false, false}, spoken, labels);
      if (again.kind == AutoAnalysis::Kind::Single) return LanguagePlan::fixed(again.language, LanguageSource::Selected);
      if (again.kind == AutoAnalysis::Kind::Detect) return LanguagePlan::detect(again.languages, again.labels, true);
      return LanguagePlan::model_decides();
    }
  }
  return LanguagePlan::model_decides();
}

// No catalog entry gives empty facts, which plan treats as a model without a language list.
ModelLanguageFacts facts_of(const std::optional<catalog::ModelInfo>& entry) {
  if (!entry) return {};
  return {entry->supported_languages, entry->supports_language_detection, entry->supports_streaming};
}

namespace {

LanguageStatus unavailable(const LanguagePlan& p, const ModelLanguageFacts& facts,
                           const std::vector<std::string>& spoken, const std::vector<std::string>& labels) {
  LanguageStatus s;
  s.kind = LanguageStatus::Kind::AutoUnavailable;
  s.language = p.language;
  // Explains a fixed plan reached under "auto" by re-running the analysis. Any kind other than
  // NoMatch or Undetectable reports OneLanguage.
  auto a = analyze_auto_language(facts, spoken, labels);
  if (a.kind == AutoAnalysis::Kind::NoMatch) {
    s.reason = LanguageStatus::Reason::NoMatch;
  } else if (a.kind == AutoAnalysis::Kind::Undetectable) {
    s.reason = LanguageStatus::Reason::Undetectable;
    s.undetectable = a.undetectable;
  } else {
    s.reason = LanguageStatus::Reason::OneLanguage;
  }
  return s;
}

LanguageStatus rule_t(const LanguagePlan& p, bool detector_downloaded) {
  LanguageStatus s;
  // For a plan that is not fixed, Auto is shown if the model decides, the detector is downloaded,
  // or the model is the fallback. Otherwise DetectorMissing carries the first candidate language.
  if (p.kind == LanguagePlan::Kind::ModelDecides || detector_downloaded || p.model_fallback) {
    s.kind = LanguageStatus::Kind::Auto;
  } else {
    s.kind = LanguageStatus::Kind::DetectorMissing;
    s.language = p.languages.empty() ? std::string() : p.languages.front();
  }
  return s;
}

}  // namespace

LanguageStatus language_status(const settings::AppSettings& settings, const std::optional<catalog::ModelInfo>& entry,
                               bool detector_downloaded, const std::vector<std::string>& labels) {
  auto facts = facts_of(entry);
  const std::string& selected = settings.selected_language;
  bool always = settings.language_detection == settings::LanguageDetectionMode::Always;
  auto p = plan(selected, settings.spoken_languages, facts, always, labels);
  // A selection that cannot be checked against an empty list is shown as selected.
  if (selected != "auto" && facts.languages.empty()) {
    LanguageStatus s;
    s.kind = LanguageStatus::Kind::Selected;
    s.language = p.language;
    return s;
  }
  if (p.kind == LanguagePlan::Kind::Fixed) {
    // A fixed plan from a supported selection shows as Selected. Any other fixed plan came from
    // the automatic path falling short.
    if (selected != "auto" && find_matching_language(selected, facts.languages)) {
      LanguageStatus s;
      s.kind = LanguageStatus::Kind::Selected;
      s.language = p.language;
      return s;
    }
    return unavailable(p, facts, settings.spoken_languages, labels);
  }
  return rule_t(p, detector_downloaded);
}

nlohmann::ordered_json to_json(const LanguageStatus& s) {
  // ordered_json keeps "kind" first. DetectorMissing puts its language under "fallback", and only
  // the undetectable reason carries a language list.
  nlohmann::ordered_json out;
  switch (s.kind) {
    case LanguageStatus::Kind::Selected:
      out["kind"] = "selected";
      out["language"] = s.language;
      break;
    case LanguageStatus::Kind::Auto: out["kind"] = "auto"; break;
    case LanguageStatus::Kind::DetectorMissing:
      out["kind"] = "detector_missing";
      out["fallback"] = s.language;
      break;
    case LanguageStatus::Kind::AutoUnavailable: {
      out["kind"] = "auto_unavailable";
      out["language"] = s.language;
      nlohmann::ordered_json reason;
      switch (s.reason) {
        case LanguageStatus::Reason::OneLanguage: reason["kind"] = "one_language"; break;
        case LanguageStatus::Reason::NoMatch: reason["kind"] = "no_match"; break;
        case LanguageStatus::Reason::Undetectable:
          reason["kind"] = "undetectable";
          reason["languages"] = s.undetectable;
          break;
      }
      out["reason"] = std::move(reason);
      break;
    }
  }
  return out;
}

}  // namespace korva::transcription
