/*
 * Tests how deleting a model clears its files: hub snapshot links and the blobs they point at,
 * plain snapshot files, files and leftover ".partial" files in the models folder, and registry
 * records. Each test lays out files through the fixture and HubRepo before calling make(), so the
 * manager sees them when it is built. It then calls delete_model and checks the disk, the model
 * info and the last emitted event. A blob stays while another snapshot still links to it, and a
 * link's target outside the repository's blobs is never removed. A removal that fails returns its
 * error text.
 */
#include <gtest/gtest.h>

#include "models/manager.h"
#include "models/tests/manager_fixture.h"
#include "unprivileged.h"

namespace korva::models {
namespace {

namespace fs = std::filesystem;
using namespace testing;

using Deletion = ManagerFixture;

// The catalog entry at index 3 supplies the model's own revision; the "older" snapshot links the
// same file name to the same blob, so both links are copies of the model's default file.
TEST_F(Deletion, HubBlobGoesOnlyWhenNoOtherSnapshotUsesIt) {
  const std::string repo_id = "pelto-computer/whisper-small-gguf";
  const std::string rev = catalog_entries()[3].source.revision;
  HubRepo repo(hub(), repo_id);
  fs::path own = repo.link(rev, "whisper-small-Q8_0.gguf", "shared");
  fs::path other = repo.link("older", "whisper-small-Q8_0.gguf", "shared");
  // Another quant of the same revision with its own blob "lone", which deleting the default file
  // must leave in place.
  fs::path lone = repo.link(rev, "whisper-small-Q5_K_M.gguf", "lone");
  auto m = make();
  ASSERT_TRUE(m->get_model_info(kSmall)->is_downloaded);

  // Both snapshots of the default file belong to the model: deleting it
  // removes both links and the blob they shared.
  ASSERT_TRUE(m->delete_model(kSmall));
  EXPECT_FALSE(fs::exists(fs::symlink_status(own)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(other)));
  EXPECT_FALSE(fs::exists(repo.blob("shared")));
  EXPECT_TRUE(fs::exists(repo.blob("lone")));
  // The record is found again after deletion but is no longer marked downloaded.
  ASSERT_TRUE(m->get_model_info(kSmall));  // a catalog default stays, not downloaded
  EXPECT_FALSE(m->get_model_info(kSmall)->is_downloaded);
  // Deletion emits "model-deleted" with the bare model id as payload.
  EXPECT_EQ(events().back().event, "model-deleted");
  EXPECT_EQ(events().back().payload, kSmall);

  // A blob another file's snapshot links to stays.
  fs::path alias = repo.snapshot("older") / "alias.gguf";
  // The relative target climbs from snapshots/older to the repository root, so alias.gguf resolves
  // to blobs/lone and gives that blob a second referrer.
  fs::create_symlink(fs::path("../..") / "blobs" / "lone", alias);
  // A discovered quant is keyed as repository id, a slash, then the file name.
  const std::string quant = repo_id + "/whisper-small-Q5_K_M.gguf";
  ASSERT_TRUE(m->get_model_info(quant));
  ASSERT_TRUE(m->delete_model(quant));
  EXPECT_FALSE(fs::exists(fs::symlink_status(lone)));
  EXPECT_TRUE(fs::exists(repo.blob("lone")));
  EXPECT_EQ(m->get_model_info(quant), std::nullopt);  // a discovered quant loses its record
}

// Three snapshot shapes: a regular file in the model's revision, a link in "r2" whose blob was
// removed, and a link in "r3" whose target lies outside the repository; the models folder also
// holds a copy and a partial download.
TEST_F(Deletion, PlainDanglingAndForeignBlobs) {
  const std::string repo_id = "pelto-computer/canary-180m-flash-gguf";
  const std::string rev = catalog_entries()[2].source.revision;
  HubRepo repo(hub(), repo_id);
  fs::path plain = repo.plain(rev, "canary-180m-flash-Q8_0.gguf");
  fs::path dangling = repo.link("r2", "canary-180m-flash-Q8_0.gguf", "gone");
  fs::remove(repo.blob("gone"));
  write_text(tmp_.path() / "outside", "keep");
  fs::create_directories(repo.snapshot("r3"));
  // The target of this link is outside the repository's blobs, so deleting the model must not
  // remove that target.
  fs::create_symlink(tmp_.path() / "outside", repo.snapshot("r3") / "canary-180m-flash-Q8_0.gguf");
  write_text(models() / "canary-180m-flash-Q8_0.gguf", "x");
  write_text(models() / "canary-180m-flash-Q8_0.gguf.partial", "x");
  auto m = make();
  ASSERT_TRUE(m->delete_model(kCanary));
  EXPECT_FALSE(fs::exists(plain));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dangling)));
  EXPECT_TRUE(fs::exists(tmp_.path() / "outside"));  // not in the repository's blobs
  EXPECT_FALSE(fs::exists(models() / "canary-180m-flash-Q8_0.gguf"));
  EXPECT_FALSE(fs::exists(models() / "canary-180m-flash-Q8_0.gguf.partial"));
}

// A file in the models folder with no catalog entry is registered as a custom model under its
// stem, "mine".
TEST_F(Deletion, CustomAndStaleEntries) {
  write_text(models() / "mine.gguf", "x");
  auto m = make();
  // Written after make(), so deletion has to look on disk at delete time to find this leftover.
  write_text(models() / "mine.gguf.partial", "x");
  ASSERT_TRUE(m->delete_model("mine"));
  EXPECT_FALSE(fs::exists(models() / "mine.gguf"));
  EXPECT_FALSE(fs::exists(models() / "mine.gguf.partial"));
  // Unlike a catalog default, a custom model loses its record on deletion.
  EXPECT_EQ(m->get_model_info("mine"), std::nullopt);

  clear_events();
  ASSERT_TRUE(m->delete_model(kTurbo));  // nothing on disk: still succeeds
  EXPECT_EQ(event_names(), std::vector<std::string>{"model-deleted"});
  // An unknown id is the only case here that fails, with the id in the text.
  EXPECT_EQ(m->delete_model("nope").error(), "Model not found: nope");
}

TEST_F(Deletion, FailureStopsWithTheRemovalText) {
  // The directory permission change below only blocks a user without root rights, so the body runs
  // only when rerun_unprivileged returns false.
  if (korva::testing::rerun_unprivileged()) return;  // file modes do not bind root
  const std::string rev = catalog_entries()[3].source.revision;
  HubRepo repo(hub(), "pelto-computer/whisper-small-gguf");
  fs::path p = repo.plain(rev, "whisper-small-Q8_0.gguf");
  auto m = make();
  // Without write permission on its directory, the snapshot file cannot be unlinked.
  fs::permissions(p.parent_path(), fs::perms::owner_write, fs::perm_options::remove);
  auto r = m->delete_model(kSmall);
  // Permission is restored before any assertion so the temporary tree can still be removed if an
  // assertion fails.
  fs::permissions(p.parent_path(), fs::perms::owner_write, fs::perm_options::add);
  ASSERT_FALSE(r);
  // The message names the path and then the system's reason after ": ".
  EXPECT_TRUE(r.error().starts_with("couldn't remove " + p.string() + ": ")) << r.error();
}

}  // namespace
}  // namespace korva::models
