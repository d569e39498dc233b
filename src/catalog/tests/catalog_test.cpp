/*
 * Tests the catalog in four parts: the compiled-in instance returned by catalog(), the strict JSON
 * reader parse_catalog with its error messages, load_catalog's failure texts, and the derived
 * language-detector record. The built-in tests pin exact ids, sizes and figures in table rows. Any
 * change to the bundled data therefore fails under a SCOPED_TRACE that names the model. The reader
 * tests build a one-model document from a Doc whose string parts are spliced into a fixed
 * template. Each case swaps one part and checks both the reader's message and that the error
 * carries a known position. The detector tests assemble entries with model_text and compare the
 * whole derived record.
 */
#include "catalog/catalog.h"

#include <algorithm>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korva::catalog {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// True only for exactly length characters of lowercase hex, so uppercase digits fail. It is called
// with 40 for revisions and 64 for SHA-256 digests.
bool is_lower_hex(std::string_view s, std::size_t length) {
  return s.size() == length && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// ---- The compiled-in catalog -------------------------------------------------

TEST(BuiltInCatalog, HoldsTheSixModelsInCatalogOrder) {
  const Catalog& c = catalog();
  // The schema must be 2, the only value load_catalog accepts according to its failure test below.
  EXPECT_EQ(c.schema, 2u);
  EXPECT_EQ(c.transcribe_cpp, "0.4.0");
  EXPECT_EQ(c.language_detector, std::optional<std::string>("lang-id-voxlingua107-ecapa"));

  struct Row {
    const char* id;
    const char* name;
    const char* role;
    const char* family;
    const char* quant;
    const char* min_engine;
    // The four flags initialize CatalogCaps in declaration order and are compared with its
    // equality operator.
    CatalogCaps caps;
    std::size_t languages;
    const char* description;
  };
  // Rows are in catalog order. The index pairs rows[i] with c.models[i], so reordering either side
  // fails the test.
  const Row rows[] = {
      {"parakeet-ultra", "Parakeet Ultra", "asr", "parakeet", "Q8_0", "0.4.0",
       {false, false, true, true}, 25, "Best accuracy across 25 European languages"},
      {"whisper-large-v3-turbo", "Whisper Large v3 Turbo", "asr", "whisper", "Q8_0", "0.2.4",
       {false, false, true, true}, 100, "Accurate in many languages. Slow without a GPU"},
      {"canary-180m-flash", "Canary 180M Flash", "asr", "canary", "Q8_0", "0.3.0",
       {false, true, false, false}, 4, "Tiny, fast, and runs well on any hardware"},
      {"whisper-small", "Whisper Small", "asr", "whisper", "Q8_0", "0.2.4",
       {false, true, true, true}, 99, "Wide language support in a relatively small model."},
      {"lang-id-voxlingua107-ecapa", "VoxLingua107 Language ID", "langid", "ecapa_tdnn", "F16",
       "0.4.0", {false, false, false, false}, 107,
       "Shared spoken-language detector for multilingual transcription models"},
      {"silero-vad-v6.2", "Silero VAD v6.2", "vad", "silero_vad", "F32", "0.4.0",
       {true, false, false, false}, 0, ""},
  };
  ASSERT_EQ(c.models.size(), std::size(rows));
  std::set<std::string> revisions;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const CatalogModel& m = c.models[i];
    SCOPED_TRACE(m.id);
    EXPECT_EQ(m.id, rows[i].id);
    EXPECT_EQ(m.name, rows[i].name);
    EXPECT_EQ(m.role, rows[i].role);
    EXPECT_EQ(m.family, rows[i].family);
    EXPECT_EQ(m.quant, rows[i].quant);
    EXPECT_EQ(m.min_engine, std::optional<std::string>(rows[i].min_engine));
    EXPECT_EQ(m.capabilities, rows[i].caps);
    EXPECT_EQ(m.languages.size(), rows[i].languages);
    EXPECT_EQ(m.description, rows[i].description);
    // Every repository is derived from the id with a fixed owner prefix and a -gguf suffix.
    EXPECT_EQ(m.repository, fmt::format("pelto-computer/{}-gguf", m.id));
    EXPECT_TRUE(is_lower_hex(m.revision, 40)) << m.revision;
    revisions.insert(m.revision);
    // default_file looks up files[quant], so this requires each model's quant to name one of its
    // own files.
    ASSERT_NE(m.default_file(), nullptr);
    for (const auto& [quant, file] : m.files) {
      // Each file is named id-quant.gguf. For example, whisper-small's Q8_0 entry must be
      // whisper-small-Q8_0.gguf.
      EXPECT_EQ(file.filename, fmt::format("{}-{}.gguf", m.id, quant));
      EXPECT_TRUE(is_lower_hex(file.sha256, 64)) << file.sha256;
    }
  }
  // Six distinct revisions for six models means no two models share a revision.
  EXPECT_EQ(revisions.size(), 6u) << "every model has its own revision";
}

