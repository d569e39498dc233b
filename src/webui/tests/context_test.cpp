/*
 * Tests build_app_context, which assembles an AppContext from the fixed configuration and package,
 * an asset provider passed in as a unique pointer, and a window-icon loader. A CapturingSink added
 * in SetUp turns each log record into "LEVEL target: message" so tests can check exactly what was
 * logged. TearDown removes the sink and restores the Trace level, so a test that lowers the level
 * does not silence later tests. The fake provider answers only /index.html and counts its setup
 * calls through a counter owned by the test.
 */
#include "webui/context.h"

#include <gtest/gtest.h>

#include <mutex>

#include "base/log.h"
#include "platform/sim/sim_window_icon.h"

namespace korva::webui {
namespace {

class CapturingSink : public log::Sink {
 public:
  void write(const log::Record& r) override {
    // The mutex guards lines against log calls arriving from more than one thread at once.
    std::lock_guard lock(mu_);
    lines.push_back(std::string(log::level_name(r.level)) + " " + std::string(r.target) + ": " + std::string(r.message));
  }
  std::mutex mu_;
  std::vector<std::string> lines;
};

class Context : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = std::make_shared<CapturingSink>();
    sink_id_ = log::add_sink(sink_);
  }
  void TearDown() override {
    log::remove_sink(sink_id_);
    log::set_max_level(log::Level::Trace);
  }
  // A provider that is recognisable and counts its set-up.
  struct FakeAssets final : Assets {
    // Points at an int in the test body, which outlives the provider moved into the context.
    int* setups;
    explicit FakeAssets(int* s) : setups(s) {}
    void setup() override { ++*setups; }
    std::optional<std::string> get(std::string_view key) const override {
      return key == "/index.html" ? std::optional<std::string>("page") : std::nullopt;
    }
    std::span<const AssetEntry> iterate() const override { return {}; }
    std::vector<CspHash> page_hashes(std::string_view) const override { return {}; }
  };

  std::shared_ptr<CapturingSink> sink_;
  int sink_id_ = 0;
  platform::sim::SimWindowIcon icons_;
};

TEST_F(Context, CarriesConfigurationPackageIconAuthorityAndTheGivenProvider) {
  platform::RgbaImage image{1, 1, {1, 2, 3, 4}};
  icons_.set_image(image);
  int setups = 0;
  AppContext ctx = build_app_context(std::make_unique<FakeAssets>(&setups), icons_);
  EXPECT_EQ(ctx.config.identifier, "com.quellmar.korva");
  EXPECT_EQ(ctx.package.version.text(), "0.11.1");
  EXPECT_EQ(ctx.default_window_icon, image);
  EXPECT_FALSE(ctx.tray_icon.has_value());
  ASSERT_TRUE(ctx.authority);
  EXPECT_EQ(ctx.authority->allowed().size(), 153u);
  ASSERT_TRUE(ctx.assets);
  EXPECT_EQ(ctx.assets->get("/index.html"), "page");
  // One build calls the provider's setup exactly once and loads the icon exactly once, and a
  // successful build logs nothing.
  EXPECT_EQ(setups, 1);
  EXPECT_EQ(icons_.loads(), 1);
  EXPECT_TRUE(sink_->lines.empty());
}

TEST_F(Context, AnIconThatCannotBeLoadedIsAWarningAndNoIcon) {
  // The expected warning carries only the failure's text, not its code.
  icons_.set_failure({0x80070032, "monochrome icons are not supported"});
  int setups = 0;
  AppContext ctx = build_app_context(std::make_unique<FakeAssets>(&setups), icons_);
  EXPECT_FALSE(ctx.default_window_icon.has_value());
  EXPECT_EQ(sink_->lines, (std::vector<std::string>{
                              "WARN korva_shell::image: failed to load the default window icon from the application "
                              "icon resource: monochrome icons are not supported"}));

  // With warnings filtered out the outcome is the same, silently.
  sink_->lines.clear();
  // Lowering the level to Error drops the warning before it reaches any sink, yet the icon is
  // still missing.
  log::set_max_level(log::Level::Error);
  ctx = build_app_context(std::make_unique<FakeAssets>(&setups), icons_);
  EXPECT_FALSE(ctx.default_window_icon.has_value());
  EXPECT_TRUE(sink_->lines.empty());
}

}  // namespace
}  // namespace korva::webui
