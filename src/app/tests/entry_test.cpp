/*
 * Tests start-up decisions that depend on environment variables and parsed options. These are the
 * Vulkan layer policy, the one-time updater lock, the log file level and debug flag, and the
 * choice of headless mode. The Env fixture saves three variables before each test and restores or
 * unsets them afterwards. It also resets the log level to 4 and clears the debug flag, so tests
 * leave no process state behind for each other.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "app/entry.h"
#include "app/logging.h"
#include "app/run.h"
#include "base/env.h"

namespace korva::app {
namespace {

constexpr const char* kLayers = "VK_LOADER_LAYERS_DISABLE";
constexpr const char* kKeep = "KORVA_KEEP_VULKAN_IMPLICIT_LAYERS";

class Env : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : {kLayers, kKeep, "KORVA_DISABLE_UPDATER"}) {
      const char* v = std::getenv(n);
      // Stores nullopt for an unset variable, so TearDown can unset it rather than set it to an
      // empty value.
      saved_[n] = v ? std::optional<std::string>(v) : std::nullopt;
    }
  }
  void TearDown() override {
    for (auto& [n, v] : saved_) {
      if (v) ::setenv(n.c_str(), v->c_str(), 1);
      else ::unsetenv(n.c_str());
    }
    // Resets to level 4 without debug, the same values that apply_log_levels gives for no settings
    // and no --debug.
    log::set_file_log_level(4);
    log::set_debug_flag(false);
  }
  // nullopt unsets the variable, while an empty string sets it to empty, which still counts as
  // present.
  static void set(const char* name, std::optional<std::string> value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

using VulkanPolicy = Env;

// Any present value, the empty one included, is left as it was, and the call returns false.
TEST_F(VulkanPolicy, PresentVariableIsNeverChanged) {
  for (std::string preset : {"", "foo", "~implicit~"}) {
    set(kLayers, preset);
    set(kKeep, "0");
    EXPECT_FALSE(apply_vulkan_layer_policy());
    EXPECT_EQ(std::string(std::getenv(kLayers)), preset);
  }
}

// With the layers variable absent, these cases show that unset, blank, "0", "no", "off" and
// "false" (in any case and with surrounding spaces) lead to "~implicit~" being set. Other values
// such as "1", "yes", "00" or "keep" leave it unset.
TEST_F(VulkanPolicy, KeepVariableDecidesWhenAbsent) {
  struct Case {
    std::optional<std::string> keep;
    bool disabled;
  } cases[] = {
      {std::nullopt, true}, {"", true}, {"   ", true}, {"0", true}, {"No", true}, {" OFF ", true},
      {"False", true}, {"1", false}, {"yes", false}, {"00", false}, {"keep", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keep.value_or("<unset>"));
    set(kLayers, std::nullopt);
    set(kKeep, c.keep);
    EXPECT_FALSE(apply_vulkan_layer_policy());
    const char* now = std::getenv(kLayers);
    if (c.disabled) {
      ASSERT_NE(now, nullptr);
      EXPECT_STREQ(now, "~implicit~");
    } else {
      EXPECT_EQ(now, nullptr);
    }
  }
}

TEST_F(VulkanPolicy, LineShowsTheVariableAndTheKeepFlag) {
  set(kLayers, "~implicit~");
  set(kKeep, std::nullopt);
  // The variable is shown as Some("...") or None with embedded quotes escaped, and the keep flag
  // as its interpreted boolean: unset gives false and "yes" gives true.
  EXPECT_EQ(vulkan_policy_line(),
            "Vulkan layer policy: VK_LOADER_LAYERS_DISABLE=Some(\"~implicit~\"), "
            "KORVA_KEEP_VULKAN_IMPLICIT_LAYERS=false");
  set(kLayers, std::nullopt);
  set(kKeep, "yes");
  EXPECT_EQ(vulkan_policy_line(),
            "Vulkan layer policy: VK_LOADER_LAYERS_DISABLE=None, KORVA_KEEP_VULKAN_IMPLICIT_LAYERS=true");
  set(kLayers, "a\"b");
  EXPECT_EQ(vulkan_policy_line(),
            "Vulkan layer policy: VK_LOADER_LAYERS_DISABLE=Some(\"a\\\"b\"), KORVA_KEEP_VULKAN_IMPLICIT_LAYERS=true");
}

using UpdatesLocked = Env;

TEST_F(UpdatesLocked, ReadOnceAtFirstUse) {
  // Only this test calls updates_locked, so the first call happens here.
  set("KORVA_DISABLE_UPDATER", " TRUE ");
  EXPECT_TRUE(updates_locked());
  set("KORVA_DISABLE_UPDATER", "0");
  // Still true after the variable became "0", because the value read on the first call is kept.
  EXPECT_TRUE(updates_locked());
}

using LogLevels = Env;

// Traced cases: settings level 3 gives file level 2 and settings level 0 gives 5. The settings'
// flag decides the debug flag unless --debug is given, and --debug forces level 5 and the flag on,
// with or without settings.
TEST_F(LogLevels, SettingsAndDebugOptionDecideTheFileLevelAndDebugFlag) {
  CliArgs plain;
  CliArgs debug;
  debug.debug = true;
  struct Case {
    const CliArgs& args;
    std::optional<LogSettings> settings;
    int level;
    bool flag;
  } cases[] = {
      {plain, std::nullopt, 4, false},
      {plain, LogSettings{3, false}, 2, false},
      {plain, LogSettings{3, true}, 2, true},
      {plain, LogSettings{0, false}, 5, false},
      {debug, LogSettings{4, false}, 5, true},
      {debug, std::nullopt, 5, true},
  };
  for (const auto& c : cases) {
    apply_log_levels(c.args, c.settings);
    EXPECT_EQ(log::file_log_level(), c.level);
    EXPECT_EQ(log::debug_flag(), c.flag);
  }
}

// Model, JSON output, repeat count and device index do not make a run headless, even all together.
// Each of listing models, listing devices or transcribing a file does so on its own.
TEST(Headless, OnlyTheThreeHeadlessOptionsCount) {
  CliArgs a;
  EXPECT_FALSE(is_headless(a));
  a.model = "m";
  a.json = true;
  a.repeat = 2;
  a.device_index = 1;
  EXPECT_FALSE(is_headless(a));
  for (int i = 0; i < 3; ++i) {
    CliArgs b;
    if (i == 0) b.list_models = true;
    if (i == 1) b.list_devices = true;
    if (i == 2) b.transcribe_file = "x.wav";
    EXPECT_TRUE(is_headless(b));
  }
}

}  // namespace
}  // namespace korva::app
