// The store file survives a process killed with SIGKILL at any moment: a set
// that was not saved yet is lost, but the file is never cut short or mixed.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// Passed to posix_spawn so the child runs with this process's environment.
extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The child with its standard output on a pipe.
struct Child {
  pid_t pid = -1;
  // Read end of the pipe whose write end is the child's standard output; it stays -1 until the
  // pipe exists.
  int out = -1;
  Child(const std::string& mode, const fs::path& dir) {
    int fds[2];
    // Both ends close on exec. The dup2 below gives the child a copy on fd 1 without that flag, so
    // the child keeps only its standard output end.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    // KORVA_STORE_CHILD is the path of the child program, and argv[0] is set to the same path.
    std::string prog = KORVA_STORE_CHILD;
    std::string d = dir.string();
    char* argv[] = {prog.data(), const_cast<char*>(mode.c_str()), d.data(), nullptr};
    // On a spawn failure pid is reset to -1, which the tests check with ASSERT_GT and the
    // destructor skips.
    if (::posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    // Closing the parent's copy of the write end lets read() see end of file once the child exits,
    // instead of blocking.
    out = fds[0];
  }
  // Kills and reaps a child that is still running, so a failed assertion never leaves a churning
  // process behind.
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }
  // Reads one line of the child's output (blocking; the child is alive).
  std::string line() {
    std::string s;
    char c;
    while (::read(out, &c, 1) == 1) {
      if (c == '\n') return s;
      s += c;
    }
    return s;
  }
  // Resets pid to -1 so the destructor neither signals nor waits again; the returned status is
  // meant for WIFSIGNALED.
  int kill_and_reap() {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
  int wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Must match the child's blob_for byte for byte. For i = 3, "block-3;" is 8 bytes, and 131072
// copies make exactly 1 MiB.
std::string blob_for(long i) {
  std::string s;
  while (s.size() < (1u << 20)) s += "block-" + std::to_string(i) + ";";
  return s;
}

class StoreKill : public ::testing::Test {
 protected:
  // The folder name carries the process id and the test name, so concurrent runs and tests never
  // share a store file; leftovers are removed first.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("korva-store-kill-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

}  // namespace

TEST_F(StoreKill, KillBetweenSetAndSaveLeavesTheOldFileWhole) {
  const std::string old_text = "{\n  \"value\": \"old\"\n}\n";
  std::ofstream(dir_ / "store.json", std::ios::binary) << old_text;
  Child child("set-and-hang", dir_);
  ASSERT_GT(child.pid, 0);
  ASSERT_EQ(child.line(), "set");
  // SIGKILL comes after the set but well within the one-hour save delay, so no save has run.
  int status = child.kill_and_reap();
  ASSERT_TRUE(WIFSIGNALED(status));
  // Compared byte for byte: the old text must not be rewritten or reformatted.
  EXPECT_EQ(read_file(dir_ / "store.json"), old_text) << "the unsaved set is lost, nothing else";
}

TEST_F(StoreKill, NormalExitFlushesThePendingSet) {
  std::ofstream(dir_ / "store.json", std::ios::binary) << "{\"value\": \"old\"}";
  Child child("set-and-exit", dir_);
  ASSERT_GT(child.pid, 0);
  ASSERT_EQ(child.line(), "set");
  // set-and-exit calls shutdown, which must write the pending set despite its one-hour delay.
  int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  auto doc = nlohmann::json::parse(read_file(dir_ / "store.json"));
  EXPECT_EQ(doc, (nlohmann::json{{"value", "new"}}));
}

TEST_F(StoreKill, KillDuringSavesNeverLeavesATruncatedFile) {
  // A fixed seed, so every run kills at the same sequence of delays between 0 and 40 ms.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(0, 40000);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    Child child("churn", dir_);
    ASSERT_GT(child.pid, 0);
    // The child prints i only after save() for i has returned, so at least that record must be on
    // disk.
    long confirmed = std::stol(child.line());  // at least one save has finished
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    child.kill_and_reap();
    // Every save the child reported is on disk; one more may have landed.
    std::string text = read_file(dir_ / "store.json");
    // Parsed without exceptions, so a cut-off file fails the assertion and reports its size
    // instead of throwing.
    auto doc = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << "store file is not whole JSON (" << text.size() << " bytes)";
    ASSERT_TRUE(doc.contains("rec"));
    long n = doc["rec"]["n"].get<long>();
    EXPECT_GE(n, confirmed);
    // n and blob must come from one save; a blob built from another i would show a file mixed from
    // two writes.
    EXPECT_TRUE(doc["rec"]["blob"].get<std::string>() == blob_for(n)) << "file mixes two saves";
  }
}
