/*
 * Tests portable mode and the data folder: a marker file named portable in a scratch folder, read
 * by detect_portable_mode_in, decides whether data lives in a Data folder beside it, with HF_HOME
 * pointed inside it. Detection writes its notes to a FILE that the fixture reads back for exact
 * comparison. EnvGuard puts back any environment variable a test changes, and DataDir also resets
 * the process-wide launch cells after each test.
 */
#include <gtest/gtest.h>

#include "read_all.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "app/portable.h"

namespace korva::app {
namespace {

namespace fs = std::filesystem;

// Saves and restores the environment variables a test changes.
class EnvGuard {
 public:
  // Records each named variable, nullopt when unset, so the destructor can unset it rather than
  // set it empty.
  explicit EnvGuard(std::initializer_list<const char*> names) {
    for (const char* n : names) {
      const char* v = std::getenv(n);
      saved_[n] = v ? std::optional<std::string>(v) : std::nullopt;
    }
  }
  ~EnvGuard() {
    for (auto& [n, v] : saved_) {
      if (v) ::setenv(n.c_str(), v->c_str(), 1);
      else ::unsetenv(n.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class Portable : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, giving a fresh private folder per test.
    char tmpl[] = "/tmp/korva-portable-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // Owner permissions are given back first, because one test leaves the folder read-only and
    // removal would otherwise fail.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }

  void write_marker(const std::string& text) {
    std::ofstream out(dir_ / "portable", std::ios::binary);
    out << text;
  }
  std::string marker() {
    return read_all(dir_ / "portable");
  }
  // Runs the detection; returns what it printed.
  std::string detect(std::optional<fs::path>& result) {
    // An anonymous temporary file stands in for the error stream; it is rewound and read to the
    // end after detection.
    std::FILE* err = std::tmpfile();
    result = detect_portable_mode_in(dir_, err);
    std::rewind(err);
    std::string out;
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, err)) > 0) out.append(buf, n);
    std::fclose(err);
    return out;
  }
  // The two lines detection prints whenever portable mode is on.
  std::string on_lines() const {
    return "[portable] data dir: " + (dir_ / "Data").string() + "\n[portable] Hugging Face home: " +
           (dir_ / "Data" / "huggingface").string() + "\n";
  }

