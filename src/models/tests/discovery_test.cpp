/*
 * Tests the discovery helpers: pretty_model_name turning file stems into display names,
 * scan_models_dir building registry entries from a models folder, and scan_hf_cache building them
 * from Hugging Face cache trees. Fixture files are either GGUF files written with gguf_write,
 * whose metadata supplies names, languages and capabilities, or plain text files that carry none.
 * Both scans add to a caller's RegistryMap and skip what it already holds, so a second scan over
 * the same map adds nothing. Files named after catalog quants are recognized by name and take the
 * catalog's repository id and revision.
 */
#include "models/discovery.h"

#include <gtest/gtest.h>

#include "gguf_write.h"
#include "models/tests/hub_fixture.h"
#include "models/tests/temp_dir.h"

namespace korva::models {
namespace {

namespace fs = std::filesystem;
namespace gw = korva::gguf_write;
using testing::HubRepo;
using testing::write_text;

// Builds speech-model metadata: an optional general.name, an architecture, four language tags,
// streaming as a u8 flag and language detection as a bool, the fields the scans read into
// ModelInfo.
gw::File speech_file(std::optional<std::string> name, std::string arch = "whisper") {
  gw::File f;
  if (name) f.set("general.name", gw::Value::string(*name));
  // The two Chinese script tags later collapse into one "zh" entry, giving three languages.
  f.set("general.architecture", gw::Value::string(arch))
      .set("general.languages", gw::Value::strings({"de", "zh-Hans", "zh-Hant", "fr"}))
      .set("stt.capability.streaming", gw::Value::u8(1))
      .set("stt.capability.lang_detect", gw::Value::boolean(true));
  return f;
}

// Hyphens, underscores and runs of spaces split words, each word is capitalized, and empty words
// vanish, so "__x" becomes "X"; the last two cases feed multibyte UTF-8 input.
TEST(PrettyModelName, Words) {
  EXPECT_EQ(pretty_model_name("my-model_v2"), "My Model V2");
  EXPECT_EQ(pretty_model_name("__x"), "X");
  EXPECT_EQ(pretty_model_name("\xC3\x9F" "-tiny  base"), "SS Tiny Base");
  EXPECT_EQ(pretty_model_name("éclair\xE2\x80\x83mini"), "\xC3\x89" "clair Mini");
}

class ModelsDirScan : public ::testing::Test {
 protected:
  // Each test gets a fresh temporary directory as its models folder.
  fs::path dir() const { return tmp_.path(); }
  TempDir tmp_;
};

TEST_F(ModelsDirScan, CatalogQuantsAndCustomFiles) {
  // Named after a catalog quant, so it is listed although its content is not GGUF; its size comes
  // from the catalog, not from the file.
  write_text(dir() / "whisper-small-Q5_K_M.gguf", "not really gguf");
  ASSERT_TRUE(gw::write_file(dir() / "my-model_v2.gguf", speech_file(std::nullopt)));
  ASSERT_TRUE(gw::write_file(dir() / "named.gguf", speech_file("  Fancy \n")));
  // A 3 MiB non-GGUF file still counts as a model, with size_mb 3 and no languages.
  write_text(dir() / "legacy.bin", std::string(3 * 1048576, 'x'));
  // Hidden files, other extensions including upper-case ".GGUF", a name the scan excludes, and a
  // partial download produce no entry; neither does the directory named x.gguf.
  for (const char* ignored : {".hidden.gguf", "a.gg", "model.GGUF", "notes.txt", "lang-id-voxlingua107-ecapa-F16.gguf",
                              "big.gguf.partial"}) {
    write_text(dir() / ignored, "x");
  }
  fs::create_directories(dir() / "x.gguf");

  RegistryMap map;
  ASSERT_TRUE(scan_models_dir(dir(), map));
  std::vector<std::string> ids;
  for (const auto& [id, info] : map) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"legacy", "my-model_v2", "named",
                                           "pelto-computer/whisper-small-gguf/whisper-small-Q5_K_M.gguf"}));

  const ModelInfo& quant = map.at("pelto-computer/whisper-small-gguf/whisper-small-Q5_K_M.gguf");
  EXPECT_EQ(quant.name, "Whisper Small (Q5_K_M)");
  EXPECT_TRUE(quant.is_downloaded);
  EXPECT_FALSE(quant.is_recommended);
  EXPECT_FALSE(quant.is_custom);
  // Integer division: 193749056 / 1048576 = 184.77, stored as 184.
  EXPECT_EQ(quant.size_mb, 193749056u / 1048576);

  const ModelInfo& custom = map.at("my-model_v2");
  EXPECT_EQ(custom.name, "My Model V2");
  EXPECT_EQ(custom.description, "Not officially supported");
  EXPECT_EQ(custom.source, ModelSource::local());
  EXPECT_TRUE(custom.is_custom);
  EXPECT_TRUE(custom.is_downloaded);
  // Two script variants of Chinese reduce to one "zh", keeping first-seen order: de, zh, fr.
  EXPECT_EQ(custom.supported_languages, (std::vector<std::string>{"de", "zh", "fr"}));
  EXPECT_TRUE(custom.supports_language_selection);
  EXPECT_TRUE(custom.supports_streaming);
  EXPECT_TRUE(custom.supports_language_detection);
  EXPECT_FALSE(custom.supports_translation);
  // A custom model gets no accuracy score.
  EXPECT_EQ(custom.accuracy_score, 0.0f);

  // general.name is trimmed of surrounding spaces and the newline.
  EXPECT_EQ(map.at("named").name, "Fancy");
  EXPECT_EQ(map.at("legacy").size_mb, 3u);
  EXPECT_TRUE(map.at("legacy").supported_languages.empty());

  // A second scan adds nothing; a known file name or stem is skipped.
  RegistryMap again = map;
  ASSERT_TRUE(scan_models_dir(dir(), again));
  EXPECT_EQ(again.size(), map.size());
}