TEST(BuiltInCatalog, FileSizesPerQuantization) {
  // Column order of the size tables below: sizes[q] belongs to quants[q].
  const char* quants[] = {"F32", "F16", "Q8_0", "Q6_K", "Q5_K_M", "Q4_K_M"};
  struct Row {
    const char* id;
    std::uint64_t sizes[6];  // 0: no such quantization
  };
  const Row rows[] = {
      {"parakeet-ultra", {2509290240, 1256724448, 740363168, 611196832, 549800864, 486280096}},
      {"whisper-large-v3-turbo", {0, 1625935520, 886381760, 692536928, 619628128, 536069728}},
      {"canary-180m-flash", {756498208, 381632288, 218447648, 176291616, 158704416, 139223840}},
      {"whisper-small", {968914848, 492888480, 269751136, 212107328, 193749056, 171630656}},
      {"lang-id-voxlingua107-ecapa", {84993184, 45299872, 26693632, 0, 0, 0}},
      {"silero-vad-v6.2", {1241056, 0, 0, 0, 0, 0}},
  };
  std::size_t files = 0;
  for (const Row& row : rows) {
    const CatalogModel* m = catalog().find_model(row.id);
    ASSERT_NE(m, nullptr) << row.id;
    for (int q = 0; q < 6; ++q) {
      auto it = m->files.find(quants[q]);
      // A zero cell asserts that the quantization is absent, so an unexpected file also fails.
      if (row.sizes[q] == 0) {
        EXPECT_EQ(it, m->files.end()) << row.id << " " << quants[q];
        continue;
      }
      ASSERT_NE(it, m->files.end()) << row.id << " " << quants[q];
      EXPECT_EQ(it->second.size, row.sizes[q]) << row.id << " " << quants[q];
      ++files;
    }
    // The file count must equal the number of nonzero cells. This catches files whose quantization
    // is none of the six columns, which the loop above never visits.
    EXPECT_EQ(m->files.size(), static_cast<std::size_t>(std::count_if(
                                   std::begin(row.sizes), std::end(row.sizes),
                                   [](std::uint64_t s) { return s != 0; })));
  }
  // The nonzero cells are 6+5+6+6+3+1 = 27.
  EXPECT_EQ(files, 27u);
}

