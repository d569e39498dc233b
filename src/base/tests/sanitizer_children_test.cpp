// The programs a test starts are checked by the build's sanitizer: a memory
// error, a leak or undefined behaviour in one fails the test, a clean one does
// not, and the programs that load the GTK module (korva, korva-ipc) run
// without the leak check only.
#include "base/tests/support/sanitizer_children.h"

#include <unistd.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/clock.h"
#include "base/process.h"

namespace korva::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__)
#define REQUIRE_ADDRESS_SANITIZER()
#else
#define REQUIRE_ADDRESS_SANITIZER() \
  GTEST_SKIP() << "the programs tests start are checked for memory errors in AddressSanitizer builds (asan preset)"
#endif

std::string read_all(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

struct Ran {
  ExitStatus status;
  std::string out;  // standard output and error, in that order
};

// Starts `program` the way the tests start programs (inheriting this
// process's environment, `unset` taken out and `set` added) and waits for
// its end.
Ran run(const std::string& program, std::vector<std::string> args, std::vector<std::string> unset = {},
        std::map<std::string, std::string> set = {}) {
  SpawnOptions o;
  o.program = program;
  o.args = std::move(args);
  o.unset_env = std::move(unset);
  o.set_env = std::move(set);
  auto child = spawn(o);
  Ran r;
  if (!child) {
    ADD_FAILURE() << child.error();
    return r;
  }
  child->close_stdin();
  const int err = child->take_stderr();
  r.out = read_all(child->take_stdout());
  r.out += read_all(err);
  const auto status = child->wait_for(*real_clock(), 60s);
  if (!status) {
    child->kill();
    ADD_FAILURE() << program << " did not end within 60 s";
  }
  r.status = status.value_or(ExitStatus{});
  return r;
}

TEST(SanitizerChildren, AnErrorInAStartedProgramFailsTheTestAndACleanRunDoesNot) {
  REQUIRE_ADDRESS_SANITIZER();
  const fs::path dir = fs::temp_directory_path() / ("korva-sanitizer-children-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The fault program under the names of the programs that load the GTK module.
  for (const char* name : {"korva", "korva-ipc"}) fs::copy_file(KORVA_SANITIZER_FAULT, dir / name);
  // The reports made here on purpose are not kept (unless earlier tests left some).
  const char* reports = std::getenv("KORVA_SANITIZER_CHILD_REPORTS");
  ASSERT_NE(reports, nullptr) << "the test binary does not check the programs its tests start";
  const fs::path reported = fs::path(reports) / "reported";
  const bool keep_reported = fs::exists(reported);

  struct Case {
    const char* program;  // the fault program's name
    const char* fault;
    const char* report;  // what the report left in the folder says; nullptr: none is left
    bool sanitizer_exit;
  };
  const Case cases[] = {
      {"sanitizer_fault", "none", nullptr, false},
      {"sanitizer_fault", "overflow", "heap-buffer-overflow", true},
      {"sanitizer_fault", "leak", "detected memory leaks", true},
      // Written to standard error whatever the options say: only the exit code tells.
      {"sanitizer_fault", "undefined", nullptr, true},
      {"korva", "leak", nullptr, false},
      {"korva-ipc", "leak", nullptr, false},
      {"korva", "overflow", "heap-buffer-overflow", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.fault);
    const std::string program = c.program == std::string("sanitizer_fault") ? std::string(KORVA_SANITIZER_FAULT)
                                                                           : (dir / c.program).string();
    const Ran r = run(program, {c.fault});
    if (c.report)
      EXPECT_NONFATAL_FAILURE(fail_on_sanitizer_reports(), c.report);
    else
      fail_on_sanitizer_reports();
    if (c.sanitizer_exit) {
      EXPECT_NONFATAL_FAILURE(expect_no_sanitizer_exit(r.status.exited, r.status.code, program),
                              "exit code 97, a sanitizer's");
    } else {
      EXPECT_TRUE(r.status.success()) << r.status.display() << "\n" << r.out;
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!keep_reported) fs::remove_all(reported, ec);
}

// Registered only in the run of this binary that the next test starts: a
// test that starts a program with a memory error and leaves the check to the
// test binary.
constexpr const char* kDemoVariable = "KORVA_SANITIZER_CHECK_DEMO";
class StartsAProgramWithAMemoryError : public ::testing::Test {
  void TestBody() override { (void)run(KORVA_SANITIZER_FAULT, {"overflow"}); }
};
[[maybe_unused]] const bool demo_registered =
    std::getenv(kDemoVariable) != nullptr &&
    (::testing::RegisterTest("SanitizerCheckDemo", "StartsAProgramWithAMemoryError", nullptr, nullptr, __FILE__,
                             __LINE__, []() -> ::testing::Test* { return new StartsAProgramWithAMemoryError; }),
     true);

TEST(SanitizerChildren, TheTestBinaryFailsATestWhoseProgramLeftAReport) {
  REQUIRE_ADDRESS_SANITIZER();
  const fs::path dir = fs::temp_directory_path() / ("korva-sanitizer-run-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  // A test binary of its own, as ctest would start it (not as this one's child).
  const Ran r = run(current_executable(), {"--gtest_filter=SanitizerCheckDemo.*"}, {"KORVA_SANITIZER_CHILD_REPORTS"},
                    {{"KORVA_SANITIZER_REPORTS", dir.string()}, {kDemoVariable, "1"}});
  EXPECT_TRUE(r.status.exited && r.status.code == 1) << r.status.display() << "\n" << r.out;
  EXPECT_NE(r.out.find("[  FAILED  ] SanitizerCheckDemo.StartsAProgramWithAMemoryError"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("left a sanitizer report, " + dir.string()), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("heap-buffer-overflow"), std::string::npos) << r.out;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace korva::testing
