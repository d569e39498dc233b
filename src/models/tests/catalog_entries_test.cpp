/*
 * Tests the catalog-entry code: building entries from a catalog and its benchmark results, the
 * built-in catalog's ranked list, the descriptions made for models that have none, which catalog
 * models qualify as entries, turning an entry and one of its files into a ModelInfo, language
 * normalisation, and the order sort_models gives. Each test builds its own catalog or list, so the
 * tests share no state.
 */
#include "models/catalog_entries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korva::models {
namespace {

// Builds an ASR catalog model with three quant files. Q8_0 is the default quant, and its file sits
// between F16 and Q4 in size.
catalog::CatalogModel model(std::string id, std::vector<std::string> languages, catalog::CatalogCaps caps,
                            std::string description = "") {
  catalog::CatalogModel m;
  m.id = id;
  m.name = id + " name";
  m.description = std::move(description);
  m.repository = "owner/" + id + "-gguf";
  m.revision = "rev";
  m.family = "whisper";
  m.languages = std::move(languages);
  m.capabilities = caps;
  m.quant = "Q8_0";
  m.role = "asr";
  // The 5 extra bytes show that size_mb rounds down: 300 * 1048576 + 5 bytes gives 300 (checked
  // below).
  m.files["Q8_0"] = {id + "-Q8_0.gguf", 300 * 1048576ull + 5, "ab"};
  m.files["F16"] = {id + "-F16.gguf", 600 * 1048576ull, "cd"};
  m.files["Q4"] = {id + "-Q4.gguf", 100 * 1048576ull, "ef"};
  return m;
}

TEST(CatalogEntries, BuiltInCatalogGivesTheRankedModelsInOrder) {
  const auto& entries = catalog_entries();
  ASSERT_EQ(entries.size(), 4u);
  std::vector<std::string> ids;
  for (const CatalogEntry& e : entries) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{
                     "pelto-computer/parakeet-ultra-gguf/parakeet-ultra-Q8_0.gguf",
                     "pelto-computer/whisper-large-v3-turbo-gguf/whisper-large-v3-turbo-Q8_0.gguf",
                     "pelto-computer/canary-180m-flash-gguf/canary-180m-flash-Q8_0.gguf",
                     "pelto-computer/whisper-small-gguf/whisper-small-Q8_0.gguf"}));
  // "accelerated" 23 and an English error of 4.26.
  EXPECT_EQ(entries[0].speed_score, 0.94f);
  EXPECT_EQ(entries[0].accuracy_score, 0.75f);
  EXPECT_EQ(entries[0].rank, 1u);
  EXPECT_TRUE(entries[0].recommended);
  EXPECT_FALSE(entries[2].recommended);
  for (const CatalogEntry& e : entries) {
    // Every entry's files are ordered from largest to smallest, so front() is the biggest quant
    // and back() the smallest.
    for (std::size_t i = 1; i < e.files.size(); ++i) EXPECT_GE(e.files[i - 1].size, e.files[i].size);
  }

  // Scores and flags reach the list regardless of the order of insertion.
  std::vector<ModelInfo> list;
  // Inserting in reverse shows that sort_models restores the catalog order from the rank and
  // scores alone.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    list.push_back(model_info_from_catalog(*it, it->default_file(), {}));
  }
  sort_models(list);
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].id, entries[i].id);
}