TEST(BuiltInCatalog, LanguagesAndResults) {
  const Catalog& c = catalog();
  const auto& turbo = c.find_model("whisper-large-v3-turbo")->languages;
  const auto& small = c.find_model("whisper-small")->languages;
  // whisper-small must list exactly turbo's languages, in the same order, minus yue.
  std::vector<std::string> turbo_without_yue;
  std::copy_if(turbo.begin(), turbo.end(), std::back_inserter(turbo_without_yue),
               [](const std::string& l) { return l != "yue"; });
  EXPECT_EQ(small, turbo_without_yue);
  EXPECT_EQ(c.find_model("canary-180m-flash")->languages,
            (std::vector<std::string>{"en", "de", "es", "fr"}));
  EXPECT_EQ(c.find_model("parakeet-ultra")->languages.front(), "en");
  EXPECT_EQ(c.find_model("parakeet-ultra")->languages.back(), "mt");

  // Only four models have results. The langid and vad models have none, so find_results returns
  // null for them.
  EXPECT_EQ(c.results.size(), 4u);
  EXPECT_EQ(c.find_results("lang-id-voxlingua107-ecapa"), nullptr);
  EXPECT_EQ(c.find_results("silero-vad-v6.2"), nullptr);

  struct Perf {
    const char* id;
    double accelerated, cpu;
    std::size_t cells;
  };
  // cells counts accuracy languages. parakeet-ultra's 25 equal its 25 languages, while
  // whisper-large-v3-turbo has 83 cells for its 100 languages.
  for (const Perf& p : {Perf{"parakeet-ultra", 23, 13.29, 25},
                        Perf{"whisper-large-v3-turbo", 3.095, 1.43, 83},
                        Perf{"canary-180m-flash", 33.085, 21.73, 4},
                        Perf{"whisper-small", 11.695, 5.86, 82}}) {
    const ModelResults* r = c.find_results(p.id);
    ASSERT_NE(r, nullptr) << p.id;
    EXPECT_EQ(r->performance.accelerated, p.accelerated) << p.id;
    EXPECT_EQ(r->performance.cpu, p.cpu) << p.id;
    EXPECT_EQ(r->accuracy.size(), p.cells) << p.id;
  }
  const auto& pa = c.find_results("parakeet-ultra")->accuracy;
  // Every parakeet-ultra language must have an accuracy cell. With 25 of each, the two sets are
  // equal.
  for (const std::string& lang : c.find_model("parakeet-ultra")->languages) {
    EXPECT_TRUE(pa.contains(lang)) << lang;
  }
  EXPECT_EQ(pa.at("el").error, 32.25);
  EXPECT_EQ(pa.at("it").error, 2.34);

  // Returns the languages with the lowest and the highest error. On ties, minmax_element picks the
  // first minimum and the last maximum.
  auto extremes = [](const ModelResults& r) {
    auto [lo, hi] = std::minmax_element(r.accuracy.begin(), r.accuracy.end(),
                                        [](const auto& a, const auto& b) {
                                          return a.second.error < b.second.error;
                                        });
    return std::pair{lo->first, hi->first};
  };
  using Names = std::pair<std::string, std::string>;
  EXPECT_EQ(extremes(*c.find_results("whisper-large-v3-turbo")), (Names{"it", "am"}));
  EXPECT_EQ(extremes(*c.find_results("whisper-small")), (Names{"es", "mn"}));
  EXPECT_EQ(c.find_results("whisper-small")->accuracy.at("fr").error, 13.3);
  // yue is the one language turbo has beyond whisper-small, and the results follow the same split.
  EXPECT_TRUE(c.find_results("whisper-large-v3-turbo")->accuracy.contains("yue"));
  EXPECT_FALSE(c.find_results("whisper-small")->accuracy.contains("yue"));
}

TEST(BuiltInCatalog, LanguageDetectorRecord) {
  const LanguageDetectorModel* d = language_detector_model();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->id, "lang-id-voxlingua107-ecapa");
  EXPECT_EQ(d->filename, "lang-id-voxlingua107-ecapa-F16.gguf");
  // The record takes the size of the F16 file, 45299872, which matches the F16 column of the size
  // table.
  EXPECT_EQ(d->size, 45299872u);
  EXPECT_EQ(d->repository, "pelto-computer/lang-id-voxlingua107-ecapa-gguf");
  EXPECT_EQ(d->languages.size(), 107u);
  EXPECT_EQ(d->revision, catalog().find_model(d->id)->revision);
  EXPECT_EQ(d->sha256, catalog().find_model(d->id)->files.at("F16").sha256);
  // A second call returns the same pointer, so the record is derived once and kept.
  EXPECT_EQ(language_detector_model(), d) << "derived once";
}

