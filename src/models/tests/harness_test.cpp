// The model commands through the headless harness on a portable-style data
// folder: the hub cache is the folder "huggingface" inside it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "gguf_write.h"
#include "models/tests/hub_fixture.h"
#include "models/tests/temp_dir.h"

namespace korva::models {
namespace {

namespace fs = std::filesystem;
namespace gw = korva::gguf_write;
using testing::HubRepo;

// Fixture that runs the harness binary as a child process over a fresh TempDir. The data folder
// and hub cache therefore start empty in every test, and anything a test builds under data() or
// hub() before run() is what the harness finds.
class Harness : public ::testing::Test {
 protected:
  fs::path data() const { return tmp_.path() / "Data"; }
  // The hub cache sits under the folder that run() passes as HF_HOME, in the HF_HOME/hub layout
  // that hf_cache_test expects from hf_hub_dirs. Repositories built here are therefore in the
  // cache the harness reads.
  fs::path hub() const { return data() / "huggingface" / "hub"; }

  // Runs the harness over `lines`; gives every output line as JSON.
  std::vector<nlohmann::json> run(const std::vector<std::string>& lines) {
    // Each call reuses the same two file names, so a later run overwrites the input and output of
    // the one before it.
    fs::path in = tmp_.path() / "in.txt", out = tmp_.path() / "out.txt";
    {
      // The inner scope closes the stream before the shell runs, so every command line is flushed
      // to disk first.
      std::ofstream f(in);
      for (const std::string& l : lines) f << l << "\n";
    }
    // The shell feeds in.txt to the binary's stdin, writes stdout to out.txt and discards stderr.
    // Every path is single-quoted so that folders with spaces still work.
    std::string cmd = fmt::format("HF_HOME='{}' '{}' --data-dir '{}' < '{}' > '{}' 2>/dev/null",
                                  (data() / "huggingface").string(), KORVA_IPC_BIN, data().string(), in.string(),
                                  out.string());
    // A nonzero exit status fails the test, but the output is still read so the later checks can
    // report what was answered.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::vector<nlohmann::json> result;
    // Each stdout line must be one JSON document. nlohmann::json::parse throws on a line that is
    // not JSON, which fails the test.
    std::ifstream f(out);
    std::string line;
    while (std::getline(f, line)) result.push_back(nlohmann::json::parse(line));
    return result;
  }
  // Returns the first output line whose "id" equals `id`; event lines have no "id" and are
  // skipped. When nothing matches, it records a failure and returns a static null JSON, so the
  // caller still gets a reference.
  static const nlohmann::json& answer(const std::vector<nlohmann::json>& out, int id) {
    for (const auto& j : out) {
      if (j.contains("id") && j["id"] == id) return j;
    }
    static const nlohmann::json none;
    ADD_FAILURE() << "no answer " << id;
    return none;
  }
  // Linear search of a model list by its "id" field. It returns the first match, or nullptr when
  // the id is absent.
  static const nlohmann::json* find(const nlohmann::json& list, const std::string& id) {
    for (const auto& m : list) {
      if (m["id"] == id) return &m;
    }
    return nullptr;
  }

  TempDir tmp_;
};

// Writes GGUF metadata for a speech model. "general.name" is set only when a name is given, so a
// nameless file has to take its display name from elsewhere. The languages en and fr, streaming
// true and translate as u32 1 are what the listing checks read back.
gw::File speech(std::optional<std::string> name) {
  gw::File f;
  if (name) f.set("general.name", gw::Value::string(*name));
  f.set("general.architecture", gw::Value::string("parakeet"))
      .set("general.languages", gw::Value::strings({"en", "fr"}))
      .set("stt.capability.streaming", gw::Value::boolean(true))
      .set("stt.capability.translate", gw::Value::u32(1));
  return f;
}

// A first start on an empty data folder lists only the built-in catalog, in a fixed order, and
// creates the models folder.
TEST_F(Harness, EmptyModelsFolderListsTheCatalog) {
  auto out = run({R"({"id":1,"cmd":"get_available_models"})", R"({"id":2,"cmd":"is_language_detector_downloaded"})"});
  const auto& list = answer(out, 1)["value"];
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0]["id"], "pelto-computer/parakeet-ultra-gguf/parakeet-ultra-Q8_0.gguf");
  EXPECT_EQ(list[1]["id"], "pelto-computer/whisper-large-v3-turbo-gguf/whisper-large-v3-turbo-Q8_0.gguf");
  EXPECT_EQ(list[2]["id"], "pelto-computer/canary-180m-flash-gguf/canary-180m-flash-Q8_0.gguf");
  EXPECT_EQ(list[3]["id"], "pelto-computer/whisper-small-gguf/whisper-small-Q8_0.gguf");
  // Compared through dump() so the exact JSON text of each float score is checked, for example
  // "0.75".
  EXPECT_EQ(list[0]["accuracy_score"].dump(), "0.75");
  EXPECT_EQ(list[0]["speed_score"].dump(), "0.94");
  EXPECT_EQ(list[0]["is_recommended"], true);
  EXPECT_EQ(list[2]["is_recommended"], false);
  EXPECT_EQ(list[3]["is_downloaded"], false);
  // Request 2 answers false because nothing has been downloaded.
  EXPECT_EQ(answer(out, 2)["value"], false);
  EXPECT_TRUE(fs::is_directory(data() / "models"));
}