TEST(CatalogEntries, ScoresFromResults) {
  catalog::Catalog cat;
  auto m = model("m", {"de"}, {});
  cat.models.push_back(m);
  // With no results for the model, the speed score is 0.1 and the accuracy score 0. Scores are
  // hundredths rounded to the nearest whole, e.g. 13.53 becomes 0.14.
  EXPECT_EQ(build_catalog_entry(m, cat).speed_score, 0.1f);
  EXPECT_EQ(build_catalog_entry(m, cat).accuracy_score, 0.0f);

  catalog::ModelResults r;
  r.performance.accelerated = 0;
  r.performance.cpu = 40;
  r.accuracy["de"] = {30.0};
  cat.results["m"] = r;
  CatalogEntry e = build_catalog_entry(m, cat);
  EXPECT_EQ(e.speed_score, 0.1f);  // an accelerated figure of 0 wins over cpu
  EXPECT_EQ(e.accuracy_score, 0.14f);  // 100 * e^-2 = 13.53 -> 14, first language when no "en"

  r.performance.accelerated.reset();
  r.accuracy["en"] = {4.26};
  cat.results["m"] = r;
  e = build_catalog_entry(m, cat);
  EXPECT_EQ(e.speed_score, 0.99f);  // cpu 40: 100 * (1 - e^-5) = 99.33
  EXPECT_EQ(e.accuracy_score, 0.75f);  // "en" first
}

TEST(CatalogEntries, DescriptionsOfModelsWithoutOne) {
  catalog::Catalog cat;
  struct Case {
    std::vector<std::string> languages;
    catalog::CatalogCaps caps;
    std::string expected;
  };
  // The caps fields are, in order, streaming, translation, language detection and timestamps.
  // "en", "EN" and "en-US" all count as English, as does an empty list. An unknown code such as
  // "xx" is printed as given, and "no" with "nb" counts as a single language, giving 3.
  std::vector<Case> cases{
      {{"en", "EN", "en-US"}, {false, true, false, true}, "English speech-to-text with translation, timestamps."},
      {{}, {}, "English speech-to-text."},
      {{"ja"}, {true, false, false, false}, "Japanese speech-to-text with streaming."},
      {{"xx"}, {}, "xx speech-to-text."},
      {{"de", "fr", "no", "nb"}, {false, false, true, true},
       "3-language speech-to-text with auto language detection, timestamps."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build_catalog_entry(model("m", c.languages, c.caps), cat).description, c.expected);
  }
  // A catalog description of its own is used unchanged.
  EXPECT_EQ(build_catalog_entry(model("m", {}, {}, "Own words"), cat).description, "Own words");
}

// Only "a" qualifies. "b" has a default filename containing a slash, "c" has the langid role, and
// "d" names a quant that has no file.
TEST(CatalogEntries, QualifyingModelsAndRecords) {
  catalog::Catalog cat;
  cat.models.push_back(model("a", {"en", "zh-Hans", "zh-Hant", "zh"}, {true, true, false, false}));
  auto slash = model("b", {}, {});
  slash.files["Q8_0"].filename = "sub/b.gguf";
  cat.models.push_back(slash);
  auto detector = model("c", {}, {});
  detector.role = "langid";
  cat.models.push_back(detector);
  auto no_default = model("d", {}, {});
  no_default.quant = "Q2";
  cat.models.push_back(no_default);
  auto entries = build_catalog_entries(cat);
  ASSERT_EQ(entries.size(), 1u);
  const CatalogEntry& e = entries[0];
  // An entry id is the repository followed by the default file's name.
  EXPECT_EQ(e.id, "owner/a-gguf/a-Q8_0.gguf");

  // The third argument sets the partial size (7) and the downloading flag (true).
  ModelInfo seeded = model_info_from_catalog(e, e.default_file(), {7, false, true});
  EXPECT_EQ(seeded.name, "a name");
  EXPECT_EQ(seeded.size_mb, 300u);
  EXPECT_EQ(seeded.partial_size, 7u);
  EXPECT_TRUE(seeded.is_downloading);
  // "zh-Hans" and "zh-Hant" fold into "zh", and the duplicate is dropped.
  EXPECT_EQ(seeded.supported_languages, (std::vector<std::string>{"en", "zh"}));
  EXPECT_TRUE(seeded.supports_language_selection);
  EXPECT_TRUE(seeded.supports_streaming);
  EXPECT_TRUE(seeded.supports_translation);
  EXPECT_FALSE(seeded.supports_language_detection);
  EXPECT_EQ(seeded.source, ModelSource::hugging_face("owner/a-gguf", "rev"));

  CatalogEntry recommended = e;
  recommended.recommended = true;
  // back() is the Q4 file because the files run from largest to smallest.
  const CatalogEntryFile* q4 = &recommended.files.back();
  ModelInfo quant = model_info_from_catalog(recommended, q4, {0, true, false});
  EXPECT_EQ(quant.id, "owner/a-gguf/a-Q4.gguf");
  EXPECT_EQ(quant.name, "a name (Q4)");
  // A non-default quant gets its quant in parentheses after the name. It never carries the entry's
  // recommendation, which only the default file keeps.
  EXPECT_FALSE(quant.is_recommended);
  EXPECT_TRUE(model_info_from_catalog(recommended, recommended.default_file(), {}).is_recommended);

  // True only for a non-default file of a repository that a catalog entry names.
  EXPECT_TRUE(is_discovered_catalog_quant(entries, "owner/a-gguf", "a-Q4.gguf"));
  EXPECT_FALSE(is_discovered_catalog_quant(entries, "owner/a-gguf", "a-Q8_0.gguf"));
  EXPECT_FALSE(is_discovered_catalog_quant(entries, "other/a-gguf", "a-Q4.gguf"));
}

