#include "app/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app_commands.h"
#include "app/main_window.h"
#include "app/portable.h"
#include "base/env.h"
#include "base/log.h"
#include "base/thread.h"
#include "dictation/actions.h"
#include "dictation/coordinator.h"

namespace korva::app {

namespace {

constexpr std::string_view kTarget = "korva_app_lib::signal_handle";
constexpr std::size_t kMaxMessage = 1 << 20;
constexpr int kAnswerTimeoutSecs = 5;
constexpr std::string_view kAccepted = "ok";

std::string errno_text(int err) { return std::strerror(err); }

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& other) noexcept : fd(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd >= 0) ::close(fd);
      fd = other.release();
    }
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

std::expected<sockaddr_un, std::string> address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.size() >= sizeof(addr.sun_path)) return std::unexpected(fmt::format("socket path too long: {}", p));
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

void set_timeouts(int fd) {
  timeval tv{kAnswerTimeoutSecs, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The user at the other end of a connected Unix socket.
std::optional<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred.uid;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer closes its side; none on a time-out, an error or a
// message over the limit.
std::optional<std::string> read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kMaxMessage) return std::nullopt;
  }
}

// The folder must be a real folder of ours that nobody else may enter.
std::expected<void, std::string> private_folder(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(fmt::format("cannot create {}: {}", dir.native(), errno_text(errno)));
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(fmt::format("{}: {}", dir.native(), errno_text(errno)));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return std::unexpected(fmt::format("{} is not a private folder of this user", dir.native()));
  return {};
}

// Sends the launch to the instance on `fd` and waits for its answer.
std::expected<void, std::string> forward(int fd, const std::vector<std::string>& args, const std::string& cwd) {
  if (peer_uid(fd) != ::geteuid()) return std::unexpected(std::string("the running instance belongs to another user"));
  set_timeouts(fd);
  nlohmann::json message = {{"args", args}, {"cwd", cwd}};
  std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (!write_all(fd, text) || ::shutdown(fd, SHUT_WR) != 0)
    return std::unexpected(fmt::format("cannot reach the running instance: {}", errno_text(errno)));
  auto answer = read_all(fd);
  if (!answer || *answer != kAccepted)
    return std::unexpected(std::string("the running instance did not accept the launch"));
  return {};
}

// Holds an exclusive lock on `path` (created with mode 0600) until it goes,
// waiting at most `wait` for a holder to let go.
std::expected<Fd, std::string> lock_file(const std::filesystem::path& path, std::chrono::milliseconds wait) {
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.fd < 0) return std::unexpected(fmt::format("cannot open {}: {}", path.native(), errno_text(errno)));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR)
      return std::unexpected(fmt::format("cannot lock {}: {}", path.native(), errno_text(errno)));
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(fmt::format("{} is held by a start that does not finish", path.native()));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return fd;
}

}  // namespace

std::filesystem::path instance_socket_path() {
  auto absolute = [](const char* name) -> std::optional<std::filesystem::path> {
    auto value = env_get(name);
    if (!value || !std::filesystem::path(*value).is_absolute()) return std::nullopt;
    return std::filesystem::path(*value);
  };
  if (auto runtime = absolute("XDG_RUNTIME_DIR")) return *runtime / kAppIdentifier / "instance.sock";
  // Others can create names in the temporary folder too: claim_instance
  // refuses a folder there that is not ours alone, as it does in the runtime folder.
  std::filesystem::path tmp = absolute("TMPDIR").value_or("/tmp");
  return tmp / fmt::format("korva-{}", ::geteuid()) / "instance.sock";
}