// Eight threads race the first call to catalog(). All must see the same address, so first use
// under concurrency still builds one object.
TEST(BuiltInCatalog, ConcurrentFirstUseSeesOneObject) {
  std::vector<const Catalog*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &catalog(); });
  }
  for (auto& t : threads) t.join();
  for (const Catalog* c : seen) EXPECT_EQ(c, seen.front());
}

// ---- Strict reading ---------------------------------------------------------

// A one-model catalog; the parts are spliced into the text so that each case
// can replace one of them.
struct Doc {
  std::string root_extra;     // members appended to the root
  // Spliced in raw, so a case can write a literal such as 2.0 or 4294967296.
  std::string schema = "2";
  // The member carries its own trailing comma, so setting it empty still leaves valid JSON.
  std::string detector = R"("languageDetector": "lid",)";
  std::string model_extra;    // members appended to the model
  // Leaves out timestamps, which the reader then defaults to false.
  std::string caps = R"({"streaming": false, "translate": true, "languageDetection": false})";
  // A JSON literal with its quotes, so a case can put null or a number here instead.
  std::string quant = R"("Q8_0")";
  // The only file is keyed by the same quant as above, so default_file resolves.
  std::string files =
      R"({"Q8_0": {"filename": "m-Q8_0.gguf", "size": 10, "sha256": "ab"}})";
  std::string results;        // "results" member when set

  // Double braces are fmt escapes for literal braces. results gets a leading comma only when set,
  // while root_extra and model_extra must supply their own.
  std::string text() const {
    std::string model = fmt::format(
        R"({{"id": "m", "name": "M", "description": "", "repository": "a/m-gguf",)"
        R"( "revision": "r", "family": "f", "languages": ["en"], "capabilities": {},)"
        R"( "quant": {}, "role": "asr", "files": {}{}}})",
        caps, quant, files, model_extra);
    return fmt::format(R"({{"schema": {}, "transcribeCpp": "0.4.0", {} "models": [{}]{}{}}})",
                       schema, detector, model, results.empty() ? "" : ", " + results,
                       root_extra);
  }
};

TEST(CatalogReader, AcceptsTheMinimalFormAndFillsDefaults) {
  // The minimal document has no timestamps, minEngine or results, and its description is empty.
  auto c = parse_catalog(Doc{}.text());
  ASSERT_TRUE(c) << c.error().display();
  const CatalogModel& m = c->models.at(0);
  EXPECT_FALSE(m.capabilities.timestamps) << "absent timestamps is false";
  EXPECT_TRUE(m.capabilities.translate);
  EXPECT_EQ(m.min_engine, std::nullopt);
  EXPECT_TRUE(c->results.empty()) << "absent results is an empty map";
  EXPECT_EQ(m.description, "");
  ASSERT_NE(m.default_file(), nullptr);
  EXPECT_EQ(m.default_file()->size, 10u);
}

TEST(CatalogReader, SkipsUnknownKeysWhateverTheirValue) {
  Doc d;
  // Unknown members of any shape, nested or as large as 1.5e300, must be skipped at both the root
  // and the model level.
  d.root_extra = R"(, "methodology": {"a": [1, {"b": null}]}, "benchmarks": [[], {}], "later": 1.5e300)";
  d.model_extra = R"(, "license": "mit", "curated": true, "previousRevisions": ["x"], "parameters": {"n": [1]})";
  d.results = R"("results": {"m": {"accuracy": {"en": {"error": 4, "ciLower": 3.5, "x": [1]}}, "extra": {}}})";
  auto c = parse_catalog(d.text());
  ASSERT_TRUE(c) << c.error().display();
  const ModelResults* r = c->find_results("m");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->accuracy.at("en").error, 4.0) << "integers are numbers";
  EXPECT_EQ(r->performance.accelerated, std::nullopt);
  EXPECT_EQ(r->performance.cpu, std::nullopt);
}

