/*
 * Checks that the compiled-in window icon decodes to a 128 by 128 image of straight RGBA bytes
 * with known pixels, and that decode_png_icon turns empty, foreign or cut-off data into an error
 * instead of crashing.
 */
#include "platform/linux/png_window_icon.h"

#include <gtest/gtest.h>

namespace korva::platform::linux_impl {
namespace {

TEST(PngWindowIcon, DecodesTheCompiledInIconToStraightRgba) {
  auto icon = PngWindowIcon().load_default_icon();
  ASSERT_TRUE(icon) << icon.error().display();
  EXPECT_EQ(icon->width, 128u);
  EXPECT_EQ(icon->height, 128u);
  ASSERT_EQ(icon->rgba.size(), 128u * 128u * 4u);
  auto pixel = [&](std::uint32_t x, std::uint32_t y) {
    // Rows are packed at four bytes a pixel, so pixel (62, 20) starts at byte (20 * 128 + 62) * 4
    // = 10488.
    const std::uint8_t* p = &icon->rgba[(std::size_t{y} * icon->width + x) * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(pixel(0, 0)[3], 0) << "the rounded corner is transparent";
  // The background colour #6f7cff, fully opaque, in red, green, blue order.
  EXPECT_EQ(pixel(10, 64), (std::array<int, 4>{0x6f, 0x7c, 0xff, 255}));
  // Near the top of the middle bar: white.
  EXPECT_EQ(pixel(62, 20), (std::array<int, 4>{255, 255, 255, 255}));
}

TEST(PngWindowIcon, ABrokenImageIsAnErrorNotACrash) {
  std::string png(embedded_icon_png());
  // Empty input, text that is not PNG, the first 60 bytes and the first half of the real icon must
  // each fail; the size in the message tells which one did.
  for (std::string bad : {std::string(), std::string("not a png"), png.substr(0, 60), png.substr(0, png.size() / 2)}) {
    auto icon = decode_png_icon(bad);
    ASSERT_FALSE(icon) << bad.size();
    EXPECT_TRUE(icon.error().display().starts_with("the window icon is not a readable PNG image")) << icon.error().display();
  }
}

}  // namespace
}  // namespace korva::platform::linux_impl
