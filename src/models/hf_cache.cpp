/*
 * Locates files in the shared model-hub cache. It builds the list of hub folders from HF_HOME, the
 * home folder and the launch state, maps a repository id to its cache folder, and ranks that
 * repository's snapshot folders across every hub folder. hf_snapshot_dirs feeds
 * find_hf_snapshot_file, which feeds find_in_hf_cache, so every lookup shares one ordering. The
 * launch state is process-wide, guarded by one mutex and copied out on each read. File-system
 * errors are taken through error codes and become absent results or a logged warning.
 */
#include "models/hf_cache.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <tuple>

#include "base/log.h"
#include "base/text.h"
#include "models/log_targets.h"

namespace korva::models {

namespace fs = std::filesystem;

namespace {

// Guards g_state; the setter and the getter both take it, so a reader never sees a half-assigned
// state with its optional string.
std::mutex g_state_mu;
// Default-constructed, so until start-up sets it, lookups behave as not portable with no
// launch-time HF_HOME.
HubLaunchState g_state;

// Copies the value out, because the pointer getenv returns may be invalidated by later environment
// changes; an unset variable gives none, but a set and empty one gives an empty string.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// Tries USERPROFILE, then HOME, then the password entry of the real user id; an empty value at any
// step falls through to the next instead of yielding an empty path.
std::optional<fs::path> home_dir() {
  if (auto profile = env("USERPROFILE"); profile && !profile->empty()) return fs::path(*profile);
  if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home);
  // getpwuid_r needs a caller buffer for the entry's strings; a buffer that is too small makes the
  // call fail, and the result is then none.
  std::string buf(16384, '\0');
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

// Follows symbolic links, so a link to a folder counts; any error, a dangling link included, gives
// false.
bool is_dir_following(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::is_directory(st);
}

bool is_regular_following(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::is_regular_file(st);
}

// Looks at the link itself and not its target, so a dangling link still counts.
bool is_symlink_itself(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  return !ec && fs::is_symlink(st);
}

}  // namespace

void set_hub_launch_state(HubLaunchState state) {
  std::lock_guard lock(g_state_mu);
  g_state = std::move(state);
}

HubLaunchState hub_launch_state() {
  std::lock_guard lock(g_state_mu);
  return g_state;
}

// With no known home the base is empty and the result is the relative path .cache/huggingface/hub.
fs::path default_hf_hub_dir() {
  fs::path base = home_dir().value_or(fs::path());
  return base / ".cache" / "huggingface" / "hub";
}

std::vector<fs::path> hf_hub_dirs() { return hf_hub_dirs(hub_launch_state()); }

std::vector<fs::path> hf_hub_dirs(const HubLaunchState& state) {
  std::vector<fs::path> out;
  // HF_HOME that is set but empty still wins here, giving the relative path "hub".
  if (auto hf_home = env("HF_HOME")) {
    out.push_back(fs::path(*hf_home) / "hub");
  } else {
    out.push_back(default_hf_hub_dir());
  }
  // The launch-time cache is added only in portable mode; paths are compared by their text, so two
  // spellings of one folder are both kept.
  if (state.portable) {
    fs::path second = state.launch_hf_home ? fs::path(*state.launch_hf_home) / "hub" : default_hf_hub_dir();
    if (second != out.front()) out.push_back(std::move(second));
  }
  return out;
}

// Example: "org/model" gives "models--org--model"; every slash is doubled into "--", not only the
// first.
std::string hf_repo_folder_name(std::string_view repo_id) {
  std::string out = "models--";
  for (char ch : repo_id) {
    if (ch == '/') out += "--";
    else out.push_back(ch);
  }
  return out;
}

// A missing file, a read failure or bytes that are not UTF-8 give none. The name is joined as a
// relative path, so a name containing slashes looks in a subfolder of refs.
std::optional<std::string> read_hf_ref(const fs::path& refs_dir, std::string_view name) {
  std::ifstream in(refs_dir / fs::path(std::string(name)), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string s = text.str();
  if (!text::is_valid_utf8(s)) return std::nullopt;
  return text::trim(s);
}

std::vector<fs::path> hf_snapshot_dirs(const std::vector<fs::path>& hub_dirs, std::string_view repo_id,
                                       std::string_view revision) {
  // priority 0 is a snapshot named by the requested revision or by what its ref resolved to, 1 is
  // the commit refs/main names, and 2 is any other snapshot; hub is the hub folder's index, used
  // to break ties.
  struct Candidate {
    int priority;
    std::size_t hub;
    fs::path path;
  };
  std::vector<Candidate> kept;
  for (std::size_t index = 0; index < hub_dirs.size(); ++index) {
    fs::path repo = hub_dirs[index] / hf_repo_folder_name(repo_id);
    fs::path snapshots = repo / "snapshots";
    fs::path refs = repo / "refs";
    // A revision with no ref file is used unchanged as a snapshot name.
    std::string resolved = read_hf_ref(refs, revision).value_or(std::string(revision));
    std::optional<std::string> main = read_hf_ref(refs, "main");

    // The named candidates are pushed before the listing, so a folder can appear twice; the
    // duplicates are removed after sorting.
    std::vector<fs::path> candidates{snapshots / resolved, snapshots / std::string(revision)};
    if (main) candidates.push_back(snapshots / *main);
    std::error_code ec;
    fs::directory_iterator it(snapshots, ec);
    // A missing snapshots folder just means the repository is not in this hub and is not logged.
    if (ec) {
      if (ec != std::errc::no_such_file_or_directory) {
        log::warn(kManagerLogTarget, "Couldn't list HF snapshots at {}: {}", snapshots.string(), ec.message());
      }
    } else {
      // An error partway through the listing keeps the entries already read.
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        candidates.push_back(it->path());
      }
    }
    for (fs::path& p : candidates) {
      // Candidates that are not folders, such as names from refs with no matching snapshot, are
      // dropped here.
      if (!is_dir_following(p)) continue;
      std::string name = p.filename().string();
      if (!text::is_valid_utf8(name)) continue;
      int priority = 2;
      // Example: revision "main" with refs/main holding abc resolves to abc; snapshot abc gets
      // priority 0, so the refs/main branch never applies to it.
      if (name == revision || name == resolved) priority = 0;
      else if (main && name == *main) priority = 1;
      kept.push_back({priority, index, std::move(p)});
    }
  }
  // Sorting by priority, then hub index, then path text makes the result independent of the order
  // the folder listing returned.
  std::stable_sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) {
    if (a.priority != b.priority) return a.priority < b.priority;
    if (a.hub != b.hub) return a.hub < b.hub;
    return a.path.compare(b.path) < 0;
  });
  std::vector<fs::path> out;
  // Equal entries share priority and hub and sort next to each other, so comparing with the
  // previous one drops every duplicate.
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0 && kept[i].priority == kept[i - 1].priority && kept[i].hub == kept[i - 1].hub &&
        kept[i].path == kept[i - 1].path) {
      continue;
    }
    out.push_back(kept[i].path);
  }
  return out;
}

