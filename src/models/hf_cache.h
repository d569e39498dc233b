// The shared model-hub cache: its folders, the snapshot folders of a
// repository in order of preference, and the cache copy of one file. Only
// reads; every file-system failure is absorbed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korva::models {

// What start-up decided about the hub cache: whether the portable data folder
// is in use, and HF_HOME as it was at launch (before portable mode pointed it
// at the portable folder).
struct HubLaunchState {
  bool portable = false;
  std::optional<std::string> launch_hf_home;
};

// Set once by start-up before any caller runs; the default is "not portable".
void set_hub_launch_state(HubLaunchState state);
HubLaunchState hub_launch_state();

// USERPROFILE when set and not empty, else the user's home folder, joined
// with ".cache/huggingface/hub" (a relative path when no home is known).
std::filesystem::path default_hf_hub_dir();

// HF_HOME/hub (else the default), then in portable mode the launch-time cache
// when it is another folder.
std::vector<std::filesystem::path> hf_hub_dirs();
std::vector<std::filesystem::path> hf_hub_dirs(const HubLaunchState& state);

// "models--" followed by the repository id with every "/" as "--".
std::string hf_repo_folder_name(std::string_view repo_id);

// The trimmed text of refs/<name>; none when it cannot be read as UTF-8 text.
std::optional<std::string> read_hf_ref(const std::filesystem::path& refs_dir, std::string_view name);

// Existing snapshot folders of the repository in all hub folders: those
// matching the revision first, then the one refs/main names, then the rest;
// ties in hub-folder order, then by path.
std::vector<std::filesystem::path> hf_snapshot_dirs(const std::vector<std::filesystem::path>& hub_dirs,
                                                    std::string_view repo_id, std::string_view revision);

// <snapshot>/<filename> of every snapshot folder, in order, when it is a
// regular file or a symbolic link (dangling links included).
std::vector<std::filesystem::path> find_hf_snapshot_file(
    const std::vector<std::filesystem::path>& hub_dirs, std::string_view repo_id,
    std::string_view revision, std::string_view filename);

// The first of those that resolves to an existing regular file.
std::optional<std::filesystem::path> find_in_hf_cache(std::string_view repo_id, std::string_view revision,
                                                      std::string_view filename);
std::optional<std::filesystem::path> find_in_hf_cache(const std::vector<std::filesystem::path>& hub_dirs,
                                                      std::string_view repo_id, std::string_view revision,
                                                      std::string_view filename);

}  // namespace korva::models
