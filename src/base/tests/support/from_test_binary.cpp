#include "from_test_binary.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

namespace korva::test_paths {

const char* from_test_binary(const char* relative) {
  static std::mutex mu;
  static std::deque<std::string> kept;  // a deque never moves what it holds
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "cannot find the test binary (/proc/self/exe): %s\n", ec.message().c_str());
    std::abort();
  }
  std::string resolved = (exe.parent_path() / relative).lexically_normal().string();
  // "dir/sub/.." normalises to "dir/": name folders without the slash, as the build does.
  if (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
  std::lock_guard lock(mu);
  return kept.emplace_back(std::move(resolved)).c_str();
}

}  // namespace korva::test_paths