// Dangling links are kept so that a caller removing the cache copies can still reach and remove
// them.
std::vector<fs::path> find_hf_snapshot_file(const std::vector<fs::path>& hub_dirs, std::string_view repo_id,
                                            std::string_view revision, std::string_view filename) {
  std::vector<fs::path> out;
  for (const fs::path& snapshot : hf_snapshot_dirs(hub_dirs, repo_id, revision)) {
    fs::path p = snapshot / fs::path(std::string(filename));
    if (is_regular_following(p) || is_symlink_itself(p)) out.push_back(std::move(p));
  }
  return out;
}

std::optional<fs::path> find_in_hf_cache(std::string_view repo_id, std::string_view revision,
                                         std::string_view filename) {
  return find_in_hf_cache(hf_hub_dirs(), repo_id, revision, filename);
}

// Dangling links in the list are skipped, and the first entry that resolves, in preference order,
// wins.
std::optional<fs::path> find_in_hf_cache(const std::vector<fs::path>& hub_dirs, std::string_view repo_id,
                                         std::string_view revision, std::string_view filename) {
  for (fs::path& p : find_hf_snapshot_file(hub_dirs, repo_id, revision, filename)) {
    if (is_regular_following(p)) return std::move(p);
  }
  return std::nullopt;
}

}  // namespace korva::models
