#include "unprivileged.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/process.h"

namespace korva::testing {

namespace {

namespace fs = std::filesystem;

// The user and group "nobody"/"nogroup" of Debian and most other systems.
constexpr const char* kNobody = "65534";
constexpr std::chrono::minutes kRunLimit{5};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The one test's result in gtest's JSON report, or a text saying why the report
// does not show exactly one test that ran and passed.
std::string report_problem(const std::string& text) {
  nlohmann::json report = nlohmann::json::parse(text, nullptr, false);
  if (report.is_discarded()) return "no readable test report";
  if (report.value("tests", -1) != 1) return "the report does not hold exactly one test";
  for (const auto& suite : report.value("testsuites", nlohmann::json::array())) {
    for (const auto& test : suite.value("testsuite", nlohmann::json::array())) {
      if (test.value("result", "") != "COMPLETED") return "the test did not run to its end";
      if (test.contains("failures")) return "the test failed";
      return "";
    }
  }
  return "the report holds no test";
}

}  // namespace

bool rerun_unprivileged() {
  if (::geteuid() != 0) return false;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();

  // A folder the unprivileged run can write its report into.
  std::string tmpl = (fs::temp_directory_path() / "korva-unprivileged-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a folder for the unprivileged run";
    return true;
  }
  const fs::path dir = tmpl;
  fs::permissions(dir, fs::perms::all);
  const fs::path report = dir / "report.json";

  SpawnOptions o;
  o.program = "setpriv";
  o.args = {std::string("--reuid=") + kNobody, std::string("--regid=") + kNobody, "--clear-groups", "--",
            current_executable(), "--gtest_filter=" + name, "--gtest_output=json:" + report.string()};
  // Its own scratch folders go where it may write.
  o.set_env = {{"TMPDIR", "/tmp"}, {"HOME", dir.string()}};
  o.pipe_stdin = false;
  o.pipe_stdout = false;  // its lines join this test's output
  o.pipe_stderr = false;
  auto child = spawn(o);
  if (!child) {
    ADD_FAILURE() << "cannot run the test unprivileged: " << child.error();
  } else {
    RealClock clock;
    auto status = child->wait_for(clock, std::chrono::duration_cast<std::chrono::milliseconds>(kRunLimit));
    if (!status) {
      child->kill();
      ADD_FAILURE() << name << " as an unprivileged user did not end within 5 minutes";
    } else if (std::string problem = report_problem(slurp(report)); !status->success() || !problem.empty()) {
      ADD_FAILURE() << name << " as an unprivileged user: " << status->display()
                    << (problem.empty() ? "" : ", " + problem);
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return true;
}

}  // namespace korva::testing
