// One windowed instance per user: the claim of the socket, the forwarding of
// a later launch's arguments, the refusal of another user's peer, and the
// running korva acting on forwarded launches.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/single_instance.h"
#include "base/tests/support/sanitizer_children.h"

namespace korva::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the whole file into a string through the stream buffer. The log file does not exist until
// the app writes it, and an unopened file yields an empty string, so callers can keep polling it.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Counts occurrences with overlaps, because each search resumes one byte after the last match:
// "aa" in "aaa" counts 2.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Polls `done` every 10 ms until it holds or `bound` has passed, and returns false on timeout.
// `done` is checked before the deadline, so it runs at least once even with a zero bound.
template <class F>
bool wait_until(F done, std::chrono::milliseconds bound = 10s) {
  auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place and creates the folder with mode 0700. Each test gets its
    // own folder, so socket paths never collide between tests.
    char tmpl[] = "/tmp/korva-single-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // Also removes any socket or subfolder a test left behind.
  void TearDown() override { fs::remove_all(dir_); }

  // Collects the launches a listener hands over.
  struct Launches {
    // Guards `got`, so size() can be polled while the listener is still delivering launches.
    std::mutex mu;
    std::vector<std::vector<std::string>> got;
    // The callback captures `this`, so a Launches must outlive every listener given its sink. The
    // second string argument is ignored.
    InstanceListener::OnLaunch sink() {
      return [this](std::vector<std::string> args, std::string) {
        std::lock_guard lock(mu);
        got.push_back(std::move(args));
      };
    }
    std::size_t size() {
      std::lock_guard lock(mu);
      return got.size();
    }
  };

  fs::path dir_;
};

TEST_F(SingleInstance, FirstClaimListensAndLaterOnesForwardTheirArguments) {
  // The "run" folder does not exist yet. The stat below shows that claim_instance creates it with
  // mode 0700.
  fs::path socket = dir_ / "run" / "instance.sock";
  auto first = claim_instance(socket, {"korva"}, "/");
  ASSERT_TRUE(first) << first.error();
  ASSERT_FALSE(first->forwarded);
  struct stat st{};
  ASSERT_EQ(::stat(socket.parent_path().c_str(), &st), 0);
  // Masking with 0777 keeps only the permission bits, so the directory type bit does not spoil the
  // comparison.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  Launches launches;
  // The listener takes over the claimed descriptor and path. Destroying it at the reset below is
  // what removes the socket file.
  auto listener = std::make_unique<InstanceListener>(first->fd, first->path, launches.sink());
  // The last argument carries a byte that is not valid UTF-8, to check how it is rewritten on the
  // way.
  const std::vector<std::string> args = {"/opt/korva", "--cancel", "x\xff"};
  for (int i = 0; i < 2; ++i) {
    auto again = claim_instance(socket, args, "/tmp");
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->forwarded);
  }
  // The count is checked without waiting, so a forwarding claim returns only after the listener
  // has recorded its launch.
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches.got[0][1], "--cancel");
  EXPECT_EQ(launches.got[0][2], "x\xEF\xBF\xBD") << "bytes that are not UTF-8 arrive replaced";

  // Once the instance ends, its socket is gone and the next start claims anew.
  listener.reset();
  EXPECT_FALSE(fs::exists(socket));
  // This claim gets a socket but no listener. Closing its descriptor leaves the socket file with
  // nobody behind it, which is the abandoned socket the next claim must take over.
  auto next = claim_instance(socket, {"korva"}, "/");
  ASSERT_TRUE(next);
  EXPECT_FALSE(next->forwarded);
  ::close(next->fd);
  // A socket left behind by an instance that died is taken over.
  auto after_crash = claim_instance(socket, {"korva"}, "/");
  ASSERT_TRUE(after_crash) << after_crash.error();
  EXPECT_FALSE(after_crash->forwarded);
  ::close(after_crash->fd);
}

