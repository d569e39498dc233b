// Builds model-hub cache folders the way the hub's tools lay them out:
// repository folders with refs, snapshots and blobs linked from snapshots.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "models/hf_cache.h"

namespace korva::models::testing {

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class HubRepo {
 public:
  HubRepo(std::filesystem::path hub, std::string repo_id)
      : dir_(hub / hf_repo_folder_name(repo_id)) {}
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path snapshot(const std::string& commit) const { return dir_ / "snapshots" / commit; }
  std::filesystem::path blob(const std::string& name) const { return dir_ / "blobs" / name; }
  void ref(const std::string& name, const std::string& commit) const { write_text(dir_ / "refs" / name, commit); }
  // A blob with `content` and a snapshot link to it (relative, as the hub does).
  std::filesystem::path link(const std::string& commit, const std::string& file, const std::string& blob_name,
                             const std::string& content = "blob") const {
    if (!std::filesystem::exists(blob(blob_name))) write_text(blob(blob_name), content);
    std::filesystem::path p = snapshot(commit) / file;
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::create_symlink(std::filesystem::path("../..") / "blobs" / blob_name, p);
    return p;
  }
  std::filesystem::path plain(const std::string& commit, const std::string& file,
                              const std::string& content = "file") const {
    std::filesystem::path p = snapshot(commit) / file;
    write_text(p, content);
    return p;
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace korva::models::testing