TEST(ModelLanguages, Normalized) {
  // Each folded code keeps the position of its first occurrence. The folding is case-sensitive, so
  // "ZH-HANS" is left alone, while exact duplicates are removed.
  EXPECT_EQ(normalize_model_languages({"zh-Hans", "zh-Hant", "en", "zh"}), (std::vector<std::string>{"zh", "en"}));
  EXPECT_EQ(normalize_model_languages({"zh-Hans", "zh"}), (std::vector<std::string>{"zh"}));
  EXPECT_EQ(normalize_model_languages({"ZH-HANS", "en", "en"}), (std::vector<std::string>{"ZH-HANS", "en"}));
}

ModelInfo unranked(std::string name, float accuracy, float speed, bool recommended = false) {
  ModelInfo m;
  m.id = "x/" + name;
  m.name = std::move(name);
  m.accuracy_score = accuracy;
  m.speed_score = speed;
  m.is_recommended = recommended;
  return m;
}

TEST(ModelOrder, RankThenRecommendedThenScoresThenName) {
  std::vector<ModelInfo> list{unranked("alphabet", 0.5f, 0.5f), unranked("alpha", 0.5f, 0.5f),
                              unranked("Alpha", 0.5f, 0.5f), unranked("fast", 0.5f, 0.9f),
                              unranked("accurate", 0.9f, 0.1f), unranked("flagged", 0.1f, 0.1f, true),
                              unranked("nan", std::numeric_limits<float>::quiet_NaN(), 0.f),
                              unranked("negzero", -0.0f, 0.f), unranked("zero", 0.0f, 0.f)};
  // Index 3 is the whisper-small entry, the only ranked model in the list.
  const CatalogEntry& small = catalog_entries()[3];
  list.push_back(model_info_from_catalog(small, small.default_file(), {}));
  // Another quantization of a ranked model has no rank of its own.
  list.push_back(model_info_from_catalog(small, &small.files.front(), {}));
  // The expected order puts NaN accuracy before 0.9, and 0.0 before -0.0 even though "negzero"
  // sorts before "zero" by name. So the comparison separates these values rather than treating
  // them as equal. Equal scores fall back to name order, with capitals first.
  sort_models(list);
  std::vector<std::string> names;
  for (const ModelInfo& m : list) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Whisper Small", "flagged", "nan", "accurate", "Whisper Small (F32)",
                                             "fast", "Alpha", "alpha", "alphabet", "zero", "negzero"}));
}

}  // namespace
}  // namespace korva::models
