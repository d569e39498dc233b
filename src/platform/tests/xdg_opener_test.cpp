// The opener's handler starts with no signal blocked, even when the program
// blocks SIGTERM and SIGINT for its own handling of them.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/xdg_opener.h"

namespace korva::platform::linux_impl {
namespace {

namespace fs = std::filesystem;

TEST(XdgOpener, TheHandlerInheritsNoBlockedSignal) {
  fs::path dir = fs::temp_directory_path() / ("korva-opener-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path script = dir / "opener", out = dir / "blocked";
  std::ofstream(script) << "#!/bin/sh\nexec grep '^SigBlk:' /proc/self/status > '" << out.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);

  // Blocked on a thread of its own, as the application blocks them before
  // its threads start.
  std::string blocked;
  std::thread([&] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    XdgOpener opener(script.string(), std::chrono::seconds(5));
    auto r = opener.open_url("https://korva.example/");
    ASSERT_TRUE(r) << r.error();
    std::ifstream in(out);
    std::getline(in, blocked);
  }).join();
  EXPECT_EQ(blocked, "SigBlk:\t0000000000000000");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korva::platform::linux_impl
