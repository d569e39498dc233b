/*
 * Tests the model commands against FakeHost. Each fixture test starts with a registry holding a
 * downloaded "small" and a not-downloaded "big", a stored selection "old", and an in-memory log
 * sink. It then calls a command and checks what the fake recorded: loads, settings writes, emitted
 * events, flags and exact log lines. Table-driven cases cover switch refusals and writes that land
 * during a switch, and a separate group checks the JSON forms of model records and sources.
 */
#include "catalog/model_commands.h"

#include <cmath>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "fake_host.h"

namespace korva::catalog {
namespace {

using ::testing::ElementsAre;

class ModelCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_shared<log::MemorySink>();
    // The sink is added per test and removed in TearDown, so one test's lines never reach
    // another's checks.
    sink_id_ = log::add_sink(log_);
    host_.registry.emplace("small", model("small", "Small"));
    host_.registry.emplace("big", model("big", "Big", false));
    host_.stored.selected_model = "old";
  }
  void TearDown() override { log::remove_sink(sink_id_); }

  // Matches level, target and the whole message exactly.
  bool logged(log::Level level, std::string_view target, std::string_view text) const {
    for (const auto& l : log_->lines()) {
      if (l.level == level && l.target == target && l.message == text) return true;
    }
    return false;
  }

  FakeHost host_;
  std::shared_ptr<log::MemorySink> log_;
  int sink_id_ = 0;
};

TEST_F(ModelCommandsTest, SwitchRefusals) {
  struct Case {
    const char* what;
    bool transcribing, loading;
    std::string id;
    std::string error;
    int released;  // times the loading flag was given back
  };
  // A file transcription is reported even while a load also runs. Refusals that come before the
  // loading flag is taken give nothing back (0). Lookup failures come after it is taken and
  // release it once.
  const Case cases[] = {
      {"file job wins over a running load", true, true, "small",
       "The model can't change while a file is transcribing", 0},
      {"file job", true, false, "small", "The model can't change while a file is transcribing", 0},
      {"load running", false, true, "small", "Model load already in progress", 0},
      {"unknown id", false, false, "nope", "Model not found: nope", 1},
      {"not downloaded", false, false, "big", "Model not downloaded: big", 1},
  };
  for (const Case& c : cases) {
    // h aliases the fixture host, so writes and events add up across cases; the checks still hold
    // because no case may write or emit.
    FakeHost& h = host_;
    h.transcribing = c.transcribing;
    h.loading = c.loading;
    h.loading_released = 0;
    auto r = switch_active_model(h, c.id);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    EXPECT_EQ(h.loading_released, c.released) << c.what;
    EXPECT_EQ(h.writes, 0) << c.what << ": settings untouched";
    EXPECT_TRUE(h.events.empty()) << c.what << ": nothing emitted";
    EXPECT_TRUE(h.loads.empty()) << c.what;
  }
}

// With unload set to Immediately, the switch only stores and announces the selection. The event
// payload, including its null error, and the log line are compared as exact text.
TEST_F(ModelCommandsTest, SwitchWithImmediateUnloadOnlyStoresTheSelection) {
  host_.stored.model_unload_timeout = settings::ModelUnloadTimeout::Immediately;
  host_.loaded = "old";
  auto r = switch_active_model(host_, "small");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(host_.stored.selected_model, "small");
  EXPECT_TRUE(host_.loads.empty());
  EXPECT_EQ(host_.loaded, "old") << "the loaded model stays loaded";
  EXPECT_THAT(host_.events,
              ElementsAre(std::pair<std::string, std::string>(
                  "model-state-changed",
                  R"({"event_type":"selection_changed","model_id":"small","model_name":"Small","error":null})")));
  EXPECT_TRUE(logged(log::Level::Info, kCommandsLogTarget,
                     "Model selection changed to small (not loading \u2014 unload set to Immediately)."));
  EXPECT_FALSE(host_.loading);
}

