/*
 * Decodes a PNG file with libpng's simplified API into a TrayImage holding the path, the size and
 * 8-bit RGBA pixels. A failure returns the C library's text (open) or libpng's text (decode).
 */
#include "feedback/tray_icon_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <png.h>

namespace korva::feedback {

namespace {

// Frees libpng's read state on every return, including after a failed begin or finish.
struct ImageGuard {
  png_image* image;
  ~ImageGuard() { png_image_free(image); }
};

}  // namespace

std::expected<platform::TrayImage, std::string> decode_png_file(const std::filesystem::path& file) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(file.c_str(), "rb"), &std::fclose);
  if (!f) return std::unexpected(std::string(std::strerror(errno)));

  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ImageGuard guard{&image};
  if (!png_image_begin_read_from_stdio(&image, f.get())) return std::unexpected(std::string(image.message));
  // Set after the header is read, so libpng converts whatever the file stores to four bytes per
  // pixel. PNG_IMAGE_SIZE then gives width×height×4, e.g. 16×16 → 1024 bytes.
  image.format = PNG_FORMAT_RGBA;

  platform::TrayImage out;
  out.file = file;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means packed rows of width×4 bytes.
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr))
    return std::unexpected(std::string(image.message));
  return out;
}

}  // namespace korva::feedback
