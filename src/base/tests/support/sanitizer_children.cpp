#include "sanitizer_children.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace korva::testing {

namespace {

namespace fs = std::filesystem;

// The folder the children's reports go to; set in this process's environment
// for its children, and found there when this process is itself one.
constexpr const char* kFolderVariable = "KORVA_SANITIZER_CHILD_REPORTS";
// Where the build keeps the folders (one per test binary run).
constexpr const char* kRootVariable = "KORVA_SANITIZER_REPORTS";
// A sanitizer adds ".<pid>" to the log path it is given.
constexpr std::string_view kReportStem = "report";
constexpr std::size_t kQuotedLines = 40;

// The programs that load the GTK windows' module beside them at run time.
// This compiler's leak checker, at their exit, reads the module's
// thread-local block (allocated on demand) from a wrong address and ends the
// process with "Tracer caught signal 11" instead of a report, so they run
// without it; their memory errors are still checked, and the windows' own
// leaks are checked in the GTK test binaries.
//
// The GTK test windows run without it too: what the checker finds at their
// end is the toolkit's (the accessibility bridge's D-Bus connection), not
// ours, and comes with stacks too short to suppress.
constexpr const char* kWithoutLeakCheck[] = {"korva", "korva-ipc", "x11_entry_window", "chat_window"};

fs::path reports_folder() {
  const char* folder = std::getenv(kFolderVariable);
  return folder && *folder ? fs::path(folder) : fs::path();
}

// A path as a sanitizer option's value: quoted, since the options are split
// at spaces and colons.
std::string option_value(const fs::path& path) { return "\"" + path.string() + "\""; }

void append_options(const char* variable, const std::string& options) {
  const char* earlier = std::getenv(variable);
  const std::string value = earlier && *earlier ? std::string(earlier) + ":" + options : options;
  ::setenv(variable, value.c_str(), 1);
}

std::string first_lines(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  std::size_t n = 0;
  for (std::string line; n < kQuotedLines && std::getline(in, line); ++n) text += line + "\n";
  if (n == kQuotedLines) text += "...\n";
  return text;
}

struct Report {
  fs::path file;      // where it is kept for reading
  std::string start;  // its first lines
};

// The reports the children have written since the last look, moved into the
// folder's "reported" so that they are counted once.
std::vector<Report> take_reports(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.is_regular_file(ec) && entry.path().filename().string().starts_with(std::string(kReportStem) + "."))
      found.push_back(entry.path());
  std::sort(found.begin(), found.end());
  std::vector<Report> reports;
  for (const auto& file : found) {
    fs::create_directories(folder / "reported", ec);
    fs::path kept = folder / "reported" / file.filename();
    // A child still running writes on into the moved file.
    fs::rename(file, kept, ec);
    if (ec) kept = file;
    reports.push_back({kept, first_lines(kept)});
  }
  return reports;
}

class ReportCheck : public ::testing::EmptyTestEventListener {
  // Called after the test's fixture is gone, so the children its objects
  // stopped have ended; the test is still the current one and takes the
  // failure.
  void OnTestEnd(const ::testing::TestInfo&) override { fail_on_sanitizer_reports(); }
};

}  // namespace

void fail_on_sanitizer_reports() {
  if (!kChildrenChecked) return;
  const fs::path folder = reports_folder();
  if (folder.empty()) return;
  for (const auto& report : take_reports(folder))
    ADD_FAILURE() << "a program this test started left a sanitizer report, " << report.file.string() << ":\n"
                  << report.start;
}

bool check_sanitizer_children() {
  if (!kChildrenChecked || !reports_folder().empty()) return false;
  const char* root_setting = std::getenv(kRootVariable);
  const fs::path root =
      root_setting && *root_setting ? fs::path(root_setting) : fs::temp_directory_path() / "korva-sanitizer-reports";
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  const fs::path folder = root / (exe.filename().string() + "-" + std::to_string(::getpid()));
  fs::remove_all(folder, ec);  // of an earlier run with the same process id
  fs::create_directories(folder, ec);
  if (ec) {
    // Unchecked children would pass unseen: the run does not start.
    std::fprintf(stderr, "cannot make the folder for the sanitizer reports of the tests' programs, %s: %s\n",
                 folder.c_str(), ec.message().c_str());
    std::exit(1);
  }
  for (const char* program : kWithoutLeakCheck)
    std::ofstream(folder / (std::string(program) + ".options")) << "detect_leaks=0\n";

  // Without the list of suppressions used, which the leak checker writes at
  // every exit where one matched: a file in the folder is a report.
  const std::string common = "log_path=" + option_value(folder / kReportStem) +
                             ":exitcode=" + std::to_string(kSanitizerExitCode) + ":print_suppressions=0";
#if defined(__SANITIZE_ADDRESS__)
  // %b is the program's own name: the options file of a program named in
  // kWithoutLeakCheck turns its leak check off. The undefined-behaviour
  // checker of the same runtime reads its own variable for the same options.
  const std::string options = common + ":include_if_exists=" + option_value(folder / "%b.options");
  append_options("ASAN_OPTIONS", options);
  append_options("UBSAN_OPTIONS", options);
#else
  append_options("TSAN_OPTIONS", common);
#endif
  ::setenv(kFolderVariable, folder.c_str(), 1);
  ::testing::UnitTest::GetInstance()->listeners().Append(new ReportCheck);
  return true;
}

bool sanitizer_reports_after_the_run() {
  if (!kChildrenChecked) return false;
  const fs::path folder = reports_folder();
  if (folder.empty()) return false;
  const auto reports = take_reports(folder);
  for (const auto& report : reports)
    std::fprintf(stderr, "a program the tests started left a sanitizer report after the last test, %s:\n%s",
                 report.file.c_str(), report.start.c_str());
  std::error_code ec;
  if (!fs::exists(folder / "reported", ec)) fs::remove_all(folder, ec);
  return !reports.empty();
}

}  // namespace korva::testing