// Switching to the model already selected still loads it again and writes settings each time: two
// switches, two writes.
TEST_F(ModelCommandsTest, SwitchLoadsAndReloadsTheSameModel) {
  ASSERT_TRUE(switch_active_model(host_, "small"));
  ASSERT_TRUE(switch_active_model(host_, "small"));
  EXPECT_THAT(host_.loads, ElementsAre("small", "small"));
  EXPECT_EQ(host_.stored.selected_model, "small");
  EXPECT_EQ(host_.writes, 2);
  EXPECT_TRUE(host_.events.empty()) << "the load emits its own events";
  EXPECT_FALSE(host_.loading);
}

TEST_F(ModelCommandsTest, FailedLoadRestoresOnlyThePreviousSelection) {
  // Runs once with a previous selection and once with an empty one. The rollback must restore
  // selected_model while keeping the history_limit of 42 written mid-load, and raise a single "id:
  // error" notice.
  for (std::string previous : {std::string("old"), std::string()}) {
    SCOPED_TRACE(previous);
    host_.stored = settings::AppSettings{};
    host_.stored.selected_model = previous;
    host_.notices.clear();
    host_.load_error = "engine says no";
    // Someone else changes another setting while the model loads.
    host_.during_load = [this] {
      host_.update_settings([](settings::AppSettings& s) { s.history_limit = 42; });
    };
    auto r = switch_active_model(host_, "small");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "engine says no");
    EXPECT_EQ(host_.stored.selected_model, previous);
    EXPECT_EQ(host_.stored.history_limit, 42u) << "changes made meanwhile stay";
    EXPECT_THAT(host_.notices, ElementsAre("small: engine says no"));
    EXPECT_FALSE(host_.loading);
  }
  host_.load_error.reset();
  host_.during_load = nullptr;
  EXPECT_TRUE(switch_active_model(host_, "small")) << "a later switch is not refused";
}