TEST(CatalogReader, ResultsOptionalFigures) {
  Doc d;
  // A null figure reads as absent, and an entry without accuracy reads as an empty map. This holds
  // even for n, which names no model.
  d.results = R"("results": {"m": {"performance": {"accelerated": null, "cpu": 2}}, "n": {}})";
  auto c = parse_catalog(d.text());
  ASSERT_TRUE(c) << c.error().display();
  EXPECT_EQ(c->find_results("m")->performance.accelerated, std::nullopt);
  EXPECT_EQ(c->find_results("m")->performance.cpu, 2.0);
  EXPECT_TRUE(c->find_results("m")->accuracy.empty());
  EXPECT_TRUE(c->find_results("n")->accuracy.empty());
}

// Inside map-valued members a repeated key is accepted and the later value wins. Repeated record
// fields are refused instead, as the next test shows.
TEST(CatalogReader, MapsKeepTheLaterOfRepeatedKeys) {
  Doc d;
  d.files = R"({"Q8_0": {"filename": "old", "size": 1, "sha256": "a"}, "Q8_0": {"filename": "new", "size": 2, "sha256": "b"}})";
  d.results = R"("results": {"m": {"accuracy": {"en": {"error": 1}, "en": {"error": 2}}}})";
  auto c = parse_catalog(d.text());
  ASSERT_TRUE(c) << c.error().display();
  EXPECT_EQ(c->models[0].default_file()->filename, "new");
  EXPECT_EQ(c->find_results("m")->accuracy.at("en").error, 2.0);
}

TEST(CatalogReader, RefusesWhatTheFormDoesNotAllow) {
  struct Case {
    const char* what;
    Doc doc;
    const char* message;  // the reader's message, without the position
  };
  // Applies one change to a default Doc, so each case differs from the accepted document by a
  // single part.
  auto with = [](auto change) {
    Doc d;
    change(d);
    return d;
  };
  // A float given where an integer is expected is an invalid type, while a negative or oversized
  // integer is an invalid value. 2.5e9 is reported in its full decimal form, 2500000000.0.
  const Case cases[] = {
      {"streaming absent", with([](Doc& d) { d.caps = R"({"translate": true, "languageDetection": false})"; }),
       "missing field `streaming`"},
      {"languageDetection absent", with([](Doc& d) { d.caps = R"({"streaming": true, "translate": true})"; }),
       "missing field `languageDetection`"},
      {"several missing: the first in field order",
       with([](Doc& d) { d.caps = R"({"timestamps": true})"; }), "missing field `streaming`"},
      {"repeated listed key in a record",
       with([](Doc& d) { d.model_extra = R"(, "role": "vad")"; }), "duplicate field `role`"},
      {"repeated root key", with([](Doc& d) { d.root_extra = R"(, "schema": 2)"; }),
       "duplicate field `schema`"},
      {"size with a fraction",
       with([](Doc& d) { d.files = R"({"Q8_0": {"filename": "f", "size": 1.5, "sha256": "a"}})"; }),
       "invalid type: floating point `1.5`, expected u64"},
      {"size with an exponent",
       with([](Doc& d) { d.files = R"({"Q8_0": {"filename": "f", "size": 2.5e9, "sha256": "a"}})"; }),
       "invalid type: floating point `2500000000.0`, expected u64"},
      {"size negative",
       with([](Doc& d) { d.files = R"({"Q8_0": {"filename": "f", "size": -1, "sha256": "a"}})"; }),
       "invalid value: integer `-1`, expected u64"},
      {"schema beyond 32 bits", with([](Doc& d) { d.schema = "4294967296"; }),
       "invalid value: integer `4294967296`, expected u32"},
      {"schema as a float", with([](Doc& d) { d.schema = "2.0"; }),
       "invalid type: floating point `2.0`, expected u32"},
      {"null where the field has no null", with([](Doc& d) { d.quant = "null"; }),
       "invalid type: null, expected a string"},
      {"error as text",
       with([](Doc& d) { d.results = R"("results": {"m": {"accuracy": {"en": {"error": "4"}}}})"; }),
       "invalid type: string \"4\", expected f64"},
      {"error absent",
       with([](Doc& d) { d.results = R"("results": {"m": {"accuracy": {"en": {"ciLower": 4}}}})"; }),
       "missing field `error`"},
      {"files as a list", with([](Doc& d) { d.files = "[]"; }),
       "invalid type: sequence, expected a map"},
      {"capabilities as text", with([](Doc& d) { d.caps = R"("all")"; }),
       "invalid type: string \"all\", expected struct CatalogCaps"},
      {"minEngine as a number",
       with([](Doc& d) { d.model_extra = R"(, "minEngine": 1)"; }),
       "invalid type: integer `1`, expected a string"},
      {"trailing comma", with([](Doc& d) { d.root_extra = ","; }), "trailing comma"},
      {"comment", with([](Doc& d) { d.root_extra = " /* x */"; }), "expected `,` or `}`"},
  };
  for (const Case& c : cases) {
    auto r = parse_catalog(c.doc.text());
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message, c.message) << c.what;
    // Only the message text is compared, but each failure must also carry a known position.
    EXPECT_TRUE(r.error().pos.known()) << c.what;
  }
}

