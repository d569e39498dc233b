// Whole-process tests of the memory commands through tools/korva-ipc: a real
// "korva.json" in a scratch data folder, read and written by the running core.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness_run.h"

namespace korva::crosslang {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using ipc::testing::HarnessRun;

// Reads the whole file in binary mode, so the text compared or parsed is exactly the bytes the
// core wrote, with no newline translation.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Whole seconds since the epoch, truncated. Taken before and after a run, these bracket the
// store's "updated_at", so a write in the same second still satisfies before <= at <= after.
std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Every object of `v`, at any depth, lists its members in ascending byte order.
bool members_byte_sorted(const ordered_json& v) {
  // An array has no members of its own but may hold objects, so each element is checked. After the
  // loop, is_object() is false for an array, so the array returns true.
  if (v.is_array()) {
    for (const ordered_json& item : v)
      if (!members_byte_sorted(item)) return false;
  }
  if (!v.is_object()) return true;
  const std::string* previous = nullptr;
  for (const auto& [key, value] : v.items()) {
    // std::string's < compares bytes, so a repeated key fails as well as a key out of order.
    // ordered_json keeps the file's own order, so this checks what was written, e.g.
    // "back_translation" < "conversations" < "read_context".
    if (previous && !(*previous < key)) return false;
    if (!members_byte_sorted(value)) return false;
    previous = &key;
  }
  return true;
}

class MemoryHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named by process id and test name so that tests and parallel runs never share
    // a store. remove_all first clears anything left by an earlier run that did not reach
    // TearDown.
    dir_ = fs::temp_directory_path() / ("korva-memory-ipc-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(data());
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path data() const { return dir_ / "data"; }
  fs::path store_file() const { return data() / "korva.json"; }

  // Each request goes on its own line of the harness's input. A failed exit is recorded as a test
  // failure, but the result is still returned so that later checks can show the output.
  HarnessRun run(const std::vector<std::string>& lines) {
    std::string input;
    for (const std::string& l : lines) input += l + "\n";
    HarnessRun r = ipc::testing::run_harness(KORVA_IPC_HARNESS, data(), dir_ / "config", input);
    EXPECT_TRUE(r.status.success()) << r.status.display() << r.err;
    return r;
  }

  static std::vector<std::string> out_lines(const HarnessRun& r) {
    std::vector<std::string> out;
    std::istringstream lines(r.out);
    for (std::string l; std::getline(lines, l);) out.push_back(l);
    return out;
  }

  // The raw value text of the answer with `id`.
  static std::string value_text(const HarnessRun& r, int id) {
    // Only successful answers match. The value is everything between the prefix and the line's
    // final brace, e.g. {"id":2,"ok":true,"value":true} gives "true". On no match, the message
    // returned fails any comparison and shows the whole output.
    std::string prefix = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"value\":";
    for (const std::string& l : out_lines(r))
      if (l.starts_with(prefix) && l.ends_with("}")) return l.substr(prefix.size(), l.size() - prefix.size() - 1);
    return "no answer " + std::to_string(id) + " in: " + r.out;
  }

  // The stored memory, as the file lists it.
  ordered_json stored() const { return ordered_json::parse(read_file(store_file()))["data"]; }

  // Writes the given text under "data" without checking it. Seeding must happen before run() so
  // that the core loads it.
  void seed(const std::string& data_json) const { std::ofstream(store_file()) << R"({"data":)" << data_json << "}"; }

  fs::path dir_;
};

// The exact event line that each writer is expected to print before its own answer.
constexpr const char* kChanged = R"({"event":"korva://memory-changed","payload":null,"target":null})";

TEST_F(MemoryHarness, UserLanguageIsStoredNormalised) {
  HarnessRun r = run({R"({"id":1,"cmd":"korva_set_user_language","args":{"language":"pt_br"}})",
                      R"({"id":2,"cmd":"korva_get_overview"})",
                      R"({"id":3,"cmd":"korva_set_user_language","args":{"language":"zh-Hant-CN"}})",
                      R"({"id":4,"cmd":"korva_get_overview"})",
                      R"({"id":5,"sim":"system_languages","args":{"display":["de-DE"]}})",
                      R"({"id":6,"cmd":"korva_set_user_language","args":{"language":"123"}})",
                      R"({"id":7,"cmd":"korva_get_overview"})"});
  EXPECT_EQ(json::parse(value_text(r, 2))["user_language"], "pt-BR");
  // The given tag "zh-Hant-CN" comes back as "zh-TW", and at id 2 "pt_br" came back as "pt-BR".
  EXPECT_EQ(json::parse(value_text(r, 4))["user_language"], "zh-TW");
  // The unusable "123" leaves the user language null. The effective language then follows the
  // simulated system language, which is reduced from "de-DE" to "de".
  EXPECT_EQ(value_text(r, 7),
            R"({"user_language":null,"effective_user_language":"de","system_language":"de","conversations":[],)"
            R"("recent_languages":[],"read_context":true,"back_translation":true})");
  // operator[] on the non-const copy inserts null for a missing key, so this passes whether the
  // member is absent or stored as null.
  EXPECT_EQ(stored()["user_language"], nullptr);
}

TEST_F(MemoryHarness, EveryWriterAnnouncesOnceBeforeItsAnswer) {
  seed(R"({"conversations":{"x|y":{"app":"X","title":"y","language":"fr","source":"detected","updated_at":5}}})");
  const std::vector<std::string> writers = {
      R"({"id":1,"cmd":"korva_set_user_language","args":{"language":"en"}})",
      R"({"id":2,"cmd":"korva_set_conversation_language","args":{"id":"x|y","language":"de"}})",
      R"({"id":3,"cmd":"korva_set_conversation_tone","args":{"id":"x|y","register":"casual"}})",
      R"({"id":4,"cmd":"korva_set_read_context","args":{"enabled":false}})",
      R"({"id":5,"cmd":"korva_set_back_translation","args":{"enabled":false}})",
      R"({"id":6,"cmd":"korva_forget_conversation","args":{"id":"x|y"}})",
      R"({"id":7,"cmd":"korva_clear_conversations"})",
      R"({"id":8,"cmd":"korva_set_conversation_language","args":{"id":"gone","language":"de"}})",
      R"({"id":9,"cmd":"korva_set_conversation_tone","args":{"id":"x|y","register":"loud"}})",
      R"({"id":10,"cmd":"korva_get_overview"})"};
  HarnessRun r = run(writers);
  std::vector<std::string> lines = out_lines(r);
  // Eight event-and-answer pairs. Id 8 targets a conversation that does not exist, yet it still
  // announces and answers false.
  const std::vector<std::string> expected = {
      kChanged, R"({"id":1,"ok":true,"value":null})",
      kChanged, R"({"id":2,"ok":true,"value":true})",
      kChanged, R"({"id":3,"ok":true,"value":true})",
      kChanged, R"({"id":4,"ok":true,"value":null})",
      kChanged, R"({"id":5,"ok":true,"value":null})",
      kChanged, R"({"id":6,"ok":true,"value":null})",
      kChanged, R"({"id":7,"ok":true,"value":null})",
      kChanged, R"({"id":8,"ok":true,"value":false})"};
  // Two more lines follow the pairs: the refusal of id 9 and the overview of id 10. The overview
  // is a reader, so no event precedes it.
  ASSERT_EQ(lines.size(), expected.size() + 2) << r.out;
  // The cast gives the iterator offset a signed type.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(expected.size())), expected);
  // Refused before the memory is touched: no event.
  EXPECT_TRUE(lines[expected.size()].starts_with(R"({"id":9,"ok":false,"error":"invalid args `register`)"))
      << lines[expected.size()];
  EXPECT_TRUE(lines.back().starts_with(R"({"id":10,"ok":true)"));
}

TEST_F(MemoryHarness, PickedToneIsStoredWholeAndTheOverviewShowsFloatTimes) {
  seed(R"({"conversations":{"x|y":{"app":"X","title":"y","language":"fr","source":"detected","updated_at":5},)"
       R"("e|n":{"app":"E","title":"n","language":"en","source":"chosen","updated_at":5}}})");
  std::int64_t before = unix_now();
  HarnessRun r = run({R"({"id":1,"cmd":"korva_set_conversation_tone","args":{"id":"x|y","register":"formal"}})",
                      R"({"id":2,"cmd":"korva_set_conversation_tone","args":{"id":"e|n","register":"formal"}})",
                      R"({"id":3,"cmd":"korva_get_overview"})"});
  std::int64_t after = unix_now();
  EXPECT_EQ(value_text(r, 1), "true");
  EXPECT_EQ(value_text(r, 2), "true");

  // The seeded entry was "fr" and detected. Picking a tone stores a full profile of defaults
  // carrying that language, with its own source and time.
  ordered_json entry = stored()["conversations"]["x|y"];
  std::int64_t at = entry["updated_at"].get<std::int64_t>();
  EXPECT_GE(at, before);
  EXPECT_LE(at, after);
  EXPECT_EQ(entry["tone"].dump(),
            R"({"profile":{"address":"polite","bare_endings":false,"emoji":"none","expressive":false,)"
            R"("final_period":false,"language":"fr","laughter":null,"length":"short","lowercase":false,)"
            R"("register":"formal","samples":0},"source":"chosen","updated_at":)" +
                std::to_string(at) + "}");
  // The "en" entry's profile holds no address value. Its absence and a stored null read the same
  // through this operator[] chain.
  EXPECT_EQ(stored()["conversations"]["e|n"]["tone"]["profile"]["address"], nullptr);

  // The overview lists times as floating numbers.
  std::string overview = value_text(r, 3);
  // The file keeps integer seconds, while the overview prints the same time as a float, e.g. 5
  // stored and "5.0" shown.
  EXPECT_NE(overview.find(R"("updated_at":)" + std::to_string(at) + ".0,"), std::string::npos) << overview;
  EXPECT_NE(overview.find(R"("tone":{"register":"formal","address":"polite","language":"fr","source":"chosen"})"),
            std::string::npos)
      << overview;
}

TEST_F(MemoryHarness, SwitchIsStoredOnlyWhenOffAndMembersAreByteSorted) {
  seed(R"({"conversations":{"x|y":{"app":"X","title":"y","language":"fr","source":"detected","updated_at":5,)"
       R"("tone":{"profile":{"samples":3,"laughter":"mdr"},"source":"detected","updated_at":4}}}})");
  // Turning a switch off stores false. "back_translation" is still on, so it is absent, and
  // "conversations" sorts first.
  run({R"({"id":1,"cmd":"korva_set_read_context","args":{"enabled":false}})"});
  ordered_json data = stored();
  EXPECT_EQ(data["read_context"], false);
  EXPECT_TRUE(members_byte_sorted(data)) << data.dump();
  EXPECT_EQ(data.begin().key(), "conversations");  // "back_translation" is left out while on

  // Turning the switch back on removes the member rather than storing true. The seeded tone's
  // "laughter" value must survive the rewrite.
  run({R"({"id":1,"cmd":"korva_set_read_context","args":{"enabled":true}})"});
  data = stored();
  EXPECT_FALSE(data.contains("read_context"));
  EXPECT_TRUE(members_byte_sorted(data)) << data.dump();
  EXPECT_EQ(data["conversations"]["x|y"]["tone"]["profile"]["laughter"], "mdr");
}

TEST_F(MemoryHarness, UnreadableMemoryLoadsEmptyAndIsKeptInACopy) {
  // This differs from a readable entry only in the capital "Detected", which makes the core treat
  // the whole memory as unreadable and start empty.
  const std::string damaged =
      R"({"conversations":{"x|y":{"app":"X","title":"y","language":"fr","source":"Detected","updated_at":5}}})";
  seed(damaged);
  HarnessRun r = run({R"({"id":1,"cmd":"korva_get_overview"})",
                      R"({"id":2,"cmd":"korva_set_back_translation","args":{"enabled":false}})"});
  EXPECT_EQ(json::parse(value_text(r, 1))["conversations"], json::array());
  // Copies are found by their name prefix. Exactly one must exist, ending in ".json" and holding
  // the seeded JSON unchanged.
  std::vector<fs::path> copies;
  for (const auto& e : fs::directory_iterator(data()))
    if (e.path().filename().string().starts_with("korva.json.data-corrupt-")) copies.push_back(e.path());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(copies[0].filename().string().ends_with(".json"));
  EXPECT_EQ(json::parse(read_file(copies[0])), json::parse(damaged));
  EXPECT_NE(r.err.find("WARN korva_app_lib::korva::conversation: korva: the stored memory cannot be read; kept a copy in "),
            std::string::npos)
      << r.err;
  // The write after the failed load saves a fresh store: only the switch, plus "conversations" as
  // an empty object keyed by id, where the overview lists them as an array.
  EXPECT_EQ(stored()["back_translation"], false);
  EXPECT_EQ(stored()["conversations"], ordered_json::object());
}

}  // namespace
}  // namespace korva::crosslang