TEST_F(SingleInstance, StartsClaimingAtOnceLeaveExactlyOneInstance) {
  // Between its bind and its listen a claimed socket refuses connections; a
  // start that looked then must not take the socket for one left behind.
  fs::path socket = dir_ / "run" / "instance.sock";
  // Thirty rounds of six racing starts. A round passes only if exactly one start listens and the
  // other five forward, so launches reach 5.
  constexpr int kStarts = 6;
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    // Declared before `instances`, so it is destroyed after the listeners that call its sink. The
    // listeners' destruction at the end of each round also frees the socket for the next round.
    Launches launches;
    std::mutex mu;
    std::vector<std::unique_ptr<InstanceListener>> instances;
    std::vector<std::string> errors;
    // Threads spin on this flag so that all six call claim_instance as close together as possible.
    std::atomic<bool> go{false};
    std::vector<std::thread> starts;
    for (int i = 0; i < kStarts; ++i) {
      starts.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        auto claim = claim_instance(socket, {"korva"}, "/");
        // One lock covers both shared vectors and the listener's creation.
        std::lock_guard lock(mu);
        if (!claim) {
          errors.push_back(claim.error());
        } else if (!claim->forwarded) {
          instances.push_back(std::make_unique<InstanceListener>(claim->fd, claim->path, launches.sink()));
        }
      });
    }
    go = true;
    for (auto& t : starts) t.join();
    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(instances.size(), 1u) << "one start listens, the others hand over to it";
    EXPECT_EQ(launches.size(), static_cast<std::size_t>(kStarts - 1));
  }
}

TEST_F(SingleInstance, FolderOthersCanEnterIsRefused) {
  fs::path run = dir_ / "run";
  // The folder exists with mode 0755 before the claim. The claim must refuse it and must not fix
  // its permissions.
  ASSERT_EQ(::mkdir(run.c_str(), 0755), 0);
  auto claim = claim_instance(run / "instance.sock", {"korva"}, "/");
  ASSERT_FALSE(claim);
  EXPECT_NE(claim.error().find("is not a private folder of this user"), std::string::npos) << claim.error();
}