TEST(CatalogReader, TopLevelTailAndMissingRootFields) {
  // Trailing whitespace after the root is accepted. Any other trailing text is refused, even a
  // well-formed object.
  EXPECT_TRUE(parse_catalog(Doc{}.text() + " \n\t\r\n"));
  auto tail = parse_catalog(Doc{}.text() + "\n{}");
  ASSERT_FALSE(tail);
  EXPECT_EQ(tail.error().message, "trailing characters");

  auto missing_models = parse_catalog(R"({"schema": 2, "transcribeCpp": "x"})");
  ASSERT_FALSE(missing_models);
  // display() appends the position. Column 35 is the closing brace of this 35-character text,
  // where the reader finds models missing.
  EXPECT_EQ(missing_models.error().display(), "missing field `models` at line 1 column 35");

  auto missing_first = parse_catalog(R"({"models": []})");
  ASSERT_FALSE(missing_first);
  // With several root fields missing, schema is reported first.
  EXPECT_EQ(missing_first.error().message, "missing field `schema`");
}

TEST(CatalogLoad, FailureTexts) {
  EXPECT_TRUE(load_catalog(Doc{}.text()));

  auto parse = load_catalog("{\"schema\": 2,\n \"transcribeCpp\": 4}");
  ASSERT_FALSE(parse);
  EXPECT_EQ(parse.error(),
            "bundled catalog.json is valid JSON matching the catalog schema: invalid type: "
            "integer `4`, expected a string at line 2 column 19");

  // Schema 3 passes the reader but fails the later schema check, which uses an assertion-style
  // text with left and right values.
  Doc three;
  three.schema = "3";
  auto schema = load_catalog(three.text());
  ASSERT_FALSE(schema);
  EXPECT_EQ(schema.error(),
            "assertion `left == right` failed: bundled catalog.json has an unsupported schema\n"
            "  left: 3\n right: 2");

  Doc both = three;
  both.quant = "7";
  // Schema 3 together with a numeric quant reports the parse error, so parsing runs before the
  // schema check.
  auto first = load_catalog(both.text());
  ASSERT_FALSE(first);
  EXPECT_THAT(first.error(), StartsWith("bundled catalog.json is valid JSON matching the catalog schema: "))
      << "a text that fails to parse reports the parse failure even with a wrong schema";
}

// ---- The detector record ----------------------------------------------------