std::expected<InstanceClaim, std::string> claim_instance(const std::filesystem::path& socket,
                                                         const std::vector<std::string>& args, const std::string& cwd) {
  if (auto ok = private_folder(socket.parent_path()); !ok) return std::unexpected(ok.error());
  auto addr = address_of(socket);
  if (!addr) return std::unexpected(addr.error());
  // Starts claim one after the other: a socket is bound before it listens, and
  // a start that found it bound but not yet listening would take it for one
  // left behind, remove it and become a second instance. The lock goes with
  // this function (or with the process, should it die holding it).
  std::filesystem::path lock_path = socket;
  lock_path += ".lock";
  auto lock = lock_file(lock_path, std::chrono::seconds(kAnswerTimeoutSecs));
  if (!lock) return std::unexpected(lock.error());

  Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (client.fd < 0) return std::unexpected(fmt::format("socket: {}", errno_text(errno)));
  if (::connect(client.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
    // The instance is there; later starts need not wait for our launch.
    *lock = Fd(-1);
    if (auto sent = forward(client.fd, args, cwd); !sent) return std::unexpected(sent.error());
    return InstanceClaim{true, -1, socket};
  }
  if (errno != ECONNREFUSED && errno != ENOENT)
    return std::unexpected(fmt::format("cannot reach {}: {}", socket.native(), errno_text(errno)));
  // Nobody listens: a socket left by an instance that ended goes.
  ::unlink(socket.c_str());
  Fd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (server.fd < 0) return std::unexpected(fmt::format("socket: {}", errno_text(errno)));
  if (::bind(server.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
    return std::unexpected(fmt::format("cannot bind {}: {}", socket.native(), errno_text(errno)));
  ::chmod(socket.c_str(), 0600);
  if (::listen(server.fd, 8) != 0) return std::unexpected(fmt::format("listen: {}", errno_text(errno)));
  return InstanceClaim{false, server.release(), socket};
}

InstanceListener::InstanceListener(int fd, std::filesystem::path path, OnLaunch on_launch)
    : fd_(fd), path_(std::move(path)), on_launch_(std::move(on_launch)) {
  thread_ = spawn_thread("single-instance", [this] { serve(); });
}

InstanceListener::~InstanceListener() { stop(); }

void InstanceListener::stop() {
  if (stopping_.exchange(true)) return;
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
  ::unlink(path_.c_str());
}

void InstanceListener::serve() {
  while (!stopping_.load()) {
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, 100);
    if (ready <= 0) continue;
    int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) continue;
    Fd guard(peer);
    try {
      answer(peer);
    } catch (const std::exception& e) {
      log::error(kTarget, "A second launch could not be handled: {}", e.what());
    }
  }
}

void InstanceListener::answer(int peer) {
  // Only our own user may drive the instance; anyone else is closed on.
  auto uid = peer_uid(peer);
  if (!uid || *uid != ::geteuid()) {
    log::warn(kTarget, "Refused a second launch from another user (uid {})", uid ? std::to_string(*uid) : "unknown");
    return;
  }
  set_timeouts(peer);
  auto text = read_all(peer);
  if (!text) return log::warn(kTarget, "A second launch sent no complete argument list");
  nlohmann::json message = nlohmann::json::parse(*text, nullptr, false);
  if (!message.is_object() || !message.contains("args") || !message["args"].is_array())
    return log::warn(kTarget, "A second launch sent an unreadable argument list");
  std::vector<std::string> args;
  for (const auto& a : message["args"])
    if (a.is_string()) args.push_back(a.get<std::string>());
  std::string cwd = message.value("cwd", std::string());
  on_launch_(std::move(args), std::move(cwd));
  (void)write_all(peer, kAccepted);
}

void handle_cli_args(const shell::App& app, const std::vector<std::string>& args) {
  auto has = [&](std::string_view a) { return std::find(args.begin(), args.end(), a) != args.end(); };
  auto press = [&](const std::string& binding) {
    auto coordinator = app.try_state<dictation::TranscriptionCoordinator>();
    if (!coordinator) return log::warn(kTarget, "TranscriptionCoordinator not initialized");
    coordinator->send_input(binding, "CLI", true, settings::ShortcutActivation::Toggle, std::chrono::nanoseconds(0), true);
  };
  if (has("--toggle-transcription")) return press("transcribe");
  if (has("--toggle-post-process")) return press("transcribe_with_post_process");
  if (has("--cancel")) return dictation::cancel_current_operation(app);
  show_main_window(app);
}

}  // namespace korva::app