TEST_F(ModelCommandsTest, SwitchKeepsChangesStoredBetweenItsReadAndItsWrite) {
  // Another writer changes a different setting after the switch has read the
  // record and before its change is stored, at each of the switch's stores.
  struct Case {
    const char* what;
    std::optional<std::string> load_error;
    std::string selected;
    std::uint64_t other_changes;
  };
  // concurrent_change adds one to history_limit before each store. Success stores once (1);
  // failure stores and then restores (2). So other_changes equals the number of stores.
  const Case cases[] = {
      {"load succeeds", std::nullopt, "small", 1},
      {"load fails, selection restored", "engine says no", "old", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_.stored = settings::AppSettings{};
    host_.stored.selected_model = "old";
    host_.stored.history_limit = 0;
    host_.load_error = c.load_error;
    host_.concurrent_change = [](settings::AppSettings& s) { ++s.history_limit; };
    auto r = switch_active_model(host_, "small");
    EXPECT_EQ(r.has_value(), !c.load_error);
    EXPECT_EQ(host_.stored.selected_model, c.selected);
    EXPECT_EQ(host_.stored.history_limit, c.other_changes) << "every change made meanwhile stays";
  }
}

// "small" has a token and a download under way, while "ghost" is unknown. Both still emit
// model-download-cancelled with the id as a JSON string and update the status, so status_updates
// ends at 2.
TEST_F(ModelCommandsTest, CancelDownloadAlwaysSucceedsAndAnnounces) {
  host_.tokens.insert("small");
  host_.registry["small"].is_downloading = true;
  cancel_download(host_, "small");
  EXPECT_FALSE(host_.registry["small"].is_downloading);
  EXPECT_TRUE(logged(log::Level::Info, kManagerLogTarget, "Cancellation token triggered for: small"));
  EXPECT_TRUE(logged(log::Level::Debug, kManagerLogTarget, "ModelManager: cancel_download called for: small"));

  cancel_download(host_, "ghost");
  EXPECT_TRUE(logged(log::Level::Warn, kManagerLogTarget, "No active download found for: ghost"));
  EXPECT_TRUE(logged(log::Level::Info, kManagerLogTarget, "Download cancellation initiated for: ghost"));
  EXPECT_FALSE(host_.registry.contains("ghost"));
  EXPECT_EQ(host_.status_updates, 2);
  EXPECT_THAT(host_.events, ElementsAre(std::pair<std::string, std::string>("model-download-cancelled", R"("small")"),
                                        std::pair<std::string, std::string>("model-download-cancelled", R"("ghost")")));
}

TEST_F(ModelCommandsTest, RescanMergesOnlyNewModels) {
  // The scan also finds a renamed "small", which must not replace the known one. The registry
  // grows from 2 to 4 (custom, cached), and the log reports 2 new.
  ModelInfo changed = model("small", "Small (copy from disk)");
  host_.found_in_dir = {model("custom", "Custom"), changed};
  host_.found_in_cache = {model("cached", "Cached")};
  ASSERT_TRUE(rescan_local_models(host_));
  EXPECT_EQ(host_.registry.size(), 4u);
  EXPECT_EQ(host_.registry["small"].name, "Small") << "a known model keeps its record";
  EXPECT_TRUE(logged(log::Level::Info, kManagerLogTarget, "Model rescan discovered 2 new model(s)"));
  EXPECT_EQ(host_.status_updates, 1);
  EXPECT_EQ(host_.auto_selects, 1);
  EXPECT_THAT(host_.events, ElementsAre(std::pair<std::string, std::string>("models-updated", "null")));
  EXPECT_FALSE(host_.rescanning);

  // Nothing new, and the folder is missing: still an event, no info line.
  log_->clear();
  host_.events.clear();
  // On the second rescan everything found is already known and the folder errors. That gives a
  // warning and no info line, yet models-updated still fires.
  host_.dir_error = "No such file or directory (os error 2)";
  ASSERT_TRUE(rescan_local_models(host_));
  EXPECT_TRUE(logged(log::Level::Warn, kManagerLogTarget,
                     "Rescan: failed to discover custom models: No such file or directory (os error 2)"));
  for (const auto& l : log_->lines()) EXPECT_NE(l.level, log::Level::Info) << l.message;
  EXPECT_EQ(host_.events.size(), 1u);
}

TEST_F(ModelCommandsTest, RescanRunsOnceAtATimeAndClearsItsFlagOnFailure) {
  // A set rescan flag makes the call a successful no-op that leaves the flag set. A throwing scan
  // becomes an error carrying the exception text, and the flag is cleared.
  host_.rescanning = true;
  ASSERT_TRUE(rescan_local_models(host_));
  EXPECT_TRUE(host_.events.empty());
  EXPECT_EQ(host_.status_updates, 0);
  EXPECT_TRUE(logged(log::Level::Debug, kManagerLogTarget, "Model rescan already in progress; skipping"));
  EXPECT_TRUE(host_.rescanning) << "the running rescan's flag is left alone";

  host_.rescanning = false;
  host_.scan_throws = true;
  auto r = rescan_local_models(host_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "rescan task panicked: disk on fire");
  EXPECT_FALSE(host_.rescanning);
}

TEST_F(ModelCommandsTest, LoadedAndSelectedModel) {
  // is_model_loading reads true whenever no model is loaded. The status reports the loaded model,
  // while get_current_model returns the stored selection, which is "" once cleared.
  EXPECT_TRUE(is_model_loading(host_)) << "no model loaded";
  EXPECT_EQ(get_transcription_model_status(host_), std::nullopt);
  host_.loaded = "small";
  EXPECT_FALSE(is_model_loading(host_));
  EXPECT_EQ(get_transcription_model_status(host_), "small");

  EXPECT_EQ(get_current_model(host_), "old");
  host_.stored.selected_model.clear();
  EXPECT_EQ(get_current_model(host_), "");
}

TEST_F(ModelCommandsTest, RetiredModels) {
  // With an empty shipped table, every id is "Not a retired model". The lookup is then exercised
  // on a hand-made table and a temp folder named by process id.
  EXPECT_TRUE(retired_model_table().empty());
  EXPECT_TRUE(get_retired_models(host_).empty());
  auto r = delete_retired_model(host_, "whisper-tiny-onnx");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a retired model: whisper-tiny-onnx");
  EXPECT_TRUE(logged(log::Level::Error, kCommandsLogTarget,
                     "Retired model delete failed for whisper-tiny-onnx: Not a retired model: whisper-tiny-onnx"));

  // The lookup over a table of this shape: first file found wins, table order.
  auto dir = std::filesystem::temp_directory_path() / fmt::format("korva-retired-{}", ::getpid());
  std::filesystem::create_directories(dir / "b-dir");
  std::ofstream(dir / "a2.onnx") << "x";
  // "b" matches a directory, "none" has no file and is dropped, and "a" matches its second file.
  // The result follows table order, not size.
  const std::vector<RetiredModelEntry> table = {
      {"b", "B", {"b-dir"}, "acct/b-gguf", 20},
      {"none", "None", {"missing.onnx"}, "acct/n-gguf", 1},
      {"a", "A", {"a1.onnx", "a2.onnx"}, "acct/a-gguf", 10},
  };
  EXPECT_THAT(retired_models(dir, table),
              ElementsAre(RetiredModel{"b", "B", 20, "acct/b-gguf"}, RetiredModel{"a", "A", 10, "acct/a-gguf"}));
  EXPECT_EQ(retired_model_json(RetiredModel{"a", "A", 10, "acct/a-gguf"}).dump(),
            R"({"id":"a","name":"A","size_mb":10,"replacement_repo":"acct/a-gguf"})");
  std::filesystem::remove_all(dir);
}

// ---- Listing --------------------------------------------------------------------

TEST(ModelListing, RecordForms) {
  ModelInfo m = model("whisper-small", "Whisper Small");
  m.description = "d";
  m.filename = "whisper-small-Q8_0.gguf";
  m.source = ModelSource::hugging_face("pelto-computer/whisper-small-gguf", "abc");
  m.size_mb = 257;
  m.partial_size = 12;
  m.accuracy_score = 0.7f;
  // A NaN speed_score is written as null, and 0.7f dumps as 0.7.
  m.speed_score = std::nanf("");
  m.supported_languages = {"en", "fi"};
  m.supports_translation = true;
  EXPECT_EQ(model_info_json(m).dump(),
            R"({"id":"whisper-small","name":"Whisper Small","description":"d",)"
            R"("filename":"whisper-small-Q8_0.gguf",)"
            R"("source":{"HuggingFace":{"repo_id":"pelto-computer/whisper-small-gguf","revision":"abc"}},)"
            R"("size_mb":257,"is_downloaded":true,"is_downloading":false,"partial_size":12,)"
            R"("accuracy_score":0.7,"speed_score":null,"supports_translation":true,)"
            R"("is_recommended":false,"supported_languages":["en","fi"],)"
            R"("supports_language_selection":false,"is_custom":false,"supports_streaming":false,)"
            R"("supports_language_detection":false})");

  EXPECT_EQ(model_source_json(ModelSource::local()).dump(), R"("Local")");
  EXPECT_EQ(model_source_json(ModelSource::from_url("https://h/x.gguf", std::nullopt)).dump(),
            R"({"Url":{"url":"https://h/x.gguf","sha256":null}})");
  EXPECT_EQ(model_source_json(ModelSource::from_url("https://h/x.gguf", "ff")).dump(),
            R"({"Url":{"url":"https://h/x.gguf","sha256":"ff"}})");
  ModelInfo inf = model("x", "X");
  // Infinity is also written as null, while a finite 1.0f dumps as "1.0".
  inf.accuracy_score = INFINITY;
  inf.speed_score = 1.0f;
  auto j = model_info_json(inf);
  EXPECT_TRUE(j["accuracy_score"].is_null());
  EXPECT_EQ(j["speed_score"].dump(), "1.0");
}

TEST_F(ModelCommandsTest, ListingCommands) {
  auto list = get_available_models(host_);
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 2u);
  // An unknown id gives JSON null, and an empty registry lists as "[]".
  EXPECT_EQ(get_model_info(host_, "nope"), nullptr);
  EXPECT_EQ(get_model_info(host_, "small")["name"], "Small");
  host_.registry.clear();
  EXPECT_EQ(get_available_models(host_).dump(), "[]");
}

}  // namespace
}  // namespace korva::catalog