std::string model_text(std::string_view id, std::string_view role, std::string_view quant,
                       std::string_view filename) {
  // Revision and sha256 are built from the filename, so the derived record shows which entry it
  // came from. The only file is keyed F16.
  return fmt::format(
      R"({{"id": "{}", "name": "n", "description": "", "repository": "r/{}", "revision": "rev-{}",)"
      R"( "family": "f", "languages": ["xx", "yy"], "capabilities": {{"streaming": false,)"
      R"( "translate": false, "languageDetection": false}}, "quant": "{}", "role": "{}",)"
      R"( "files": {{"F16": {{"filename": "{}", "size": 7, "sha256": "d-{}"}}}}}})",
      id, id, filename, quant, role, filename, filename);
}

TEST(LanguageDetector, DerivedFromTheFirstLangidModelWithTheId) {
  struct Case {
    const char* what;
    std::string detector;  // the member text, or empty for none
    std::vector<std::string> models;
    std::optional<std::string> filename;  // of the record, none for no record
  };
  // In "no default file" the first langid entry has quant Q8_0 but only an F16 file, and no record
  // results even though the second entry would match. In "another role first" the asr entry is
  // passed over and b is chosen.
  const Case cases[] = {
      {"absent", "", {model_text("lid", "langid", "F16", "a")}, std::nullopt},
      {"null", R"("languageDetector": null,)", {model_text("lid", "langid", "F16", "a")},
       std::nullopt},
      {"empty", R"("languageDetector": "",)", {model_text("lid", "langid", "F16", "a")},
       std::nullopt},
      {"names no model", R"("languageDetector": "zzz",)",
       {model_text("lid", "langid", "F16", "a")}, std::nullopt},
      {"wrong role", R"("languageDetector": "lid",)", {model_text("lid", "asr", "F16", "a")},
       std::nullopt},
      {"no default file", R"("languageDetector": "lid",)",
       {model_text("lid", "langid", "Q8_0", "a"), model_text("lid", "langid", "F16", "b")},
       std::nullopt},
      {"another role first", R"("languageDetector": "lid",)",
       {model_text("lid", "asr", "F16", "a"), model_text("lid", "langid", "F16", "b")},
       std::string("b")},
      {"first of two langid", R"("languageDetector": "lid",)",
       {model_text("lid", "langid", "F16", "a"), model_text("lid", "langid", "F16", "b")},
       std::string("a")},
      {"case matters", R"("languageDetector": "LID",)",
       {model_text("lid", "langid", "F16", "a")}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string models;
    for (const std::string& m : c.models) models += (models.empty() ? "" : ",") + m;
    auto cat = parse_catalog(fmt::format(R"({{"schema": 2, "transcribeCpp": "0", {} "models": [{}]}})",
                                         c.detector, models));
    ASSERT_TRUE(cat) << c.what << ": " << cat.error().display();
    auto record = derive_language_detector(*cat);
    if (!c.filename) {
      EXPECT_EQ(record, std::nullopt) << c.what;
      continue;
    }
    ASSERT_TRUE(record) << c.what;
    // The expected record takes its revision and sha256 from the chosen entry, which is how a and
    // b are told apart. Its size of 7 comes from the F16 file.
    EXPECT_EQ(*record, (LanguageDetectorModel{"lid", "r/lid", "rev-" + *c.filename, *c.filename,
                                              "d-" + *c.filename, {"xx", "yy"}, 7}))
        << c.what;
  }
}

// default_file looks up only the quant key, so an F16 file never stands in for a missing Q8_0.
TEST(CatalogModelTest, DefaultFileDoesNotFallBack) {
  CatalogModel m;
  m.quant = "Q8_0";
  EXPECT_EQ(m.default_file(), nullptr);
  m.files["F16"] = CatalogFile{"x", 1, "y"};
  EXPECT_EQ(m.default_file(), nullptr);
  m.files["Q8_0"] = CatalogFile{"z", 2, "w"};
  ASSERT_NE(m.default_file(), nullptr);
  EXPECT_EQ(m.default_file()->filename, "z");
}

}  // namespace
}  // namespace korva::catalog
