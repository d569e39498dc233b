/*
 * Tests ModelManager's registry through ManagerFixture. It covers catalog listing, path resolution
 * for catalog, custom and hub files, repair when files vanish, engine capability overrides,
 * download status, auto-selection with its settings writes, and the copy of a bundled legacy
 * model. Most tests lay out files first and then call make(), because the manager scans the models
 * folder and hub cache when it is created. Later changes to disk are picked up through
 * get_model_path or update_download_status.
 */
#include <gtest/gtest.h>

#include "gguf_write.h"
#include "models/manager.h"
#include "models/tests/manager_fixture.h"

namespace korva::models {
namespace {

namespace fs = std::filesystem;
using namespace testing;

using Registry = ManagerFixture;

// Keeps the list order, so comparing the result also checks the order of the listing.
std::vector<std::string> ids(const std::vector<ModelInfo>& list) {
  std::vector<std::string> out;
  for (const ModelInfo& m : list) out.push_back(m.id);
  return out;
}

// With no files, every catalog entry is listed as neither downloaded nor downloading. Creating the
// manager also creates the models folder.
TEST_F(Registry, EmptyModelsFolderListsTheCatalogInOrder) {
  auto m = make();
  ASSERT_TRUE(m);
  EXPECT_TRUE(fs::is_directory(models()));
  auto list = m->get_available_models();
  EXPECT_EQ(ids(list), (std::vector<std::string>{kParakeet, kTurbo, kCanary, kSmall}));
  for (const ModelInfo& info : list) {
    EXPECT_FALSE(info.is_downloaded);
    EXPECT_FALSE(info.is_downloading);
  }
  EXPECT_TRUE(list[0].is_recommended);
  EXPECT_TRUE(list[1].is_recommended);
  EXPECT_FALSE(list[2].is_recommended);
  EXPECT_EQ(list[0].accuracy_score, 0.75f);
  EXPECT_EQ(m->get_model_info(kSmall)->name, "Whisper Small");
  EXPECT_EQ(m->get_model_info("nope"), std::nullopt);
  // With nothing downloaded and onboarding not completed, the stored selection stays empty.
  EXPECT_EQ(stored().selected_model, "");
}

TEST_F(Registry, ConstructionFailsWithoutADataFolder) {
  ManagerServices s = services();
  // The resolver's error text is passed through after a fixed prefix.
  s.resolve_data_dir = []() -> std::expected<fs::path, std::string> { return std::unexpected("no home"); };
  auto m = ModelManager::create(std::move(s));
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "Failed to get app data dir: no home");
}

TEST_F(Registry, ModelPathRules) {
  fs::create_directories(models());
  write_text(models() / "whisper-small-Q8_0.gguf", "x");
  write_text(models() / "whisper-small-Q8_0.gguf.partial", "xx");
  write_text(models() / "custom.gguf", "x");
  write_text(models() / "custom.gguf.partial", "x");
  HubRepo repo(hub(), "pelto-computer/canary-180m-flash-gguf");
  // Entry 2 of the catalog is canary, the same order as kCanary in the listing. Its file is linked
  // into the snapshot of the catalog's own revision.
  fs::path cached = repo.link(catalog_entries()[2].source.revision, "canary-180m-flash-Q8_0.gguf", "b");
  write_text(models() / "canary-180m-flash-Q8_0.gguf", "x");
  auto m = make();

  // Canary exists both in the hub cache and in the models folder, and the hub copy is returned.
  EXPECT_EQ(m->get_model_path(kCanary), cached);  // the shared cache wins
  EXPECT_EQ(m->get_model_path(kSmall), models() / "whisper-small-Q8_0.gguf");
  // Once a complete catalog file exists, its leftover .partial beside it is gone.
  EXPECT_FALSE(fs::exists(models() / "whisper-small-Q8_0.gguf.partial"));
  // For a custom file, a .partial next to the complete file makes it incomplete, and the .partial
  // is kept.
  EXPECT_EQ(m->get_model_path("custom").error(), "Model file is incomplete: custom");
  EXPECT_TRUE(fs::exists(models() / "custom.gguf.partial"));
  EXPECT_EQ(m->get_model_path("nope").error(), "Model not found: nope");
  // An id in the catalog with no file on disk is "not available", while an unknown id such as
  // "nope" is "not found".
  EXPECT_EQ(m->get_model_path(kTurbo).error(), "Model not available: " + kTurbo);
}

// The files are deleted only after the manager has registered them. The repair is then driven by
// get_model_path alone.
TEST_F(Registry, VanishedFilesRepairTheRegistry) {
  fs::create_directories(models());
  write_text(models() / "mine.gguf", "x");
  write_text(models() / "whisper-small-Q8_0.gguf", "x");
  auto m = make();
  fs::remove(models() / "mine.gguf");
  fs::remove(models() / "whisper-small-Q8_0.gguf");
  clear_events();

  // A custom entry whose file has vanished is removed from the registry altogether.
  EXPECT_EQ(m->get_model_path("mine").error(), "Complete model file not found: mine");
  EXPECT_EQ(m->get_model_info("mine"), std::nullopt);
  EXPECT_EQ(m->get_model_path(kSmall).error(), "Complete model file not found in HF cache or models dir: " + kSmall);
  // A catalog entry stays in the registry but is marked not downloaded.
  ASSERT_TRUE(m->get_model_info(kSmall));
  EXPECT_FALSE(m->get_model_info(kSmall)->is_downloaded);
  // Each repair emits one "models-updated" event, two in total.
  EXPECT_EQ(event_names(), (std::vector<std::string>{"models-updated", "models-updated"}));
  // Marking an unknown id changes nothing and emits no event.
  m->mark_unavailable("nope");
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(Registry, EngineCapabilitiesReplaceTheEntrysFlags) {
  auto m = make();
  ModelInfo before = *m->get_model_info(kSmall);
  ASSERT_FALSE(before.supported_languages.empty());

  // No languages reported: the catalog's languages stay.
  m->apply_engine_capabilities(kSmall, true, true, true, {});
  ModelInfo after = *m->get_model_info(kSmall);
  EXPECT_TRUE(after.supports_streaming);
  EXPECT_TRUE(after.supports_translation);
  EXPECT_TRUE(after.supports_language_detection);
  EXPECT_EQ(after.supported_languages, before.supported_languages);
  EXPECT_EQ(after.supports_language_selection, before.supports_language_selection);

  // One language: nothing to select.
  m->apply_engine_capabilities(kSmall, false, false, false, {"en"});
  after = *m->get_model_info(kSmall);
  EXPECT_FALSE(after.supports_streaming);
  EXPECT_FALSE(after.supports_translation);
  EXPECT_FALSE(after.supports_language_detection);
  EXPECT_EQ(after.supported_languages, std::vector<std::string>{"en"});
  EXPECT_FALSE(after.supports_language_selection);

  // Two languages make the model's language selectable.
  m->apply_engine_capabilities(kSmall, false, false, false, {"en", "de"});
  EXPECT_TRUE(m->get_model_info(kSmall)->supports_language_selection);

  // Capabilities for an unknown id are ignored and create no entry.
  m->apply_engine_capabilities("nope", true, true, true, {"en"});
  EXPECT_EQ(m->get_model_info("nope"), std::nullopt);
}

TEST_F(Registry, DownloadStatusFollowsTheDisk) {
  fs::create_directories(models());
  write_text(models() / "mine.gguf", "x");
  write_text(models() / "whisper-small-Q5_K_M.gguf", "x");
  auto m = make();
  // This quantization is not one of the four default files. It is listed only because its file was
  // found at creation.
  const std::string quant = "pelto-computer/whisper-small-gguf/whisper-small-Q5_K_M.gguf";
  ASSERT_TRUE(m->get_model_info(quant));
  fs::remove(models() / "mine.gguf");
  fs::remove(models() / "whisper-small-Q5_K_M.gguf");
  write_text(models() / "whisper-small-Q5_K_M.gguf.partial", "12345");
  write_text(models() / "whisper-small-Q8_0.gguf.partial", "123");
  m->update_download_status();
  EXPECT_EQ(m->get_model_info("mine"), std::nullopt);
  // After its file goes, the variant is dropped, even though a 5-byte .partial for it now exists.
  EXPECT_EQ(m->get_model_info(quant), std::nullopt);
  // partial_size is the byte count of the "123" partial, which is 3.
  EXPECT_EQ(m->get_model_info(kSmall)->partial_size, 3u);
  EXPECT_FALSE(m->get_model_info(kSmall)->is_downloaded);
}

// The hub file sits in snapshot C with no refs. Its id is the repo id followed by the file name.
TEST_F(Registry, HubModelsStayWhenTheirFileGoes) {
  HubRepo repo(hub(), "org/asr");
  gguf_write::File f;
  f.set("general.architecture", gguf_write::Value::string("parakeet"));
  ASSERT_TRUE(gguf_write::write_file(repo.snapshot("C") / "a.gguf", f));
  auto m = make();
  ASSERT_TRUE(m->get_model_info("org/asr/a.gguf"));
  EXPECT_TRUE(m->get_model_info("org/asr/a.gguf")->is_downloaded);
  // After the whole repo is removed, a rescan keeps the entry but marks it not downloaded.
  fs::remove_all(repo.dir());
  m->update_download_status();
  ASSERT_TRUE(m->get_model_info("org/asr/a.gguf"));
  EXPECT_FALSE(m->get_model_info("org/asr/a.gguf")->is_downloaded);
}

TEST_F(Registry, AutoSelection) {
  settings::AppSettings s;
  s.selected_model = kTurbo;  // not on disk
  store(s);
  fs::create_directories(models());
  write_text(models() / "whisper-small-Q8_0.gguf", "x");
  // Two catalog files are on disk, while the stored selection names a third that is missing.
  write_text(models() / "canary-180m-flash-Q8_0.gguf", "x");
  auto m = make();
  EXPECT_EQ(stored().selected_model, "");  // cleared, nothing chosen before onboarding

  s = stored();
  s.onboarding_completed = true;
  store(s);
  m->auto_select_model();
  EXPECT_EQ(stored().selected_model, kCanary);  // first downloaded in list order

  fs::remove(models() / "whisper-small-Q8_0.gguf");
  fs::remove(models() / "canary-180m-flash-Q8_0.gguf");
  m->update_download_status();
  m->auto_select_model();
  // With no model on disk left, auto-selection clears the selection instead of keeping a missing
  // model.
  EXPECT_EQ(stored().selected_model, "");
}

// The pages and the tray learn a selection that auto-selection makes or
// clears from "model-state-changed"; a call that changes nothing is silent.
TEST_F(Registry, AutoSelectionAnnouncesEachChangeOfTheSelection) {
  // Returns the "model-state-changed" payloads since the last call and clears the recorder, so
  // each check sees only what one step emitted.
  const auto selections = [this] {
    std::vector<nlohmann::json> out;
    for (const Recorded& r : events())
      if (r.event == "model-state-changed") out.push_back(r.payload);
    clear_events();
    return out;
  };
  // A cleared selection is announced with null for both id and name; the error field is null in
  // every case here.
  const auto changed = [](const nlohmann::json& id, const nlohmann::json& name) {
    return nlohmann::json{{"event_type", "selection_changed"}, {"model_id", id}, {"model_name", name}, {"error", nullptr}};
  };
  fs::create_directories(models());
  write_text(models() / "canary-180m-flash-Q8_0.gguf", "x");
  settings::AppSettings s;
  s.selected_model = kTurbo;  // not on disk
  store(s);
  auto m = make();
  // Before onboarding completes the missing model is cleared and nothing chosen.
  EXPECT_EQ(selections(), (std::vector<nlohmann::json>{changed(nullptr, nullptr)}));

  s = stored();
  s.onboarding_completed = true;
  store(s);
  m->auto_select_model();
  const std::string name = m->get_model_info(kCanary)->name;
  EXPECT_EQ(selections(), (std::vector<nlohmann::json>{changed(kCanary, name)}));
  m->auto_select_model();
  EXPECT_EQ(selections(), std::vector<nlohmann::json>{}) << "nothing changed";

  // A selection gone from disk with another model there: one change, to it.
  write_text(models() / "whisper-small-Q8_0.gguf", "x");
  fs::remove(models() / "canary-180m-flash-Q8_0.gguf");
  m->update_download_status();
  m->auto_select_model();
  // Replacing the vanished selection emits one change straight to the new model, with no separate
  // clearing event first.
  EXPECT_EQ(selections(), (std::vector<nlohmann::json>{changed(kSmall, m->get_model_info(kSmall)->name)}));

  fs::remove(models() / "whisper-small-Q8_0.gguf");
  m->update_download_status();
  m->auto_select_model();
  // With no model left, the clear is announced once. The next call, with nothing left to change,
  // is silent.
  EXPECT_EQ(selections(), (std::vector<nlohmann::json>{changed(nullptr, nullptr)}));
  EXPECT_EQ(stored().selected_model, "");
  m->auto_select_model();
  EXPECT_EQ(selections(), std::vector<nlohmann::json>{});
}

TEST_F(Registry, AutoSelectionKeepsChangesStoredBetweenItsReadAndItsWrite) {
  fs::create_directories(models());
  write_text(models() / "canary-180m-flash-Q8_0.gguf", "x");
  write_text(models() / "whisper-small-Q8_0.gguf", "x");
  struct Case {
    const char* what;
    std::string selected;          // before the call
    std::string chosen_meanwhile;  // by another writer; empty for none
    std::string expected;
  };
  // The first two cases check normal filling and clearing. The last two have another writer choose
  // kSmall between the manager's read and its write; that choice must survive.
  const Case cases[] = {
      {"fills an empty selection", "", "", kCanary},
      {"clears a selection gone from disk, then fills it", kTurbo, "", kCanary},
      {"a model chosen meanwhile is not replaced", "", kSmall, kSmall},
      {"a model chosen meanwhile is not cleared", kTurbo, kSmall, kSmall},
  };
  auto m = make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings::AppSettings s;
    s.onboarding_completed = true;
    s.selected_model = c.selected;
    // history_limit serves as a counter. The other writer adds 1 on every update_settings call, so
    // if the manager wrote back its own stale copy of the record, the count would fall below the
    // number of writes.
    s.history_limit = 0;
    store(s);
    // Another writer stores its change after the manager has read the record.
    concurrent_change_ = [&c](settings::AppSettings& now) {
      ++now.history_limit;
      if (!c.chosen_meanwhile.empty()) now.selected_model = c.chosen_meanwhile;
    };
    int writes_before = settings_writes_;
    m->auto_select_model();
    // Reset so that writes outside this case do not run the simulated writer.
    concurrent_change_ = nullptr;
    int writes = settings_writes_ - writes_before;
    EXPECT_EQ(stored().selected_model, c.expected);
    // Equality means every increment made by the other writer was kept, one for each write the
    // manager did.
    EXPECT_EQ(stored().history_limit, static_cast<std::uint64_t>(writes)) << "every change made meanwhile stays";
    EXPECT_GE(writes, 1);
    EXPECT_TRUE(stored().onboarding_completed);
  }
}

// A bundled ggml-small.bin under the resource folder is copied into the models folder when the
// manager is made. A later make() does not overwrite a copy that already exists.
TEST_F(Registry, LegacyModelIsCopiedOnce) {
  write_text(resources() / "resources" / "models" / "ggml-small.bin", "legacy");
  auto m = make();
  EXPECT_TRUE(fs::exists(models() / "ggml-small.bin"));
  // Registered only by the next scan.
  EXPECT_EQ(m->get_model_info("ggml-small"), std::nullopt);
  // The copy is replaced with new content so the check below can show that the second make() left
  // it alone.
  write_text(models() / "ggml-small.bin", "mine");
  auto again = make();
  std::ifstream in(models() / "ggml-small.bin");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "mine");
  // The second manager's scan finds the copied file and registers it.
  EXPECT_TRUE(again->get_model_info("ggml-small"));
}

}  // namespace
}  // namespace korva::models
