// The folder `cmake --install` makes stands alone: copied elsewhere, its korva
// transcribes a file with the speech library of that folder, in the main
// process and in the worker, and loads none of the libraries that only
// downloads, recording or decoding use.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "read_all.h"
#include "testing/standin_models.h"
#include "audio/tests/wav_fixture.h"
#include "base/tests/support/sanitizer_children.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `argv` with exactly `env`, standard output and error into files of `dir`.
Ran run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, const fs::path& dir) {
  // Both files sit in `dir` and are opened with truncation, so each call overwrites the previous
  // run's output; `out` and `err` are read back only after the child has ended.
  const fs::path out = dir / "run.out", err = dir / "run.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input comes from /dev/null, so the child reads end-of-file at once instead of sharing
  // the test's input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> env_s;
  for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
  // The caller's variables win: a sanitizer variable is added only when `env` does not already
  // name it, so a caller's PATH of "/usr/bin:/bin" stays as given.
  for (const auto& [k, v] : korva::testing::sanitizer_environment())
    if (!env.contains(k)) env_s.push_back(k + "=" + v);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (auto& e : env_s) envp.push_back(e.data());
  args.push_back(nullptr);
  // posix_spawn needs both the argument and the environment arrays ended by a null pointer.
  envp.push_back(nullptr);
  pid_t pid = -1;
  Ran r;
  // posix_spawn does not search PATH, so argv[0] must be a path to the program.
  if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gets -1, the same status as a spawn that failed.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    korva::testing::expect_no_sanitizer_exit(WIFEXITED(status), r.status, argv[0]);
  }
  posix_spawn_file_actions_destroy(&actions);
  r.out = read_all(out);
  r.err = read_all(err);
  return r;
}

// Splits on '\n' and keeps the lines containing `part`; for "a\nba\n" and "a" it returns {"a",
// "ba"}, and a trailing newline adds no empty line because the loop stops once `at` reaches the
// size.
std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
  std::vector<std::string> found;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (line.find(part) != std::string::npos) found.push_back(line);
    at = end + 1;
  }
  return found;
}

class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/korva-install-XXXXXX";
    // mkdtemp replaces the XXXXXX in `tmpl` in place, so `tmpl` then holds the created directory's
    // name.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(Installed, ACopiedFolderTranscribesWithItsOwnSpeechLibrary) {
  const fs::path installed = dir_ / "installed";
  Ran install = run({KORVA_CMAKE, "--install", KORVA_BUILD_DIR, "--prefix", installed.string()},
                    {{"PATH", "/usr/bin:/bin"}}, dir_);
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  ASSERT_TRUE(fs::exists(installed / "korva"));

  // A fresh folder elsewhere: what runs must come from it, not from the build
  // tree or from where it was installed.
  const fs::path folder = dir_ / "elsewhere" / "korva-portable";
  fs::create_directories(folder.parent_path());
  // copy_symlinks copies links as links rather than the files they point to.
  fs::copy(installed, folder, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  std::ofstream(folder / "portable") << "korva Portable Mode";
  fs::create_directories(folder / "Data" / "models");
  transcribe_testing::write_model(folder / "Data" / "models" / "scripted.gguf",
                                  transcribe_testing::script_model("Spoken in the copy.", "en"));
  std::vector<std::int16_t> tone(16000);
  // One second at 16000 samples per second of a 440 Hz sine with peak 8000; sample 4000 is
  // 8000·sin(2π·110), which is 0.
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 16000));
  wav_fixture::write_pcm16(dir_ / "speech.wav", tone);

  const fs::path ld_logs = dir_ / "ld";
  fs::create_directories(ld_logs);
  // LD_DEBUG=libs makes the glibc loader log each library search and init; with LD_DEBUG_OUTPUT
  // each process writes its own file, named with its pid as suffix, so the file count equals the
  // process count.
  Ran r = run({(folder / "korva").string(), "--transcribe-file", (dir_ / "speech.wav").string(), "--model", "scripted"},
              {{"PATH", "/usr/bin:/bin"},
               {"HOME", (dir_ / "home").string()},
               {"LD_DEBUG", "libs"},
               {"LD_DEBUG_OUTPUT", (ld_logs / "process").string()}},
              dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\ntext: Spoken in the copy.\n"), std::string::npos) << r.out;

  // One loader log per process: korva and its one worker.
  std::vector<fs::path> logs;
  for (const auto& entry : fs::directory_iterator(ld_logs)) logs.push_back(entry.path());
  ASSERT_EQ(logs.size(), 2u) << "korva and one worker";
  const std::string own = (folder / "libtranscribe.so.0").string();
  for (const auto& log : logs) {
    SCOPED_TRACE(log.filename().string());
    const std::string text = read_all(log);
    // Exactly one init of the folder's libtranscribe per process, neither missing nor loaded
    // twice.
    EXPECT_EQ(lines_with(text, "calling init: " + own).size(), 1u) << "the folder's own libtranscribe";
    // Any libtranscribe that is initialised must be the copy's own, never one found elsewhere.
    for (const auto& line : lines_with(text, "calling init: ")) {
      if (line.find("libtranscribe.so") != std::string::npos) {
        EXPECT_NE(line.find(own), std::string::npos) << line;
      }
    }
    EXPECT_TRUE(lines_with(text, KORVA_BUILD_DIR).empty()) << "the build tree was searched";
    EXPECT_TRUE(lines_with(text, installed.string() + "/").empty()) << "the install folder was searched";
    for (const std::string lazy : {"libcurl.so", "libpulse.so", "libavformat.so", "libavcodec.so", "libcrypto.so",
                                   "libopencc.so", "libsodium.so", "libpng16.so", "libatspi.so", "libtesseract.so"}) {
      // The leading "/" matches the library's file name at the end of a loaded path.
      EXPECT_TRUE(lines_with(text, "/" + lazy).empty()) << lazy << " was loaded though nothing used it";
    }
  }

  // The worker is gone with the run.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string cmdline = read_all(entry.path() / "cmdline");
    // cmdline holds NUL-separated arguments, and rfind(…, 0) tests for a prefix, so any process
    // whose argv[0] is the copied korva fails the check.
    EXPECT_NE(cmdline.rfind((folder / "korva").string() + '\0', 0), 0u) << "left running: " << entry.path();
  }
}

}  // namespace