// One custom file in the models folder plus one hub repo. Snapshot C holds model.gguf on blob b1
// and alt.gguf on blob b2. Snapshot D holds copy.gguf, which reuses blob b1.
TEST_F(Harness, CustomFileAndHubCopiesAreFoundAndDeleted) {
  ASSERT_TRUE(gw::write_file(data() / "models" / "my-model_v2.gguf", speech(std::nullopt)));
  HubRepo repo(hub(), "org/my-asr");
  repo.ref("main", "C");
  repo.link("C", "model.gguf", "b1", gw::encode(speech(" Hub Model ")));
  repo.link("C", "alt.gguf", "b2", gw::encode(speech(std::nullopt)));
  // link() writes a blob only when it is missing, so copy.gguf points at the encoded model already
  // stored in b1.
  repo.link("D", "copy.gguf", "b1");

  // The listing in a run of its own: the harness's calls run side by side, so
  // a delete in the same run may well be done before the listing is read.
  const auto listed = run({R"({"id":1,"cmd":"get_available_models"})"});
  const auto& list = answer(listed, 1)["value"];
  // Eight entries: 4 catalog models, 1 custom file, and 3 hub files (model, alt and copy).
  ASSERT_EQ(list.size(), 8u) << list.dump();

  // The custom id is the file name without ".gguf".
  const auto* custom = find(list, "my-model_v2");
  ASSERT_TRUE(custom);
  // The file has no general.name, so the display name is built from the file name: "my-model_v2"
  // gives "My Model V2".
  EXPECT_EQ((*custom)["name"], "My Model V2");
  EXPECT_EQ((*custom)["description"], "Not officially supported");
  EXPECT_EQ((*custom)["source"], "Local");
  EXPECT_EQ((*custom)["is_custom"], true);
  EXPECT_EQ((*custom)["supported_languages"], nlohmann::json({"en", "fr"}));
  EXPECT_EQ((*custom)["supports_streaming"], true);
  EXPECT_EQ((*custom)["supports_translation"], true);
  EXPECT_EQ((*custom)["supports_language_detection"], false);

  const auto* hub_model = find(list, "org/my-asr/model.gguf");
  ASSERT_TRUE(hub_model);
  // The stored name " Hub Model " comes back with its surrounding spaces trimmed.
  EXPECT_EQ((*hub_model)["name"], "Hub Model");
  EXPECT_EQ((*hub_model)["description"], "From Hugging Face cache: org/my-asr");
  // The revision is the snapshot folder the file was found in, here C.
  EXPECT_EQ((*hub_model)["source"], nlohmann::json::parse(R"({"HuggingFace":{"repo_id":"org/my-asr","revision":"C"}})"));
  EXPECT_EQ((*hub_model)["is_downloaded"], true);
  ASSERT_TRUE(find(list, "org/my-asr/copy.gguf"));
  // The same blob reached through snapshot D is its own entry, and it reports revision D.
  EXPECT_EQ((*find(list, "org/my-asr/copy.gguf"))["source"]["HuggingFace"]["revision"], "D");

  // Both deletes go in one run. The checks below depend only on the final state of the disk, not
  // on which delete finishes first.
  auto out = run({R"({"id":2,"cmd":"delete_model","args":{"modelId":"org/my-asr/model.gguf"}})",
                  R"({"id":3,"cmd":"delete_model","args":{"modelId":"org/my-asr/alt.gguf"}})"});
  EXPECT_EQ(answer(out, 2)["ok"], true);
  EXPECT_EQ(answer(out, 3)["ok"], true);
  // b1 is still linked from snapshot D; b2 had no other link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(repo.snapshot("C") / "model.gguf")));
  EXPECT_TRUE(fs::exists(repo.blob("b1")));
  EXPECT_TRUE(fs::exists(repo.snapshot("D") / "copy.gguf"));
  EXPECT_FALSE(fs::exists(repo.blob("b2")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(repo.snapshot("C") / "alt.gguf")));
  // Each delete emits one "model-deleted" event, so two deletes must give exactly 2.
  int deleted = 0;
  for (const auto& j : out) {
    if (j.contains("event") && j["event"] == "model-deleted") ++deleted;
  }
  EXPECT_EQ(deleted, 2);

  // The next start finds the copy that is left and none of the deleted ones.
  auto again = run({R"({"id":1,"cmd":"get_available_models"})"});
  const auto& after = answer(again, 1)["value"];
  EXPECT_TRUE(find(after, "org/my-asr/copy.gguf"));
  EXPECT_FALSE(find(after, "org/my-asr/model.gguf"));
  EXPECT_FALSE(find(after, "org/my-asr/alt.gguf"));
}

}  // namespace
}  // namespace korva::models
