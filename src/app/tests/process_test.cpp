// Whole-process runs of the real executable, copied into a scratch folder that
// holds a portable marker, so that its data stays inside the folder. A run with
// windows keeps running on the stand-in desktop until it gets SIGTERM, which
// the runs below send once its start has built the overlay window.
#include <gtest/gtest.h>

#include "base/tests/support/sanitizer_children.h"
#include "read_all.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Result {
  int status = -1;  // exit status, or -1 when killed
  bool stopped = false;  // the stop signal was sent while it still ran
  std::string out;
  std::string err;
};

std::string slurp(const fs::path& p) {
  return read_all(p);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

class Process : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/korva-proc-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    exe_ = dir_ / "korva";
    // A portable folder: the executable with its speech library and resources beside it.
    fs::copy_file(KORVA_BIN, exe_);
    fs::copy_file(fs::canonical(TRANSCRIBE_LIB), dir_ / "libtranscribe.so.0");
    // The build's resources (tray pictures, sounds, models), as an installed folder has them.
    fs::create_directory_symlink(fs::canonical(fs::path(KORVA_BIN).parent_path() / "resources"), dir_ / "resources");
    write(dir_ / "portable", "korva Portable Mode");
    // A runtime folder of its own keeps a windowed start apart from any other korva of this user.
    fs::create_directory(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    env_ = {{"HOME", (dir_ / "home").string()},
            {"XDG_DATA_HOME", (dir_ / "xdg").string()},
            {"XDG_CONFIG_HOME", (dir_ / "config").string()},
            {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
            {"KORVA_PLATFORM", "sim"},
            {"PATH", "/usr/bin:/bin"}};
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << text;
  }

  std::vector<fs::path> log_files() const { return {log_file(), dir_ / "xdg" / "com.quellmar.korva" / "logs" / "korva.log"}; }

  // Whether the start of a run with windows has come as far as the overlay:
  // the line in what the log files gained since they were `before` long (all
  // of a file that has been started afresh).
  bool started(const std::vector<std::size_t>& before) const {
    auto logs = log_files();
    for (std::size_t i = 0; i < logs.size(); ++i) {
      std::string text = slurp(logs[i]);
      std::size_t from = text.size() >= before[i] ? before[i] : 0;
      if (text.find(kStartedLine, from) != std::string::npos) return true;
    }
    return false;
  }

  // Runs the copied executable with `args`, the fixture's environment plus
  // `extra`, and `input` on standard input; a run that starts its windows gets
  // `stop` once they exist (after `linger`; `on_start_`, when set, is called
  // with its pid first); waits at most 20 s.
  Result run(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra = {},
             const std::string& input = "", int stop = SIGTERM,
             std::chrono::milliseconds linger = std::chrono::milliseconds(0)) {
    fs::path out = dir_ / ".out", err = dir_ / ".err", in = dir_ / ".in";
    write(in, input);
    std::map<std::string, std::string> env = env_;
    for (const auto& [k, v] : extra) env[k] = v;
    for (const auto& [name, value] : korva::testing::sanitizer_environment()) env.emplace(name, value);
    std::vector<std::string> argv_s = {exe_.string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<std::string> env_s;
    for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    for (auto& s : argv_s) argv.push_back(s.data());
    for (auto& s : env_s) envp.push_back(s.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    std::vector<std::size_t> before;
    for (const fs::path& log : log_files()) before.push_back(slurp(log).size());
    pid_t pid = ::fork();
    if (pid == 0) {
      int i = ::open(in.c_str(), O_RDONLY);
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(i, 0);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::chdir(dir_.c_str());
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    Result r;
    int wstatus = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::optional<std::chrono::steady_clock::time_point> stop_at;
    while (::waitpid(pid, &wstatus, WNOHANG) == 0) {
      if (!stop_at && started(before)) {
        if (on_start_) on_start_(pid);
        stop_at = std::chrono::steady_clock::now() + linger;
      }
      if (stop_at && std::chrono::steady_clock::now() >= *stop_at) {
        ::kill(pid, stop);
        r.stopped = true;
        stop_at = std::chrono::steady_clock::time_point::max();
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &wstatus, 0);
        ADD_FAILURE() << "korva did not end within 20 s";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    korva::testing::expect_no_sanitizer_exit(WIFEXITED(wstatus), r.status, "korva");
    r.out = slurp(out);
    r.err = slurp(err);
    fs::remove(out);
    fs::remove(err);
    fs::remove(in);
    return r;
  }

  static constexpr const char* kStartedLine = "Recording overlay window created successfully (hidden)";

  fs::path data() const { return dir_ / "Data"; }
  fs::path log_file() const { return data() / "logs" / "korva.log"; }

  fs::path dir_;
  fs::path exe_;
  std::map<std::string, std::string> env_;
  std::function<void(pid_t)> on_start_;
};

// "[2026-03-01][07:05:09][target][LEVEL] message"
const std::regex kLine(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[([^\]]+)\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\] (.*))");

constexpr const char* kPolicyLine =
    "Vulkan layer policy: VK_LOADER_LAYERS_DISABLE=Some(\"~implicit~\"), KORVA_KEEP_VULKAN_IMPLICIT_LAYERS=false";

// The (target, level, message) of each well-formed line; fails on other lines.
std::vector<std::tuple<std::string, std::string, std::string>> records(const std::string& text) {
  std::vector<std::tuple<std::string, std::string, std::string>> out;
  for (const auto& line : lines_of(text)) {
    std::smatch m;
    if (!std::regex_match(line, m, kLine)) {
      ADD_FAILURE() << "not a log line: " << line;
      continue;
    }
    out.emplace_back(m[1], m[2], m[3]);
  }
  return out;
}

TEST_F(Process, HelpGoesToStandardOutputWithStatusZero) {
  for (const auto& args : {std::vector<std::string>{"--help"}, {"-h"}, {"--debug", "--help"}}) {
    Result r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    auto lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "korva - read, write and speak across languages");
    std::size_t at = 0;
    for (const char* option : {"Usage: korva [OPTIONS]", "--start-hidden", "--no-tray", "--toggle-transcription",
                               "--toggle-post-process", "--cancel", "--debug", "-f, --transcribe-file <WAV>",
                               "--model <MODEL>", "--device-index <N>", "--list-devices", "--list-models",
                               "--repeat <N>", "--json", "-h, --help"}) {
      auto found = r.out.find(option, at);
      ASSERT_NE(found, std::string::npos) << option << " missing or out of order in\n" << r.out;
      at = found + 1;
    }
    EXPECT_FALSE(fs::exists(data()));
  }
}

TEST_F(Process, BadCommandLinesEndWithStatusTwoBeforeAnythingStarts) {
  const std::vector<std::vector<std::string>> cases = {
      {"--version"},
      {"-V"},
      {"--bogus"},
      {"stray"},
      {"--debug", "--transcribe-worker"},
      {"--TRANSCRIBE-WORKER"},
      {"--transcribe-worker=1"},
      {"--start-hidden", "--start-hidden"},
      {"--debug=yes"},
      {"--device-index", "-1"},
      {"--device-index", "0x10"},
      {"--device-index", "18446744073709551616"},
      {"--device-index="},
      {"--repeat", "1e3"},
      {"--model"},
      {"--model", "\xff"},
      {"--transcribe-file="},
      {"-f"},
      {"--toggle-transcriptoin"},
      {"--bogus", "--help"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Result r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
    EXPECT_NE(r.err.find("Usage: korva [OPTIONS]"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(data()));
    EXPECT_FALSE(fs::exists(dir_ / "xdg"));
  }
}

TEST_F(Process, NumbersWithAPlusSignAreAccepted) {
  Result r = run({"--device-index", "+3", "--repeat", "+0", "--model", "m", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Process, WorkerModeOnlyAsFirstArgumentAndEndsAtEndOfInput) {
  Result r = run({"--transcribe-worker", "--cpu-only"}, {}, std::string());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(data()));  // the worker never looks at portable mode
}

TEST_F(Process, LegacyEmptyMarkerIsUpgradedWhenDataExists) {
  write(dir_ / "portable", "");
  fs::create_directories(data());
  Result r = run({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "[portable] upgrading legacy empty marker to magic string\n"
                   "[portable] data dir: " + data().string() + "\n"
                   "[portable] Hugging Face home: " + (data() / "huggingface").string() + "\n");
  EXPECT_EQ(slurp(dir_ / "portable"), "korva Portable Mode");
  EXPECT_TRUE(fs::exists(log_file()));

  Result again = run({});
  EXPECT_EQ(again.err.find("upgrading"), std::string::npos) << again.err;
  EXPECT_NE(again.err.find("[portable] data dir: "), std::string::npos);
}

TEST_F(Process, LegacyEmptyMarkerWithoutDataIsNotPortable) {
  write(dir_ / "portable", "");
  Result r = run({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(dir_ / "portable"), "");
  EXPECT_FALSE(fs::exists(data()));
  EXPECT_TRUE(fs::exists(dir_ / "xdg" / "com.quellmar.korva" / "logs" / "korva.log"));
}

// How many records carry the policy line, which every start logs once.
std::size_t policy_lines(const std::vector<std::tuple<std::string, std::string, std::string>>& recs) {
  return static_cast<std::size_t>(
      std::count_if(recs.begin(), recs.end(), [](const auto& r) { return std::get<2>(r) == kPolicyLine; }));
}

TEST_F(Process, StartUpLinesReachTheLogFileAndStandardOutput) {
  Result r = run({});
  EXPECT_EQ(r.status, 0) << r.err;
  auto file = records(slurp(log_file()));
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file[0], std::make_tuple(std::string("korva_app_lib"), std::string("INFO"), std::string(kPolicyLine)));
  EXPECT_EQ(policy_lines(file), 1u);
  auto console = records(r.out);
  ASSERT_FALSE(console.empty());
  EXPECT_EQ(console[0], file[0]);

  // Appended on the next start.
  run({"--debug"});
  EXPECT_EQ(policy_lines(records(slurp(log_file()))), 2u);
}

TEST_F(Process, VulkanPolicyFollowsTheEnvironment) {
  Result preset = run({}, {{"VK_LOADER_LAYERS_DISABLE", ""}, {"KORVA_KEEP_VULKAN_IMPLICIT_LAYERS", "0"}});
  EXPECT_NE(preset.out.find("VK_LOADER_LAYERS_DISABLE=Some(\"\"), KORVA_KEEP_VULKAN_IMPLICIT_LAYERS=false"),
            std::string::npos)
      << preset.out;
  Result keep = run({}, {{"KORVA_KEEP_VULKAN_IMPLICIT_LAYERS", " yes "}});
  EXPECT_NE(keep.out.find("VK_LOADER_LAYERS_DISABLE=None, KORVA_KEEP_VULKAN_IMPLICIT_LAYERS=true"),
            std::string::npos)
      << keep.out;
}

TEST_F(Process, FileAtTheLimitIsStartedAfresh) {
  for (std::size_t size : {500000u, 750000u}) {
    write(log_file(), std::string(size, 'x'));
    Result r = run({});
    EXPECT_EQ(r.status, 0);
    std::string text = slurp(log_file());
    EXPECT_EQ(text.find("xxxxxxxx"), std::string::npos);
    auto recs = records(text);
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(std::get<2>(recs[0]), kPolicyLine);
    EXPECT_EQ(policy_lines(recs), 1u);
  }
}

TEST_F(Process, FileJustBelowTheLimitIsCutByTheFirstLongerRecord) {
  write(log_file(), std::string(499990, 'x'));
  run({});
  std::string text = slurp(log_file());
  EXPECT_EQ(text.find("xxxxxxxx"), std::string::npos);
  EXPECT_EQ(policy_lines(records(text)), 1u);

  write(log_file(), std::string(400000, 'x'));
  run({});
  text = slurp(log_file());
  ASSERT_GT(text.size(), 400000u);
  EXPECT_EQ(text.find_first_not_of('x'), 400000u) << "appended to the file below the limit";
  auto appended = records(text.substr(400000));
  ASSERT_FALSE(appended.empty());
  EXPECT_EQ(std::get<2>(appended[0]), kPolicyLine);
}

TEST_F(Process, InvalidDirectivesWarnAndFallBackToInfo) {
  Result r = run({}, {{"KORVA_LOG", "korva_app_lib=loud"}});
  EXPECT_EQ(r.status, 0);
  const std::string warning =
      "Ignoring invalid KORVA_LOG value 'korva_app_lib=loud': error parsing logger filter: invalid logging spec "
      "'loud'. Falling back to info-level console logging";
  auto console = records(r.out);
  ASSERT_GE(console.size(), 2u) << r.out;
  EXPECT_EQ(console[0], std::make_tuple(std::string("korva_app_lib"), std::string("WARN"), warning));
  EXPECT_EQ(std::get<2>(console[1]), kPolicyLine);
  for (const auto& rec : console) EXPECT_NE(std::get<1>(rec), "DEBUG") << "info and above only";
  auto file = records(slurp(log_file()));
  ASSERT_GE(file.size(), 2u);
  EXPECT_EQ(file[0], console[0]);
}

TEST_F(Process, DirectivesFilterTheConsoleButNotTheFile) {
  // Only the targets and levels a directive names reach the console.
  for (std::string value : {"error", ",,"}) {
    Result r = run({}, {{"KORVA_LOG", value}});
    EXPECT_EQ(r.out, "") << value;
  }
  // --no-tray: the start itself logs under the tray's target.
  Result tray = run({"--no-tray"}, {{"KORVA_LOG", "korva_app_lib::tray=trace"}});
  auto tray_lines = records(tray.out);
  EXPECT_FALSE(tray_lines.empty());
  for (const auto& rec : tray_lines) EXPECT_TRUE(std::get<0>(rec).starts_with("korva_app_lib::tray")) << std::get<0>(rec);
  for (std::string value : {"INFO", "korva=info", "warn,korva_app_lib=debug", "  "}) {
    Result r = run({}, {{"KORVA_LOG", value}});
    EXPECT_EQ(policy_lines(records(r.out)), 1u) << value;
  }
  EXPECT_EQ(policy_lines(records(slurp(log_file()))), 7u);
}

TEST_F(Process, HeadlessRunsKeepStandardOutputFreeOfLogLines) {
  Result r = run({"--list-models", "--json"});
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.front(), '[');
  EXPECT_EQ(r.out.find(kPolicyLine), std::string::npos);
  EXPECT_NE(r.err.find(kPolicyLine), std::string::npos) << r.err;
  EXPECT_NE(slurp(log_file()).find(kPolicyLine), std::string::npos);
}

TEST_F(Process, NoMarkerKeepsDataInThePerUserFolder) {
  fs::remove(dir_ / "portable");
  fs::create_directories(data());
  Result r = run({}, {{"HF_HOME", "/launch/hf"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::is_empty(data()));
  EXPECT_EQ(policy_lines(records(slurp(dir_ / "xdg" / "com.quellmar.korva" / "logs" / "korva.log"))), 1u);
}

// Outside a portable folder the data folder comes from HOME or XDG_DATA_HOME;
// with neither, every mode ends at once with a message naming them.
TEST_F(Process, NoHomeOutsideAPortableFolderEndsWithAMessage) {
  fs::remove(dir_ / "portable");
  env_.erase("HOME");
  for (const char* xdg : {"", "relative/xdg"}) {
    env_["XDG_DATA_HOME"] = xdg;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"--list-models"}, {"--transcribe-file", "x.wav"}}) {
      SCOPED_TRACE(std::string(xdg) + " " + (args.empty() ? "" : args[0]));
      Result r = run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("HOME is not set and XDG_DATA_HOME is not an absolute path"), std::string::npos)
          << r.err;
    }
  }
  // A portable folder needs neither.
  write(dir_ / "portable", "korva Portable Mode");
  env_.erase("XDG_DATA_HOME");
  Result r = run({"--list-models"});
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace

TEST_F(Process, AStartWithWindowsRunsUntilSigtermAndSavesWhatIsPending) {
  // SIGTERM right as the overlay exists: the first-run defaults are stored
  // moments later and still reach the file before the exit.
  Result r = run({}, {}, "", SIGTERM);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string settings = slurp(data() / "settings_store.json");
  EXPECT_NE(settings.find("\"post_process_provider_id\": \"anthropic\""), std::string::npos) << settings;
  EXPECT_NE(slurp(log_file()).find("Received SIGTERM; quitting"), std::string::npos);

  // SIGINT ends it the same way, and a start left alone stays up.
  Result i = run({}, {}, "", SIGINT, std::chrono::milliseconds(1500));
  EXPECT_TRUE(i.stopped) << "still running 1.5 s after its start";
  EXPECT_EQ(i.status, 0) << i.err;
  EXPECT_NE(slurp(log_file()).find("Received SIGINT; quitting"), std::string::npos);
}

// The main thread is "main" to korva's own code, but the process keeps the
// program's name: ps, top, pgrep and pkill find korva by it.
TEST_F(Process, ARunningStartKeepsTheProgramsName) {
  std::string comm, found;
  on_start_ = [&](pid_t pid) {
    comm = slurp(fs::path("/proc") / std::to_string(pid) / "comm");
    FILE* pgrep = ::popen("pgrep -x korva", "r");
    ASSERT_NE(pgrep, nullptr);
    char buf[256];
    while (std::fgets(buf, sizeof buf, pgrep)) found += buf;
    ::pclose(pgrep);
    found = "\n" + found;
    found = found.find("\n" + std::to_string(pid) + "\n") != std::string::npos ? "found" : "not among:" + found;
  };
  Result r = run({}, {}, "", SIGTERM);
  EXPECT_TRUE(r.stopped) << r.err;
  EXPECT_EQ(comm, "korva\n");
  EXPECT_EQ(found, "found");
}

// A start that names no platform where no X server answers runs on the
// stand-ins, and says so once, with how to end it; a start that chose the
// stand-ins, or one without windows, says nothing of it.
TEST_F(Process, AStartWithoutAnXServerSaysOnceThatItRunsSimulated) {
  env_.erase("KORVA_PLATFORM");
  const std::string simulated = "the windows, the keys and the microphone are simulated. Ctrl+C ends korva.";
  struct Case {
    std::map<std::string, std::string> extra;
    std::string says;  // empty: the line must not appear
  };
  // ":77": a display nobody serves (tests use :99).
  for (const Case& c : {Case{{}, "korva: no X server was found (no X display: DISPLAY is not set); " + simulated},
                        Case{{{"DISPLAY", ":77"}}, "korva: no X server was found ("},
                        Case{{{"KORVA_PLATFORM", "sim"}}, ""}}) {
    Result r = run({}, c.extra, "", SIGINT);
    EXPECT_TRUE(r.stopped) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    const auto at = r.err.find("korva: no X server was found");
    if (c.says.empty()) {
      EXPECT_EQ(at, std::string::npos) << r.err;
      continue;
    }
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(simulated), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("korva: no X server was found", at + 1), std::string::npos) << "said twice:\n" << r.err;
  }
  Result headless = run({"--list-models"});
  EXPECT_EQ(headless.status, 0) << headless.err;
  EXPECT_EQ(headless.err.find("no X server"), std::string::npos) << headless.err;
}

TEST_F(Process, AnUnknownPlatformStopsTheStartNamingIt) {
  Result r = run({}, {{"KORVA_PLATFORM", "windows"}});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "korva: unknown KORVA_PLATFORM value `windows`: use `sim` or `linux`\n");
  EXPECT_FALSE(fs::exists(log_file()));
}
