/*
 * Keeps JSON-object stores on disk and writes them after a delay, replacing each file whole.
 * StoreService::open() normalises a path, then creates and loads one Store per path, each sharing
 * the service's Wakeup. Each set() or erase() counts a change and pokes the Wakeup. One saver
 * thread scans every store's due() time, saves those past due, and otherwise sleeps until the
 * earliest due time or the next poke. A file that cannot be read is never written; a file that
 * does not parse as an object is copied aside before the store starts empty.
 */
#include "shell/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <map>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/log.h"
#include "base/thread.h"

namespace korva::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "korva_app_lib::shell::store";

std::string os_error(int err) { return std::strerror(err); }

struct ReadOutcome {
  enum { Ok, Missing, Failed } kind;
  std::string text;
  int err = 0;
};

ReadOutcome read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    // A missing file means an empty store to create. Any other open error marks the file
    // unreadable, which later blocks every save to it.
    return {err == ENOENT ? ReadOutcome::Missing : ReadOutcome::Failed, {}, err};
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is retried, not reported as a failure.
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return {ReadOutcome::Failed, {}, err};
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return {ReadOutcome::Ok, std::move(text), 0};
}

bool write_all_fd(int fd, const char* data, std::size_t size) {
  // write() may take fewer bytes than asked, so the loop advances by what was written until
  // everything is out.
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Writes `text` to `path` through a temporary file in the same folder, flushed to
// disk before it replaces the target, so a crash at any moment leaves either
// the old or the new file.
std::expected<void, std::string> write_atomically(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::path dir = path.parent_path();
  if (!dir.empty()) {
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(fmt::format("cannot create {}: {}", dir.string(), ec.message()));
  }
  // The temporary file sits beside the target, so the rename() below replaces the target within
  // one file system.
  fs::path tmp = path;
  tmp += fmt::format(".tmp-{}", ::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(fmt::format("cannot create {}: {}", tmp.string(), os_error(errno)));
  // The new file keeps the permissions the user gave the old one.
  struct stat old {};
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits of st_mode. When no
  // target exists yet, the file keeps 0644 as narrowed by the umask.
  if (::stat(path.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
  // fsync comes before rename, so the name never points at data that is not yet on disk. On any
  // failure the temporary file is unlinked and the target stays as it was.
  if (!write_all_fd(fd, text.data(), text.size()) || ::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(fmt::format("cannot write {}: {}", tmp.string(), os_error(err)));
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(fmt::format("cannot write {}: {}", tmp.string(), os_error(err)));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(fmt::format("cannot replace {}: {}", path.string(), os_error(err)));
  }
  // Make the rename itself durable.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened or synced is ignored: the new file is already in place.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

// "settings_store.json.corrupt-20260101T120000", with "-2", "-3", ... when taken.
fs::path set_aside_name(const fs::path& path, WallTime now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  fs::path base = path;
  base += std::string(".corrupt-") + stamp;
  fs::path candidate = base;
  std::error_code ec;
  // The stamp is in UTC. A name whose existence check fails counts as taken. Past 1000 tries the
  // last candidate is returned as it is, and the copy_file() in load() then refuses it rather than
  // overwriting.
  for (int n = 2; fs::exists(candidate, ec) || ec; ++n) {
    if (n > 1000) break;
    candidate = base;
    candidate += fmt::format("-{}", n);
  }
  return candidate;
}

}  // namespace

// ticks counts pokes, so the saver can tell whether a change arrived while it was scanning.
// stopping ends the saver.
struct Store::Wakeup {
  std::mutex mu;
  std::condition_variable cv;
  std::uint64_t ticks = 0;
  bool stopping = false;
  void poke() {
    {
      std::lock_guard lock(mu);
      ++ticks;
    }
    cv.notify_all();
  }
};

// The document starts as an empty object, which is what a missing file leaves in the store.
Store::Store(fs::path path, std::shared_ptr<Clock> clock, std::chrono::nanoseconds delay,
             std::shared_ptr<Wakeup> wakeup)
    : path_(std::move(path)),
      clock_(std::move(clock)),
      doc_(std::make_unique<nlohmann::json>(nlohmann::json::object())),
      delay_(delay),
      wakeup_(std::move(wakeup)) {}

Store::~Store() = default;

// Of the four outcomes, only Unreadable blocks saving, in both due() and save().
void Store::load() {
  ReadOutcome r = read_file(path_);
  if (r.kind == ReadOutcome::Missing) {
    load_ = StoreLoad::Missing;
    return;
  }
  if (r.kind == ReadOutcome::Failed) {
    load_ = StoreLoad::Unreadable;
    log::warn(kTarget, "Cannot read store file {} ({}); it will not be overwritten",
              path_.string(), os_error(r.err));
    return;
  }
  // Only a JSON object is accepted. A discarded parse, or any other value such as an array, counts
  // as damaged.
  nlohmann::json parsed = json::parse_document(r.text);
  if (!parsed.is_discarded() && parsed.is_object()) {
    *doc_ = std::move(parsed);
    load_ = StoreLoad::Loaded;
    return;
  }
  // Keep the damaged file's bytes before anything can replace them.
  fs::path aside = set_aside_name(path_, clock_->wall_now());
  std::error_code ec;
  // The file is copied, not moved, so the original stays until a save replaces it. With
  // copy_options::none an existing destination is an error rather than being overwritten.
  fs::copy_file(path_, aside, fs::copy_options::none, ec);
  if (ec) {
    load_ = StoreLoad::Unreadable;
    log::warn(kTarget, "Store file {} is not a JSON object and could not be copied aside ({}); "
              "it will not be overwritten", path_.string(), ec.message());
    return;
  }
  // The store keeps its empty document, so the next save replaces the damaged file.
  load_ = StoreLoad::SetAside;
  set_aside_ = aside;
  log::warn(kTarget, "Store file {} is not a JSON object; copied it to {} and starting empty",
            path_.string(), aside.string());
}

std::optional<nlohmann::json> Store::get(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto it = doc_->find(key);
  if (it == doc_->end()) return std::nullopt;
  return *it;
}

void Store::set(const std::string& key, nlohmann::json value) {
  nlohmann::json old;
  {
    std::lock_guard lock(mu_);
    // operator[] inserts an absent key. Every change restarts the delay from last_change_, so a
    // burst of sets is written once, after the last of them.
    old = std::exchange((*doc_)[key], std::move(value));
    ++changes_;
    last_change_ = clock_->now();
  }
  if (wakeup_) wakeup_->poke();
}  // the replaced value is released outside the lock

bool Store::erase(std::string_view key) {
  {
    std::lock_guard lock(mu_);
    auto it = doc_->find(key);
    // Erasing an absent key changes nothing: there is no count and no poke.
    if (it == doc_->end()) return false;
    doc_->erase(it);
    ++changes_;
    last_change_ = clock_->now();
  }
  if (wakeup_) wakeup_->poke();
  return true;
}

nlohmann::json Store::snapshot() const {
  std::lock_guard lock(mu_);
  return *doc_;
}

bool Store::dirty() const {
  std::lock_guard lock(mu_);
  return changes_ != saved_;
}

std::optional<SteadyTime> Store::due() const {
  std::lock_guard lock(mu_);
  if (changes_ == saved_ || load_ == StoreLoad::Unreadable) return std::nullopt;
  // The save waits delay_ after the latest change and never runs before a back-off from a failed
  // write. For example, with a 100 ms delay, a change at 1.0 s and next_try_ at 1.4 s, it is due
  // at 1.4 s.
  return std::max(last_change_ + delay_, next_try_);
}

std::expected<void, std::string> Store::save() {
  // save_mu_ keeps the saver thread and flush_all() from writing one file at once. mu_ is held
  // only while taking the text, so set() is not blocked during the disk write.
  std::lock_guard save_lock(save_mu_);
  std::string text;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mu_);
    if (changes_ == saved_) return {};
    if (load_ == StoreLoad::Unreadable) {
      return std::unexpected(fmt::format(
          "store file {} exists but could not be read; it is left unchanged", path_.string()));
    }
    generation = changes_;
    // With error_handler_t::replace, invalid UTF-8 in strings becomes replacement characters
    // instead of throwing.
    text = doc_->dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  text += '\n';
  auto written = write_atomically(path_, text);
  std::lock_guard lock(mu_);
  if (!written) {
    // Try again later, backing off so a full disk does not spin the saver.
    ++failures_;
    // The shift count is capped at 8. With a 100 ms delay the first failure waits 200 ms and the
    // second 400 ms, and the 30 s cap below bounds the wait.
    auto backoff = delay_ * (1 << std::min(failures_, 8));
    next_try_ = clock_->now() + std::min<std::chrono::nanoseconds>(backoff, std::chrono::seconds(30));
    return std::unexpected(written.error());
  }
  failures_ = 0;
  // generation is the change count when the text was taken. Changes made during the write leave
  // changes_ above saved_, so the store stays dirty and is saved again. max keeps saved_ from
  // going back.
  saved_ = std::max(saved_, generation);
  return {};
}

struct StoreService::Impl {
  StoreServiceOptions options;
  std::shared_ptr<Store::Wakeup> wakeup = std::make_shared<Store::Wakeup>();
  std::mutex mu;  // stores
  std::map<fs::path, std::shared_ptr<Store>> stores;
  std::thread saver;
};

StoreService::StoreService(StoreServiceOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (!impl_->options.clock) impl_->options.clock = real_clock();
  // impl_ is fully built before the thread starts, since saver() reaches it through this.
  impl_->saver = spawn_thread("korva-store-saver", [this] { saver(); });
}

// The saver is stopped and joined first, so flush_all() below is the only writer. It then writes
// every dirty store at once, without waiting out the delay.
StoreService::~StoreService() {
  {
    std::lock_guard lock(impl_->wakeup->mu);
    impl_->wakeup->stopping = true;
  }
  impl_->wakeup->cv.notify_all();
  if (impl_->saver.joinable()) impl_->saver.join();
  flush_all();
}

std::expected<std::shared_ptr<Store>, std::string> StoreService::open(const fs::path& path) {
  // A path with no file name, such as one ending in a separator, is refused.
  if (path.empty() || !path.has_filename()) {
    return std::unexpected(fmt::format("invalid store path \"{}\"", path.string()));
  }
  fs::path full = path;
  if (path.is_relative()) {
    if (impl_->options.base_dir.empty()) {
      return std::unexpected(std::string("no application data folder to place the store in"));
    }
    full = impl_->options.base_dir / path;
  }
  // After normalising, "a/../s.json" and "s.json" name the same store.
  full = full.lexically_normal();
  std::lock_guard lock(impl_->mu);
  auto it = impl_->stores.find(full);
  if (it != impl_->stores.end()) return it->second;
  auto store = std::make_shared<Store>(full, impl_->options.clock,
                                       std::chrono::nanoseconds(impl_->options.save_delay),
                                       impl_->wakeup);
  // Loading happens under impl_->mu, so two callers opening one path get the same Store.
  store->load();
  impl_->stores.emplace(full, store);
  return store;
}

void StoreService::flush_all() {
  std::vector<std::shared_ptr<Store>> stores;
  {
    std::lock_guard lock(impl_->mu);
    for (auto& [path, store] : impl_->stores) stores.push_back(store);
  }
  for (auto& store : stores) {
    // An unreadable store is skipped, since save() would only report that it is left unchanged.
    if (store->load_state() == StoreLoad::Unreadable) continue;
    if (auto r = store->save(); !r) {
      log::error(kTarget, "Failed to save store {}: {}", store->path().string(), r.error());
    }
  }
}

void StoreService::saver() {
  auto& w = *impl_->wakeup;
  Clock& clock = *impl_->options.clock;
  for (;;) {
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(w.mu);
      if (w.stopping) return;
      seen = w.ticks;  // read before scanning, so no set between is missed
    }
    // The earliest due save among the stores.
    std::optional<SteadyTime> next;
    std::vector<std::shared_ptr<Store>> due_now;
    {
      std::lock_guard lock(impl_->mu);
      SteadyTime now = clock.now();
      for (auto& [path, store] : impl_->stores) {
        auto due = store->due();
        if (!due) continue;
        if (*due <= now) {
          due_now.push_back(store);
        } else if (!next || *due < *next) {
          next = due;
        }
      }
    }
    // Saves run outside impl_->mu, so open() is not held up by disk writes.
    for (auto& store : due_now) {
      if (auto r = store->save(); !r) {
        log::warn(kTarget, "Failed to save store {}: {}", store->path().string(), r.error());
      }
    }
    // After saving, the stores are scanned again at once: a failed save has set a back-off, or new
    // changes may have come in.
    if (!due_now.empty()) continue;
    std::unique_lock lock(w.mu);
    // A poke since the scan, or a stop request, ends the wait early. Otherwise the saver waits
    // until the earliest due time found.
    auto wake = [&] { return w.stopping || w.ticks != seen; };
    if (next) {
      clock.wait_until(w.cv, lock, *next, wake);
    } else {
      // Nothing pending: sleep until a set pokes us (bounded, to re-check).
      clock.wait_for(w.cv, lock, std::chrono::seconds(60), wake);
    }
    if (w.stopping) return;
  }
}

}  // namespace korva::shell
