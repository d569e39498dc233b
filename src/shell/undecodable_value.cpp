/*
 * Saves a value that a reader could not decode as a separate JSON file beside the store's file, at
 * most once per distinct text. keep_undecodable_value first lists the folder for earlier copies of
 * the same key with identical bytes. If none is found, it tries numbered names with create_with
 * until it gets one that does not exist yet. create_with creates the file exclusively, copies the
 * store file's permission bits, writes and syncs the text, and removes the new file when a write
 * or sync fails.
 */
#include "shell/undecodable_value.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shell/store.h"

namespace korva::shell {

namespace fs = std::filesystem;

namespace {

std::string os_error(int err) { return std::strerror(err); }

// Returns nullopt when the file cannot be opened, and nullopt never compares equal to the text
// below.
std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates `path` (never replacing a file) holding `text`, with the store
// file's permissions when it has one; false when the name is taken.
std::expected<bool, std::string> create_with(const fs::path& path, const std::string& text, const fs::path& store_file) {
  // O_EXCL turns an existing name into an EEXIST failure, which is returned as false so the caller
  // tries the next name.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return std::unexpected(fmt::format("cannot create {}: {}", path.string(), os_error(errno)));
  }
  struct stat original {};
  // When the store file is missing, the 0644 mode as reduced by the umask stays.
  if (::stat(store_file.c_str(), &original) == 0) ::fchmod(fd, original.st_mode & 07777);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return std::unexpected(fmt::format("cannot write {}: {}", path.string(), os_error(err)));
    }
    done += static_cast<std::size_t>(n);
  }
  // fsync runs before close so that a true result means the bytes reached the disk.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return std::unexpected(fmt::format("cannot write {}: {}", path.string(), os_error(err)));
  }
  return true;
}

}  // namespace

std::expected<std::optional<fs::path>, std::string> keep_undecodable_value(const Store& store, std::string_view key,
                                                                          const nlohmann::json& value, WallTime now) {
  const fs::path& file = store.path();
  fs::path dir = file.parent_path();
  std::string prefix = fmt::format("{}.{}-corrupt-", file.filename().string(), key);
  // Indented by 2, non-ASCII kept as is, invalid UTF-8 replaced instead of throwing. The text must
  // come out the same on every call, because duplicates are found by comparing it.
  std::string text = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

  // A copy of this very value kept earlier (by this run or a previous one)
  // is enough.
  std::error_code ec;
  // A store path with no folder part lists the current folder.
  for (fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(".json")) continue;
    if (read_whole(it->path()) == text) return std::optional<fs::path>();
  }
  if (ec) return std::unexpected(fmt::format("cannot list {}: {}", dir.string(), ec.message()));

  // For 1,700,000,000 s and key data the stem is korva.json.data-corrupt-1700000000, tried first
  // with .json, then with -2.json, -3.json and so on.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::string stem = fmt::format("{}{}", prefix, seconds);
  for (int n = 1; n <= 1000; ++n) {
    fs::path candidate = dir / (n == 1 ? stem + ".json" : fmt::format("{}-{}.json", stem, n));
    auto made = create_with(candidate, text, file);
    // Only a taken name moves the loop on; any other failure ends the search.
    if (!made) return std::unexpected(made.error());
    if (*made) return std::optional<fs::path>(candidate);
  }
  return std::unexpected(fmt::format("no free name for {}.json in {}", stem, dir.string()));
}

}  // namespace korva::shell