  // Detection sets HF_HOME, so it is restored after each test.
  EnvGuard env_{"HF_HOME"};
  fs::path dir_;
};

constexpr std::string_view kUpgrade = "[portable] upgrading legacy empty marker to magic string\n";

// Valid markers: the exact text, the text wrapped in whitespace including Unicode spaces, or the
// text followed by more words.
TEST_F(Portable, ValidMarkersTurnItOnAndCreateData) {
  for (std::string text : {"korva Portable Mode", "  korva Portable Mode\r\n", "korva Portable Mode v2 and more",
                           "\u00a0\u2003korva Portable Mode\u2029"}) {
    SCOPED_TRACE(text);
    // Data is removed each round, so every marker has to create it again.
    fs::remove_all(dir_ / "Data");
    write_marker(text);
    std::optional<fs::path> result;
    std::string printed = detect(result);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, dir_ / "Data");
    EXPECT_TRUE(fs::is_directory(dir_ / "Data"));
    EXPECT_FALSE(fs::exists(dir_ / "Data" / "huggingface"));
    EXPECT_EQ(printed, on_lines());
    EXPECT_EQ(std::string(std::getenv("HF_HOME")), (dir_ / "Data" / "huggingface").string());
    EXPECT_EQ(marker(), text);  // a valid marker is never rewritten
  }
}

TEST_F(Portable, LegacyMarkerWithDataIsUpgradedOnce) {
  // Legacy markers: empty, different case, or extra bytes before or after the text.
  for (std::string text : {"", "KORVA PORTABLE MODE", "\xEF\xBB\xBFkorva Portable Mode", "korva Portable Mode\xff"}) {
    SCOPED_TRACE(text);
    fs::create_directories(dir_ / "Data");
    write_marker(text);
    std::optional<fs::path> result;
    // The first detection prints the upgrade line, then the usual two, and rewrites the marker to
    // the exact text.
    EXPECT_EQ(detect(result), std::string(kUpgrade) + on_lines());
    ASSERT_TRUE(result);
    EXPECT_EQ(marker(), "korva Portable Mode");
    // The next start finds the magic text and prints no upgrade line.
    EXPECT_EQ(detect(result), on_lines());
    EXPECT_TRUE(result);
  }
}

TEST_F(Portable, LegacyMarkerWithoutDataLeavesEverythingAlone) {
  ::setenv("HF_HOME", "/launch/hf", 1);
  for (std::string text : {"", "KORVA PORTABLE MODE", "\xEF\xBB\xBFkorva Portable Mode"}) {
    SCOPED_TRACE(text);
    write_marker(text);
    std::optional<fs::path> result;
    EXPECT_EQ(detect(result), "");
    EXPECT_FALSE(result);
    EXPECT_EQ(marker(), text);
    EXPECT_FALSE(fs::exists(dir_ / "Data"));
    EXPECT_STREQ(std::getenv("HF_HOME"), "/launch/hf");
  }
}

TEST_F(Portable, NoMarkerIsOffEvenWithData) {
  fs::create_directories(dir_ / "Data");
  std::optional<fs::path> result;
  EXPECT_EQ(detect(result), "");
  EXPECT_FALSE(result);
}

TEST_F(Portable, MarkerThatCannotBeReadCountsThroughTheLegacyRule) {
  // A folder named portable cannot be read as a file; with Data present it counts as a legacy
  // marker, yet it stays a folder.
  fs::create_directories(dir_ / "portable");
  fs::create_directories(dir_ / "Data");
  std::optional<fs::path> result;
  EXPECT_EQ(detect(result), std::string(kUpgrade) + on_lines());
  EXPECT_TRUE(result);
  EXPECT_TRUE(fs::is_directory(dir_ / "portable"));
}

TEST_F(Portable, DataThatCannotBeCreatedTurnsItOff) {
  write_marker("korva Portable Mode");
  {
    // A file in Data's place makes creation fail, so portable mode is off and nothing is printed.
    std::ofstream blocker(dir_ / "Data");  // a file where the folder should be
  }
  std::optional<fs::path> result;
  EXPECT_EQ(detect(result), "");
  EXPECT_FALSE(result);
  if (::geteuid() != 0) {  // root ignores folder permissions
    fs::remove(dir_ / "Data");
    // Read and search only: Data cannot be created, and the marker is left as it was.
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(detect(result), "");
    EXPECT_FALSE(result);
    EXPECT_EQ(marker(), "korva Portable Mode");
  }
}

class DataDir : public ::testing::Test {
 protected:
  // The launch cells belong to the process, so they are cleared after each test for the next one.
  void TearDown() override { reset_launch_cells_for_tests(); }
  EnvGuard env_{"HF_HOME", "XDG_DATA_HOME", "HOME"};
};

TEST_F(DataDir, CellsAreEmptyUntilFilledAndKeepTheLaunchValue) {
  reset_launch_cells_for_tests();
  EXPECT_FALSE(launch_hf_home());
  EXPECT_FALSE(portable_data_dir());
  ::setenv("HF_HOME", "/launch/hf", 1);
  // The first fill keeps HF_HOME as it was at that moment; the second fill, after a change, does
  // not overwrite it.
  init_launch_cells();
  ::setenv("HF_HOME", "/changed", 1);
  init_launch_cells();
  EXPECT_EQ(launch_hf_home(), "/launch/hf");
  // The test binary has no marker beside it.
  EXPECT_FALSE(portable_data_dir());

  reset_launch_cells_for_tests();
  ::unsetenv("HF_HOME");
  init_launch_cells();
  EXPECT_FALSE(launch_hf_home());
}

// XDG_DATA_HOME is used only when absolute; otherwise HOME/.local/share; with neither the result
// is the error "unknown path".
TEST_F(DataDir, PerUserFolderFollowsXdgThenHome) {
  reset_launch_cells_for_tests();
  ::setenv("XDG_DATA_HOME", "/xdg/data", 1);
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(resolve_data_dir().value(), fs::path("/xdg/data/com.quellmar.korva"));
  // The log folder is the logs subfolder of the data folder.
  EXPECT_EQ(log_dir().value(), fs::path("/xdg/data/com.quellmar.korva/logs"));
  ::setenv("XDG_DATA_HOME", "relative/path", 1);
  EXPECT_EQ(resolve_data_dir().value(), fs::path("/home/u/.local/share/com.quellmar.korva"));
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(resolve_data_dir().value(), fs::path("/home/u/.local/share/com.quellmar.korva"));
  ::unsetenv("HOME");
  EXPECT_EQ(resolve_data_dir().error(), "unknown path");
}

}  // namespace
}  // namespace korva::app
