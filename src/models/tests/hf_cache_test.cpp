/*
 * Tests the hub-cache helpers. It checks how hub folders are derived from HF_HOME, USERPROFILE and
 * a portable launch state, how a repo id maps to a folder name, and in what order a repo's
 * snapshot folders are tried for a revision. It also checks which snapshot files count as a usable
 * copy. Repos are built with HubRepo inside a fresh TempDir. Environment variables are changed
 * through ScopedEnv, which restores them when it goes out of scope, so tests do not leak settings
 * into one another.
 */
#include "models/hf_cache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "models/tests/hub_fixture.h"
#include "models/tests/temp_dir.h"
#include "unprivileged.h"

namespace korva::models {
namespace {

namespace fs = std::filesystem;
using testing::HubRepo;

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // The old value is saved before anything changes so the destructor can put it back. A nullopt
  // value unsets the variable instead of setting it.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  // An empty old_ means the variable did not exist before, so it is unset again rather than set to
  // an empty string.
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; every caller passes a string
  // literal.
  const char* name_;
  std::optional<std::string> old_;
};

// USERPROFILE is /home/u, so the user's default cache is /home/u/.cache/huggingface/hub.
TEST(HubDirs, FromEnvironmentAndPortableMode) {
  ScopedEnv profile("USERPROFILE", "/home/u");
  {
    ScopedEnv hf("HF_HOME", "/data/hf");
    EXPECT_EQ(hf_hub_dirs(HubLaunchState{}), (std::vector<fs::path>{"/data/hf/hub"}));
    // A portable launch with no user HF_HOME adds the user's default cache after the HF_HOME hub.
    EXPECT_EQ(hf_hub_dirs(HubLaunchState{true, std::nullopt}),
              (std::vector<fs::path>{"/data/hf/hub", "/home/u/.cache/huggingface/hub"}));
    EXPECT_EQ(hf_hub_dirs(HubLaunchState{true, "/user/hf"}), (std::vector<fs::path>{"/data/hf/hub", "/user/hf/hub"}));
    // The same folder is not listed twice.
    EXPECT_EQ(hf_hub_dirs(HubLaunchState{true, "/data/hf"}), (std::vector<fs::path>{"/data/hf/hub"}));
  }
  // Declared after hf's scope has ended, so HF_HOME is removed while USERPROFILE is still set.
  ScopedEnv no_hf("HF_HOME", std::nullopt);
  EXPECT_EQ(hf_hub_dirs(HubLaunchState{}), (std::vector<fs::path>{"/home/u/.cache/huggingface/hub"}));
  // The name gets a "models--" prefix and every "/" becomes "--", including extra slashes: "a/b/c"
  // gives "models--a--b--c".
  EXPECT_EQ(hf_repo_folder_name("owner/name"), "models--owner--name");
  EXPECT_EQ(hf_repo_folder_name("a/b/c"), "models--a--b--c");
}

class HubCache : public ::testing::Test {
 protected:
  fs::path hub() const { return dir_.path() / "hub"; }
  TempDir dir_;
};

// The expected order is the snapshot of the requested revision first (a ref name is resolved to
// its commit), then main's commit, then the other snapshots in ascending name order. For "C2" that
// gives C2, C1 (main), C0, C3.
TEST_F(HubCache, SnapshotOrderByRevisionMainAndOthers) {
  HubRepo repo(hub(), "owner/name");
  // The ref files hold a trailing newline and surrounding spaces, so reading a ref must trim them:
  // "C1\n" reads as C1 and " C3 " as C3.
  repo.ref("main", "C1\n");
  repo.ref("stable", " C3 ");
  for (const char* c : {"C1", "C2", "C3", "C0"}) fs::create_directories(repo.snapshot(c));
  EXPECT_EQ(hf_snapshot_dirs({hub()}, "owner/name", "C2"),
            (std::vector<fs::path>{repo.snapshot("C2"), repo.snapshot("C1"), repo.snapshot("C0"), repo.snapshot("C3")}));
  EXPECT_EQ(hf_snapshot_dirs({hub()}, "owner/name", "main"),
            (std::vector<fs::path>{repo.snapshot("C1"), repo.snapshot("C0"), repo.snapshot("C2"), repo.snapshot("C3")}));
  EXPECT_EQ(hf_snapshot_dirs({hub()}, "owner/name", "stable").front(), repo.snapshot("C3"));
  // A repo with no folder yields an empty list rather than an error.
  EXPECT_TRUE(hf_snapshot_dirs({hub()}, "owner/other", "main").empty());
  EXPECT_EQ(read_hf_ref(repo.dir() / "refs", "main"), "C1");
  EXPECT_EQ(read_hf_ref(repo.dir() / "refs", "none"), std::nullopt);
}

TEST_F(HubCache, FindsCompleteCopiesOnly) {
  HubRepo repo(hub(), "owner/name");
  repo.ref("main", "C1");
  // The link in C1 is left dangling because its blob is removed.
  fs::path dangling = repo.link("C1", "m.gguf", "gone");
  fs::remove(repo.blob("gone"));
  fs::path good = repo.link("C2", "m.gguf", "b2");
  fs::create_directories(repo.snapshot("C3") / "dir.gguf");
  // find_hf_snapshot_file lists every path with the file name in snapshot order, including the
  // dangling link. find_in_hf_cache returns the first of these that is a real file, so it skips to
  // C2, and a directory named dir.gguf never counts.
  EXPECT_EQ(find_hf_snapshot_file({hub()}, "owner/name", "main", "m.gguf"), (std::vector<fs::path>{dangling, good}));
  EXPECT_EQ(find_in_hf_cache({hub()}, "owner/name", "main", "m.gguf"), good);
  EXPECT_EQ(find_in_hf_cache({hub()}, "owner/name", "main", "dir.gguf"), std::nullopt);

  // Two hub folders with equal priority: the first folder's copy wins.
  fs::path second = dir_.path() / "second";
  HubRepo other(second, "owner/name");
  fs::path theirs = other.plain("C2", "m.gguf");
  // Both folders have snapshot C2 at the same priority, so the order of the hub folders decides
  // which copy is returned.
  EXPECT_EQ(find_in_hf_cache({second, hub()}, "owner/name", "C2", "m.gguf"), theirs);
  EXPECT_EQ(find_in_hf_cache({hub(), second}, "owner/name", "C2", "m.gguf"), good);
}

TEST_F(HubCache, UnlistableSnapshotsStillTryTheNamedOnes) {
  if (korva::testing::rerun_unprivileged()) return;  // file modes do not bind root
  HubRepo repo(hub(), "owner/name");
  repo.plain("C1", "m.gguf");
  // Read and write are removed but search is kept. The folder cannot be listed, yet a snapshot
  // whose name is known can still be reached.
  fs::permissions(repo.dir() / "snapshots", fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::remove);
  fs::permissions(repo.dir() / "snapshots", fs::perms::owner_exec, fs::perm_options::add);
  EXPECT_EQ(hf_snapshot_dirs({hub()}, "owner/name", "C1"), (std::vector<fs::path>{repo.snapshot("C1")}));
  // Restores the permissions so TempDir can delete the tree afterwards.
  fs::permissions(repo.dir() / "snapshots", fs::perms::owner_all, fs::perm_options::add);
}

}  // namespace
}  // namespace korva::models
