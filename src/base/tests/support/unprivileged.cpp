#include "unprivileged.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/process.h"

namespace korva::testing {

namespace {

namespace fs = std::filesystem;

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

// Whether file modes fail to bind this process: they do not for a process
// with CAP_DAC_OVERRIDE or CAP_DAC_READ_SEARCH in its effective set (root, as
// a rule). Read from the kernel's status of this process.
bool ignores_file_modes() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("CapEff:")) continue;
    const unsigned long long effective = std::stoull(line.substr(7), nullptr, 16);
    constexpr unsigned long long kDacOverride = 1ULL << 1;
    constexpr unsigned long long kDacReadSearch = 1ULL << 2;
    return (effective & (kDacOverride | kDacReadSearch)) != 0;
  }
  return ::geteuid() == 0;
}

// The command that runs what follows it as the same user without any
// capability.
const std::vector<std::string> kDropEverything = {"setpriv", "--bounding-set=-all", "--inh-caps=-all", "--"};

bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// Whether setpriv, asked to drop every capability, runs a program that ends
// well; the reason when it does not.
std::optional<std::string> try_dropping() {
  SpawnOptions o;
  o.program = kDropEverything.front();
  o.args.assign(kDropEverything.begin() + 1, kDropEverything.end());
  o.args.push_back("true");
  o.pipe_stdin = false;
  o.pipe_stdout = false;
  auto child = spawn(o);
  if (!child) return "setpriv cannot be run (" + child.error() + ")";
  std::string said;
  const int fd = child->take_stderr();
  char buf[1024];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  RealClock clock;
  auto status = child->wait_for(clock, std::chrono::duration_cast<std::chrono::milliseconds>(kRunLimit));
  if (!status) return std::string("setpriv did not end");
  if (status->success()) return std::nullopt;
  while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
  return "setpriv cannot drop the capabilities here (" + status->display() + (said.empty() ? "" : ": " + said) + ")";
}

}  // namespace

std::optional<std::string> unprivileged_runs_impossible() {
  if (!ignores_file_modes()) return std::nullopt;
  static const std::optional<std::string> why = try_dropping();
  return why;
}

std::string unprivileged_prefix() {
  if (!ignores_file_modes()) return "";
  std::string prefix;
  for (const std::string& word : kDropEverything) prefix += word + " ";
  return prefix;
}

fs::path unprivileged_launcher(const fs::path& folder, const fs::path& program) {
  const fs::path launcher = folder / ("unprivileged-" + program.filename().string());
  std::ofstream(launcher) << "#!/bin/sh\nexec " << unprivileged_prefix() << "'" << program.string() << "' \"$@\"\n";
  fs::permissions(launcher, fs::perms::owner_all);
  return launcher;
}

void skip_without_unprivileged_runs(const std::string& why) {
  const std::string text = "the program cannot run without privileges: " + why;
  if (in_ci()) FAIL() << text << " (CI runs as root and must run this test)";
  GTEST_SKIP() << text;
}

bool rerun_unprivileged() {
  if (!ignores_file_modes()) return false;
  if (auto why = unprivileged_runs_impossible()) {
    skip_without_unprivileged_runs(*why);
    return true;
  }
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

  // The same user without any capability: file modes bind it like any other
  // user's process, and it still reaches a build tree that only root may
  // enter (a clone in a private temporary folder), which "nobody" could not.
  SpawnOptions o;
  o.program = kDropEverything.front();
  o.args.assign(kDropEverything.begin() + 1, kDropEverything.end());
  o.args.insert(o.args.end(), {current_executable(), "--gtest_filter=" + name, "--gtest_output=json:" + report.string()});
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
      ADD_FAILURE() << name << " without privileges did not end within 5 minutes";
    } else if (std::string problem = report_problem(slurp(report)); !status->success() || !problem.empty()) {
      ADD_FAILURE() << name << " without privileges: " << status->display()
                    << (problem.empty() ? "" : ", " + problem);
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return true;
}

}  // namespace korva::testing