// Two files sharing the stem "my-model" give one entry keyed by the stem; a missing folder counts
// as success with nothing added.
TEST_F(ModelsDirScan, SameStemTwiceAndMissingFolder) {
  write_text(dir() / "my-model.bin", "x");
  write_text(dir() / "my-model.gguf", "x");
  RegistryMap map;
  ASSERT_TRUE(scan_models_dir(dir(), map));
  ASSERT_EQ(map.size(), 1u);
  EXPECT_TRUE(map.contains("my-model"));
  RegistryMap none;
  EXPECT_TRUE(scan_models_dir(dir() / "absent", none));
  EXPECT_TRUE(none.empty());
}

// The hub holds an unknown repository with a whisper GGUF, a llama GGUF and a README, and the
// catalog repository with one quant linked from two revisions; only two entries result.
TEST_F(ModelsDirScan, HubCacheSpeechModelsAndCatalogQuants) {
  fs::path hub = dir() / "hub";
  HubRepo asr(hub, "org/my-asr");
  ASSERT_TRUE(gw::write_file(asr.snapshot("C") / "model-q4.gguf", speech_file(std::nullopt)));
  ASSERT_TRUE(gw::write_file(asr.snapshot("C") / "other.gguf", speech_file("Named", "llama")));
  write_text(asr.snapshot("C") / "README.md", "x");
  HubRepo small(hub, "pelto-computer/whisper-small-gguf");
  small.ref("main", "R1");
  small.link("R1", "whisper-small-Q4_K_M.gguf", "b1");
  small.link("R2", "whisper-small-Q4_K_M.gguf", "b1");

  RegistryMap map;
  // A hub root that does not exist is passed over without stopping the scan of the other.
  scan_hf_cache({hub, dir() / "missing-hub"}, map);
  ASSERT_EQ(map.size(), 2u);
  const ModelInfo& m = map.at("org/my-asr/model-q4.gguf");
  // Without general.name the display name is the file stem, not pretty-printed.
  EXPECT_EQ(m.name, "model-q4");
  EXPECT_EQ(m.description, "From Hugging Face cache: org/my-asr");
  EXPECT_EQ(m.source, ModelSource::hugging_face("org/my-asr", "C"));
  EXPECT_FALSE(m.is_custom);
  EXPECT_TRUE(m.supports_streaming);
  const ModelInfo& q = map.at("pelto-computer/whisper-small-gguf/whisper-small-Q4_K_M.gguf");
  EXPECT_EQ(q.name, "Whisper Small (Q4_K_M)");
  // The revision comes from the catalog entry, not from the cache's "main" ref or snapshot names.
  EXPECT_EQ(q.source.revision, catalog_entries()[3].source.revision);

  // A file the map already knows by repository and name is not added again.
  RegistryMap again = map;
  scan_hf_cache({hub}, again);
  EXPECT_EQ(again.size(), 2u);
}

}  // namespace
}  // namespace korva::models
