/*
 * These tests run the language helpers over tables. They cover code normalisation to a primary
 * subtag with legacy aliases, matching a spoken language against a list, and choosing a fallback.
 * They also cover the plan that fixes a language, detects among spoken languages, or leaves the
 * choice to the model, and the status that plan becomes once serialised to JSON. Plan cases vary
 * the selected language, spoken languages, model facts, the always flag and labels. Status cases
 * build AppSettings and an optional catalog entry.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "transcription/language_plan.h"

namespace korva::transcription {
namespace {

using V = std::vector<std::string>;
// These are the labels passed as the last argument. Cases that drop "fr" from them show a spoken
// language outside the labels stopping detection.
const V kLabels{"en", "de", "fr", "ja", "he", "nb"};

// primary_language_code cuts at "-" or "_" and maps aliases but keeps the case, so "EN" stays
// "EN". canonical_language_code lowercases first, so "EN-gb" gives "en". Matching finds "de" for
// "de-AT" and "nb" for the legacy "no".
TEST(LanguageCodes, PrimaryCanonicalAndMatching) {
  EXPECT_EQ(primary_language_code("en-US"), "en");
  EXPECT_EQ(primary_language_code("zh_Hant"), "zh");
  EXPECT_EQ(primary_language_code("no"), "nb");
  EXPECT_EQ(primary_language_code("tl"), "fil");
  EXPECT_EQ(primary_language_code("iw"), "he");
  EXPECT_EQ(primary_language_code("jw-ID"), "jv");
  EXPECT_EQ(primary_language_code("EN"), "EN");
  EXPECT_EQ(canonical_language_code("EN-gb"), "en");
  EXPECT_EQ(canonical_language_code("IW"), "he");
  EXPECT_EQ(find_matching_language("de-AT", {"en", "de"}), "de");
  EXPECT_EQ(find_matching_language("iw", {"en", "he"}), "he");
  EXPECT_EQ(find_matching_language("no", {"nb", "en"}), "nb");
  EXPECT_EQ(find_matching_language("ja", {"en", "de"}), std::nullopt);
  // The exact subtag wins over a mapped legacy code.
  EXPECT_EQ(find_matching_language("no", {"nb", "no"}), "no");
}

// An empty second list gives "auto". A match is returned as written ("de-DE"), and with no match
// English is preferred ("en-US" over "fr"). ({"de", "fr"}, {"fr", "en"}) gives "en" rather than
// "fr". Without English the first entry is taken, e.g. "ko"; "zh-Hans" comes back as "zh".
TEST(LanguageCodes, FallbackLanguage) {
  EXPECT_EQ(fallback_language({"de"}, {}), "auto");
  EXPECT_EQ(fallback_language({"de"}, {"fr", "de-DE"}), "de-DE");
  EXPECT_EQ(fallback_language({"ja"}, {"fr", "en-US"}), "en-US");
  EXPECT_EQ(fallback_language({"de", "fr"}, {"fr", "en"}), "en");
  EXPECT_EQ(fallback_language({"ja"}, {"zh-Hans"}), "zh");
  EXPECT_EQ(fallback_language({"ja"}, {"ko", "fr"}), "ko");
}

struct PlanCase {
  const char* name;
  std::string selected;
  V spoken;
  ModelLanguageFacts facts;
  bool always;
  V labels;
  LanguagePlan want;
};

TEST(LanguagePlanTable, Cases) {
  // The facts are the supported languages and then two flags. Here detects sets the first flag and
  // detects_streaming sets both.
  const ModelLanguageFacts enfrde{{"en", "de", "fr"}, false, false};
  const ModelLanguageFacts detects{{"en", "de", "fr"}, true, false};
  const ModelLanguageFacts detects_streaming{{"en", "de", "fr"}, true, true};
  using LS = LanguageSource;
  // Traced examples: "de" and "de-AT" collapse to one spoken language, so the plan is fixed. A
  // model listing only "zh-Hans" fixes "zh" from the Model even when "fr" is picked. A model that
  // detects on its own, without the always flag, is left to decide. A model with no languages
  // keeps a pick such as "xx" unchecked. Labels match case-insensitively, yet "DE" and "Fr-FR" are
  // kept as written.
  std::vector<PlanCase> cases = {
      {"two spoken, both labelled", "auto", {"de", "fr"}, enfrde, false, kLabels,
       LanguagePlan::detect({"de", "fr"}, {"de", "fr"}, false)},
      {"one spoken", "auto", {"de"}, enfrde, false, kLabels, LanguagePlan::fixed("de", LS::Selected)},
      {"duplicate by primary code", "auto", {"de", "de-AT"}, enfrde, false, kLabels,
       LanguagePlan::fixed("de", LS::Selected)},
      {"no match", "auto", {"ja"}, enfrde, false, kLabels, LanguagePlan::fixed("en", LS::Fallback)},
      {"unlabelled among two", "auto", {"de", "fr"}, enfrde, false, {"en", "de"},
       LanguagePlan::fixed("de", LS::Fallback)},
      {"one primary code, auto", "auto", {"de"}, {{"zh-Hans"}, false, false}, false, kLabels,
       LanguagePlan::fixed("zh", LS::Model)},
      {"one primary code, unsupported pick", "fr", {"de"}, {{"zh-Hans"}, false, false}, false, kLabels,
       LanguagePlan::fixed("zh", LS::Model)},
      {"picked and supported", "de-CH", {}, enfrde, false, kLabels, LanguagePlan::fixed("de", LS::Selected)},
      {"legacy pick", "iw", {}, {{"en", "he"}, false, false}, false, kLabels, LanguagePlan::fixed("he", LS::Selected)},
      {"legacy no", "no", {}, {{"en", "nb"}, false, false}, false, kLabels, LanguagePlan::fixed("nb", LS::Selected)},
      {"model detects, when needed", "auto", {"de", "fr"}, detects, false, kLabels, LanguagePlan::model_decides()},
      {"model detects, always, two", "auto", {"de", "fr"}, detects, true, kLabels,
       LanguagePlan::detect({"de", "fr"}, {"de", "fr"}, true)},
      {"model detects, always, one", "auto", {"fr"}, detects, true, kLabels, LanguagePlan::fixed("fr", LS::Selected)},
      {"model detects, always, none match", "auto", {"ja"}, detects, true, kLabels, LanguagePlan::model_decides()},
      {"model detects, always, streaming", "auto", {"de", "fr"}, detects_streaming, true, kLabels,
       LanguagePlan::model_decides()},
      {"no model languages, auto", "auto", {"de"}, {}, false, kLabels, LanguagePlan::model_decides()},
      {"no model languages, picked", "xx", {"de"}, {}, false, kLabels, LanguagePlan::fixed("xx", LS::Selected)},
      {"labels matched case-insensitively, kept as written", "auto", {"de", "fr"}, enfrde, false, {"DE", "Fr-FR"},
       LanguagePlan::detect({"de", "fr"}, {"DE", "Fr-FR"}, false)},
  };
  for (const auto& c : cases) {
    auto got = plan(c.selected, c.spoken, c.facts, c.always, c.labels);
    // debug_text prints both plans, so a failing case shows how it differs.
    EXPECT_EQ(got, c.want) << c.name << ": got " << debug_text(got) << ", want " << debug_text(c.want);
  }
}

struct StatusCase {
  const char* name;
  std::string selected;
  V spoken;
  // A missing entry leaves the model's languages unknown, so a pick passes through as selected and
  // "auto" stays auto.
  std::optional<V> languages;  // none: no registry entry
  bool detector;
  V labels;
  const char* json;
};

TEST(LanguageStatusTable, Cases) {
  // Without a detector, two spoken languages give detector_missing with fallback "de". A pick of
  // "ja" that the model lacks falls back to spoken "de" as one_language. With only "en" and "de"
  // labelled, "fr" is listed as undetectable.
  std::vector<StatusCase> cases = {
      {"auto with detector", "auto", {"de", "fr"}, V{"en", "de", "fr"}, true, kLabels, R"({"kind":"auto"})"},
      {"auto, detector missing", "auto", {"de", "fr"}, V{"en", "de", "fr"}, false, kLabels,
       R"({"kind":"detector_missing","fallback":"de"})"},
      {"one language", "auto", {"de"}, V{"en", "de", "fr"}, true, kLabels,
       R"({"kind":"auto_unavailable","language":"de","reason":{"kind":"one_language"}})"},
      {"no match", "auto", {"ja"}, V{"en", "de", "fr"}, true, kLabels,
       R"({"kind":"auto_unavailable","language":"en","reason":{"kind":"no_match"}})"},
      {"undetectable", "auto", {"de", "fr"}, V{"en", "de", "fr"}, true, {"en", "de"},
       R"({"kind":"auto_unavailable","language":"de","reason":{"kind":"undetectable","languages":["fr"]}})"},
      {"picked and supported", "fr", {}, V{"en", "de", "fr"}, false, kLabels,
       R"({"kind":"selected","language":"fr"})"},
      {"picked, not supported", "ja", {"de"}, V{"en", "de", "fr"}, false, kLabels,
       R"({"kind":"auto_unavailable","language":"de","reason":{"kind":"one_language"}})"},
      {"picked, model lists none", "xx", {}, V{}, false, kLabels, R"({"kind":"selected","language":"xx"})"},
      {"picked, no entry", "de", {}, std::nullopt, false, kLabels, R"({"kind":"selected","language":"de"})"},
      {"auto, no entry", "auto", {}, std::nullopt, false, kLabels, R"({"kind":"auto"})"},
  };
  for (const auto& c : cases) {
    settings::AppSettings s;
    s.selected_language = c.selected;
    s.spoken_languages = c.spoken;
    std::optional<catalog::ModelInfo> entry;
    if (c.languages) {
      entry.emplace();
      entry->supported_languages = *c.languages;
    }
    // The dump is compared as a string, so key order and nesting must match exactly.
    auto got = to_json(language_status(s, entry, c.detector, c.labels)).dump();
    EXPECT_EQ(got, c.json) << c.name;
  }
}

// Unlike "auto, detector missing", a model that supports detection, with detection set to Always,
// reports auto even though the detector flag is false.
TEST(LanguageStatusTable, ModelFallbackIsAutoEvenWithoutDetector) {
  settings::AppSettings s;
  s.spoken_languages = {"de", "fr"};
  s.language_detection = settings::LanguageDetectionMode::Always;
  catalog::ModelInfo m;
  m.supported_languages = {"en", "de", "fr"};
  m.supports_language_detection = true;
  EXPECT_EQ(to_json(language_status(s, m, false, kLabels)).dump(), R"({"kind":"auto"})");
}

}  // namespace
}  // namespace korva::transcription