// Sets environment variables for one scope and puts the old values back.
class ScopedEnv {
 public:
  // Saves the previous value before changing it. Setting one name twice saves twice, and the
  // reverse-order restore still ends on the original value. Only the name pointer is kept, so
  // names must outlive the object; string literals do.
  void set(const char* name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  // Restores in reverse order of the calls to set().
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first, it->second->c_str(), 1);
      else ::unsetenv(it->first);
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(SingleInstance, WithoutARuntimeFolderTheSocketIsInAFolderOfTheUserInTheTemporaryFolder) {
  const std::string user = "korva-" + std::to_string(::geteuid());
  struct Case {
    std::optional<std::string> runtime, tmp;
    std::string socket;
  };
  // The cases, in order. A set runtime folder gets a fixed app subfolder. With both variables
  // unset, the socket goes in a per-uid folder under /tmp. An empty runtime value falls back to
  // TMPDIR. Relative values for both variables fall back to /tmp.
  for (const Case& c : {Case{"/run/user/7", "/var/tmp", "/run/user/7/com.quellmar.korva/instance.sock"},
                        Case{std::nullopt, std::nullopt, "/tmp/" + user + "/instance.sock"},
                        Case{"", "/var/tmp", "/var/tmp/" + user + "/instance.sock"},
                        // Relative values would move with the working folder: ignored.
                        Case{"run/user/7", "tmp", "/tmp/" + user + "/instance.sock"}}) {
    ScopedEnv env;
    env.set("XDG_RUNTIME_DIR", c.runtime);
    env.set("TMPDIR", c.tmp);
    // Keeps the variables set for this case only, so each case starts with the values it names.
    EXPECT_EQ(instance_socket_path(), c.socket) << c.runtime.value_or("(unset)") << " " << c.tmp.value_or("(unset)");
  }
}

// Anyone may create names in the temporary folder, so the folder found there
// must be a real folder of this user that nobody else can enter.
TEST_F(SingleInstance, AFolderInTheTemporaryFolderThatIsNotOursAloneIsRefused) {
  ScopedEnv env;
  // With no runtime folder and TMPDIR set to the test folder, the per-uid folder lands inside dir_
  // and can be tampered with there.
  env.set("XDG_RUNTIME_DIR", std::nullopt);
  env.set("TMPDIR", dir_.string());
  const fs::path folder = dir_ / ("korva-" + std::to_string(::geteuid()));
  ASSERT_EQ(instance_socket_path(), folder / "instance.sock");
  const fs::path ours = dir_ / "ours";
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  // Each case makes the per-uid folder wrong in a different way. The loop removes it and `ours`
  // afterwards, so the next case starts clean.
  const Case cases[] = {
      {"a link to a private folder of ours",
       [&] {
         ASSERT_EQ(::mkdir(ours.c_str(), 0700), 0);
         // A symbolic link to a private folder of the right owner must still be refused.
         fs::create_directory_symlink(ours, folder);
       }},
      {"a folder others can enter", [&] { ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0); }},
      // Last: only root can make it.
      {"a folder of another user",
       [&] {
         ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
         // chown fails without root, and the case is skipped. It comes last so that the earlier
         // cases have already run.
         if (::chown(folder.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "giving a folder to another user needs root";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    // An ASSERT or GTEST_SKIP inside the lambda only leaves the lambda, so the loop has to check
    // for the skip or failure itself.
    if (IsSkipped() || HasFatalFailure()) return;
    auto claim = claim_instance(instance_socket_path(), {"korva"}, "/");
    ASSERT_FALSE(claim) << "claimed " << claim->path;
    EXPECT_EQ(claim.error(), folder.string() + " is not a private folder of this user");
    // The refusal happens before any socket is created in the folder.
    EXPECT_FALSE(fs::exists(folder / "instance.sock"));
    // fs::remove deletes the link itself, not its target. The target is removed through
    // remove_all(ours).
    fs::remove(folder);
    fs::remove_all(ours);
  }
}

TEST_F(SingleInstance, PeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "running a peer as another user needs root";
  // A folder and socket that the other user can reach, so that only the
  // peer check stands between it and the instance.
  ASSERT_EQ(::chmod(dir_.c_str(), 0711), 0);
  fs::path socket = dir_ / "instance.sock";
  // The socket is bound by hand instead of through claim_instance, which would refuse a folder
  // that others can enter.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Lets any user connect, so only the listener's peer check can turn the other user away.
  ASSERT_EQ(::chmod(socket.c_str(), 0777), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  Launches launches;
  InstanceListener listener(fd, socket, launches.sink());

  // The script sends one JSON launch, shuts its write side to mark the end of the request, and
  // reads up to 16 bytes. A reset or broken pipe is tolerated, so a refused peer prints "answer:"
  // with nothing after it.
  const std::string peer =
      "import socket,sys\n"
      "s=socket.socket(socket.AF_UNIX)\n"
      "s.connect(sys.argv[1])\n"
      "a=''\n"
      "try:\n"
      "  s.sendall(b'{\"args\":[\"korva\",\"--toggle-transcription\"],\"cwd\":\"/\"}')\n"
      "  s.shutdown(socket.SHUT_WR)\n"
      "  a=s.recv(16).decode()\n"
      "except (ConnectionResetError, BrokenPipeError):\n"
      "  pass\n"
      "print('answer:' + a)\n";
  fs::path out = dir_ / "peer.out";
  // setpriv runs the peer under a different uid and gid. The script is passed through the PEER
  // variable, so it needs no shell escaping on the command line.
  std::string cmd = "setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c \"$PEER\" " +
                    socket.string() + " > " + out.string() + " 2>&1";
  ::setenv("PEER", peer.c_str(), 1);
  ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(out);
  EXPECT_EQ(slurp(out), "answer:\n") << "closed on without an answer";
  EXPECT_EQ(launches.size(), 0u);

  // The same peer as our own user is heard.
  std::string own = "/usr/bin/python3 -c \"$PEER\" " + socket.string() + " > " + out.string() + " 2>&1";
  ASSERT_EQ(std::system(own.c_str()), 0) << slurp(out);
  EXPECT_EQ(slurp(out), "answer:ok\n");
  EXPECT_EQ(launches.size(), 1u);
}

// korva on the stand-in desktop, with a runtime folder of its own (`env_`
// without XDG_RUNTIME_DIR: a temporary folder of its own).
class RunningInstance : public SingleInstance {
 protected:
  // Points home, data, config, runtime and temporary folders into dir_, so the spawned app touches
  // nothing outside the test folder.
  void SetUp() override {
    SingleInstance::SetUp();
    env_ = {{"HOME", (dir_ / "home").string()},
            {"XDG_DATA_HOME", (dir_ / "xdg").string()},
            {"XDG_CONFIG_HOME", (dir_ / "config").string()},
            {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
            {"TMPDIR", (dir_ / "tmp").string()},
            {"KORVA_PLATFORM", "sim"},
            {"PATH", "/usr/bin:/bin"}};
    // Created up front because the app only uses TMPDIR for the socket when XDG_RUNTIME_DIR is
    // absent.
    fs::create_directories(dir_ / "tmp");
  }
  // The strings stay in `argv_s` and `env_s`, whose memory the child still has after fork, so the
  // char pointers remain valid up to execve. execve receives only the listed environment, so the
  // test's own variables are not inherited.
  pid_t spawn(const std::vector<std::string>& args, const fs::path& err) {
    std::vector<std::string> argv_s = {KORVA_BIN};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<std::string> env_s;
    for (const auto& [name, value] : env_) env_s.push_back(name + "=" + value);
    for (const auto& [name, value] : korva::testing::sanitizer_environment()) env_s.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (auto& s : argv_s) argv.push_back(s.data());
    for (auto& s : env_s) envp.push_back(s.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      // The child reads from /dev/null and writes stdout and stderr to `err`, truncating it first.
      int null_in = ::open("/dev/null", O_RDONLY);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(null_in, 0);
      ::dup2(e, 1);
      ::dup2(e, 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    return pid;
  }
  // Returns the exit code, or -1 if the process timed out or ended by a signal. A process that
  // times out is killed and reaped, so no zombie is left.
  int wait_exit(pid_t pid, std::chrono::milliseconds bound) {
    int status = 0;
    if (!wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, bound)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    korva::testing::expect_no_sanitizer_exit(WIFEXITED(status), WEXITSTATUS(status), "korva");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string log() const { return slurp(dir_ / "xdg" / "com.quellmar.korva" / "logs" / "korva.log"); }

  std::map<std::string, std::string> env_;
};

TEST_F(RunningInstance, LaterLaunchesDriveTheRunningOne) {
  // The runtime folder must already exist and be private before the app starts.
  fs::create_directories(dir_ / "run");
  ::chmod((dir_ / "run").c_str(), 0700);
  pid_t first = spawn({"--start-hidden"}, dir_ / "first.err");
  // Waits for this log line as the sign that the first instance has started.
  ASSERT_TRUE(wait_until([&] { return log().find("Recording overlay window created") != std::string::npos; }))
      << slurp(dir_ / "first.err");

  // Each later launch must exit with 0 within 3 s, because it only forwards its arguments.
  for (int i = 0; i < 2; ++i) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_exit(spawn({"--toggle-transcription", "--cancel"}, dir_ / "second.err"), 10s), 0)
        << slurp(dir_ / "second.err");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "the second launch only hands over";
  }
  const std::string pressed = "TranscribeAction::start called for binding: transcribe";
  // Each of the two forwarded toggle launches produces exactly one start line in the running
  // instance's log.
  ASSERT_TRUE(wait_until([&] { return count(log(), pressed) == 2; })) << log();
  EXPECT_EQ(count(log(), "window `main` shown"), 0u);

  // A forwarded launch without --start-hidden makes the running instance show its main window
  // once.
  EXPECT_EQ(wait_exit(spawn({"--debug"}, dir_ / "second.err"), 10s), 0);
  EXPECT_TRUE(wait_until([&] { return count(log(), "window `main` shown") == 1; })) << log();

  // A headless run is not forwarded: it answers on its own.
  EXPECT_EQ(wait_exit(spawn({"--list-devices"}, dir_ / "headless.err"), 20s), 0) << slurp(dir_ / "headless.err");
  // The count stays at 2, showing that the headless run reached no running instance.
  EXPECT_EQ(count(log(), pressed), 2u);

  ::kill(first, SIGTERM);
  EXPECT_EQ(wait_exit(first, 20s), 0);
  // A clean SIGTERM exit also removes the socket.
  EXPECT_FALSE(fs::exists(dir_ / "run" / "com.quellmar.korva" / "instance.sock"));
}

TEST_F(RunningInstance, KorvaStartedSeveralTimesAtOnceRunsOnce) {
  fs::create_directories(dir_ / "run");
  ::chmod((dir_ / "run").c_str(), 0700);
  constexpr int kStarts = 3;
  std::vector<pid_t> pids;
  for (int i = 0; i < kStarts; ++i)
    pids.push_back(spawn({"--start-hidden"}, dir_ / ("start" + std::to_string(i) + ".err")));
  // All but one hand their launch over and end; the one left runs on.
  std::vector<pid_t> running = pids;
  // Reaps the starts that have exited, until at most one is left running.
  ASSERT_TRUE(wait_until(
      [&] {
        std::erase_if(running, [](pid_t pid) {
          int status = 0;
          return ::waitpid(pid, &status, WNOHANG) == pid;
        });
        return running.size() <= 1;
      },
      30s))
      << running.size() << " instances run";
  ASSERT_EQ(running.size(), 1u);
  // Each of the kStarts - 1 forwarded launches shows the main window once, so 3 starts give 2
  // lines.
  EXPECT_TRUE(wait_until([&] { return count(log(), "window `main` shown") == kStarts - 1; })) << log();
  // And it stays the only one.
  std::this_thread::sleep_for(500ms);
  int status = 0;
  // A result of 0 from WNOHANG means the process is still running.
  EXPECT_EQ(::waitpid(running.front(), &status, WNOHANG), 0) << "the instance left running ended";
  ::kill(running.front(), SIGTERM);
  EXPECT_EQ(wait_exit(running.front(), 20s), 0);
}

// A session without XDG_RUNTIME_DIR (su, no login manager, some containers)
// still runs one instance per data folder: the second start hands over.
TEST_F(RunningInstance, WithoutARuntimeFolderASecondStartHandsOverAndEnds) {
  env_.erase("XDG_RUNTIME_DIR");
  pid_t first = spawn({"--start-hidden"}, dir_ / "first.err");
  ASSERT_TRUE(wait_until([&] { return log().find("Recording overlay window created") != std::string::npos; }))
      << slurp(dir_ / "first.err");
  // With XDG_RUNTIME_DIR removed, the socket lives in the per-uid folder under TMPDIR.
  const fs::path socket = dir_ / "tmp" / ("korva-" + std::to_string(::geteuid())) / "instance.sock";
  EXPECT_TRUE(fs::is_socket(socket));

  // A launch with no arguments forwards and exits with 0. Its request shows the main window in the
  // first instance.
  EXPECT_EQ(wait_exit(spawn({}, dir_ / "second.err"), 10s), 0) << slurp(dir_ / "second.err");
  EXPECT_TRUE(wait_until([&] { return count(log(), "window `main` shown") == 1; })) << log();
  int status = 0;
  EXPECT_EQ(::waitpid(first, &status, WNOHANG), 0) << "the first instance ended";

  ::kill(first, SIGTERM);
  EXPECT_EQ(wait_exit(first, 20s), 0);
  EXPECT_FALSE(fs::exists(socket));

  // Where that folder is not ours alone, no start can tell whether an
  // instance runs: it ends before it touches the data folder.
  fs::remove_all(dir_ / "xdg");
  // Letting others traverse the folder makes it no longer private, so the next start refuses it.
  fs::permissions(socket.parent_path(), fs::perms::others_exec, fs::perm_options::add);
  EXPECT_EQ(wait_exit(spawn({"--start-hidden"}, dir_ / "refused.err"), 10s), 1);
  EXPECT_EQ(slurp(dir_ / "refused.err"),
            "korva: single instance: " + socket.parent_path().string() + " is not a private folder of this user\n");
  // The data folder removed above is not recreated, so the refusal came before the app wrote any
  // data.
  EXPECT_FALSE(fs::exists(dir_ / "xdg"));
}

}  // namespace
}  // namespace korva::app
