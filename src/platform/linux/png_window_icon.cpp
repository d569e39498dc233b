/*
 * Decodes a PNG held in memory into 8-bit RGBA through libpng's simplified png_image interface,
 * and loads the embedded product icon that way as the default window icon.
 */
#include "platform/linux/png_window_icon.h"

#include <png.h>

#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace korva::platform::linux_impl {

std::expected<RgbaImage, IconError> decode_png_icon(std::string_view png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  // Every failure frees the png_image before returning, since a started read may hold memory of
  // its own.
  auto fail = [&image](std::string_view what) {
    IconError e{0, fmt::format("the window icon is not a readable PNG image: {}", what)};
    png_image_free(&image);
    return std::unexpected(std::move(e));
  };
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return fail(image.message);
  image.format = PNG_FORMAT_RGBA;
  // Four bytes per pixel, counted in 64 bits: a 128 x 128 icon needs 65536 bytes; a zero side or
  // more than 4 GiB minus one is refused before anything is allocated.
  std::uint64_t bytes = std::uint64_t{image.width} * image.height * 4;
  if (image.width == 0 || image.height == 0 || bytes > std::numeric_limits<std::uint32_t>::max())
    return fail(fmt::format("{} x {} pixels", image.width, image.height));
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(static_cast<std::size_t>(bytes));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return fail(image.message);
  return out;
}

std::expected<RgbaImage, IconError> PngWindowIcon::load_default_icon() { return decode_png_icon(embedded_icon_png()); }

}  // namespace korva::platform::linux_impl
