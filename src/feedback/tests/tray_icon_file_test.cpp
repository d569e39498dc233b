// The tray pictures: the PNG files drawn at build time, decoded to RGBA, and
// the application's icon loader over the resource folder.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "feedback/tray_icon_file.h"
#include "feedback/tray_state.h"
#include "feedback/tray_wiring.h"
#include "platform/sim/sim_platform.h"

namespace korva::feedback {
namespace {

namespace fs = std::filesystem;

// Checks the tray pictures the build draws, the PNG decoder's errors, and the icon loader and
// theme query that app_tray_deps builds. count() walks the decoded RGBA bytes four at a time and
// fills a Pixels with how many pixels are transparent and how many fully opaque ones are dark,
// light or red. Each picture that tray_icon_paths lists is decoded from the resource root and held
// to those counts, so the dark and light variants and the recording pictures can be told apart.
struct Pixels {
  int transparent = 0;
  int opaque_dark = 0;   // every channel below 64
  int opaque_light = 0;  // every channel above 192
  int opaque_red = 0;    // red well above green and blue
};

Pixels count(const platform::TrayImage& image) {
  Pixels p;
  // i + 3 < size stops before a trailing partial pixel; a 32×32 picture is 4096 bytes, 1024
  // pixels.
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    const std::uint8_t* px = &image.rgba[i];
    if (px[3] == 0) ++p.transparent;
    // Partly transparent pixels are left out of the colour classes. The classes cannot overlap:
    // red needs a red channel above 200, dark needs it below 64, and light needs green above 192
    // where red needs it below 100.
    if (px[3] != 255) continue;
    if (px[0] < 64 && px[1] < 64 && px[2] < 64) ++p.opaque_dark;
    if (px[0] > 192 && px[1] > 192 && px[2] > 192) ++p.opaque_light;
    if (px[0] > 200 && px[1] < 100 && px[2] < 100) ++p.opaque_red;
  }
  return p;
}

TEST(TrayIconFile, BuildDrawsEveryPictureForBothThemes) {
  const fs::path resources = fs::path(KORVA_RESOURCE_ROOT);
  for (std::string_view path : tray_icon_paths()) {
    auto image = decode_png_file(resources / path);
    ASSERT_TRUE(image) << path << ": " << image.error();
    EXPECT_EQ(image->width, 32u);
    EXPECT_EQ(image->height, 32u);
    // 32 × 32 pixels × 4 channels = 4096 bytes.
    ASSERT_EQ(image->rgba.size(), 32u * 32u * 4u);
    Pixels p = count(*image);
    // More than 300 of the 1024 pixels are fully transparent around the drawing.
    EXPECT_GT(p.transparent, 300) << path;
    bool dark = path.ends_with("_dark.png");
    // The light taskbar gets a dark microphone and the dark one a light microphone.
    EXPECT_GT(dark ? p.opaque_dark : p.opaque_light, 60) << path;
    // A picture made for one taskbar holds none of the other taskbar's colour.
    EXPECT_EQ(dark ? p.opaque_light : p.opaque_dark, 0) << path;
    // Red appears in exactly the pictures whose path names recording.
    EXPECT_EQ(p.opaque_red > 0, path.find("recording") != std::string_view::npos) << path;
  }
}

TEST(TrayIconFile, DecoderErrors) {
  fs::path dir = fs::temp_directory_path() / ("korva-tray-icon-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "text.png") << "not a picture";
  auto not_png = decode_png_file(dir / "text.png");
  ASSERT_FALSE(not_png);
  // A file that is not PNG fails with a message that names PNG.
  EXPECT_NE(not_png.error().find("PNG"), std::string::npos) << not_png.error();
  auto missing = decode_png_file(dir / "missing.png");
  ASSERT_FALSE(missing);
  // A missing file reports only the system's error text.
  EXPECT_EQ(missing.error(), "No such file or directory");
  fs::remove_all(dir);
}

TEST(TrayIconFile, ApplicationLoaderResolvesBesideTheExecutable) {
  shell::App app = shell::App::create({});
  platform::sim::SimPlatform sim = platform::sim::make_sim_platform();
  const fs::path build = fs::path(KORVA_RESOURCE_ROOT);
  std::vector<std::string> asked;
  TrayDeps deps = app_tray_deps(
      app, sim.platform(),
      [&](std::string_view relative) -> std::expected<fs::path, std::string> {
        // Records each relative path the loader asks to resolve.
        asked.emplace_back(relative);
        return build / relative;
      },
      true);
  EXPECT_EQ(deps.tray, sim.platform().tray);
  EXPECT_TRUE(deps.updates_locked);
  auto image = deps.load_icon("resources/tray_idle.png");
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->name, "resources/tray_idle.png");
  // name keeps the relative path the tray asked for; file holds where that path was resolved to.
  EXPECT_EQ(image->file, build / "resources/tray_idle.png");
  // A single load resolves its path exactly once.
  EXPECT_EQ(asked, std::vector<std::string>{"resources/tray_idle.png"});

  sim.system_settings->set_light_theme(true);
  EXPECT_TRUE(deps.light_theme());
  sim.system_settings->set_light_theme(std::nullopt);
  EXPECT_FALSE(deps.light_theme()) << "no system setting and no main window: dark";
  // Without a system setting the main window's theme answers, as it is shown.
  platform::WebViewWindowOptions main;
  main.label = "main";
  ASSERT_TRUE(sim.windows->create(main));
  EXPECT_FALSE(deps.light_theme()) << "a main window whose theme cannot be read: dark";
  ASSERT_TRUE(sim.windows->set_theme("main", platform::WindowTheme::Light));
  EXPECT_TRUE(deps.light_theme());
  ASSERT_TRUE(sim.windows->set_theme("main", platform::WindowTheme::Dark));
  EXPECT_FALSE(deps.light_theme());
  ASSERT_TRUE(sim.windows->set_theme("main", std::nullopt));
  ASSERT_TRUE(sim.windows->change_theme("main", platform::WindowTheme::Light));
  EXPECT_TRUE(deps.light_theme()) << "the main window follows the system into light";
  sim.windows->fail_native("main", platform::WindowError{platform::WindowError::Kind::Failed, "gone"});
  EXPECT_FALSE(deps.light_theme()) << "an unreadable theme: dark";
  sim.windows->fail_native("main", std::nullopt);
  sim.system_settings->set_light_theme(false);
  EXPECT_FALSE(deps.light_theme()) << "the system's own setting comes first";

  TrayDeps unresolvable = app_tray_deps(
      app, sim.platform(),
      [](std::string_view) -> std::expected<fs::path, std::string> { return std::unexpected(std::string("no exe")); },
      false);
  // The resolver's error text is passed through unchanged.
  EXPECT_EQ(unresolvable.load_icon("resources/tray_idle.png").error(), "no exe");
  // Without managers in the managed state the tray sees no models.
  EXPECT_TRUE(deps.models->available_models().empty());
  EXPECT_FALSE(deps.models->model_loaded());
}

}  // namespace
}  // namespace korva::feedback
