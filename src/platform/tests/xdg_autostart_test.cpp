// The autostart entry of a freedesktop.org desktop: where it goes, what it
// runs, and how a path with the entry format's special characters survives.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/linux/xdg_autostart.h"

namespace korva::platform::linux_impl {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder under the temp directory and removes it before and after the
// test, so no test sees another test's files.
class XdgAutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name joins the process id and the test name; with pid 4242 it becomes
    // korva-autostart-4242-WithoutAFolderEveryCallFails.
    dir_ = fs::temp_directory_path() / ("korva-autostart-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same pid left behind. The first test needs the autostart
    // folder to be absent, so that enable must create it.
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Reads the file in binary mode, so the comparison covers every byte, line endings included.
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

TEST_F(XdgAutostartTest, EnableWritesAnEntryWithoutArgumentsAndDisableRemovesIt) {
  XdgAutostart autostart(dir_ / "autostart", "/opt/korva/korva");
  ASSERT_EQ(autostart.is_enabled(), false);
  // Disabling before any entry exists must still succeed.
  ASSERT_TRUE(autostart.disable()) << "removing an entry that is not there is no failure";

  ASSERT_TRUE(autostart.enable());
  const fs::path entry = dir_ / "autostart" / "korva.desktop";
  EXPECT_EQ(slurp(entry),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=korva\nExec=\"/opt/korva/korva\"\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(autostart.is_enabled(), true);
  ASSERT_TRUE(autostart.enable()) << "enabling twice rewrites the entry";
  // After two enables the folder holds exactly the one entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "autostart"), fs::directory_iterator()), 1)
      << "no temporary file is left behind";

  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(autostart.is_enabled(), false);
}

// Each case pairs an install path with the Exec value it must produce; the expected values are raw
// literals. Percent signs are doubled. A quote, dollar or backquote gets two backslashes in front,
// a backslash becomes four, and a real newline becomes the two characters backslash and n.
TEST_F(XdgAutostartTest, ExecQuotesThePathSoTheDesktopRunsExactlyIt) {
  struct Case {
    std::string path;
    std::string exec;
  };
  for (const Case& c : std::vector<Case>{
           {"/home/a b/korva", R"("/home/a b/korva")"},
           {"/x/100%/korva", R"("/x/100%%/korva")"},
           {R"(/x/"q"/korva)", R"("/x/\\"q\\"/korva")"},
           {"/x/$HOME/`id`/korva", R"("/x/\\$HOME/\\`id\\`/korva")"},
           {R"(/x/back\slash/korva)", R"("/x/back\\\\slash/korva")"},
           {"/x/line\nbreak", R"("/x/line\nbreak")"},
       }) {
    EXPECT_EQ(desktop_exec_value(c.path), c.exec) << c.path;
  }
}

TEST_F(XdgAutostartTest, WithoutAFolderEveryCallFails) {
  // With no folder, all three calls report failure, including is_enabled.
  XdgAutostart autostart(std::nullopt, "/opt/korva/korva");
  EXPECT_FALSE(autostart.enable());
  EXPECT_FALSE(autostart.disable());
  EXPECT_FALSE(autostart.is_enabled());
}

TEST_F(XdgAutostartTest, AFolderThatCannotBeMadeIsReported) {
  // A plain file stands where the parent of the autostart folder must be, so creating that folder
  // fails and enable has to report it.
  fs::create_directories(dir_);
  std::ofstream(dir_ / "file") << "x";
  XdgAutostart autostart(dir_ / "file" / "autostart", "/opt/korva/korva");
  auto r = autostart.enable();
  ASSERT_FALSE(r);
  // The error text must contain "cannot create"; the full message is printed if it does not.
  EXPECT_NE(r.error().find("cannot create"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace korva::platform::linux_impl
