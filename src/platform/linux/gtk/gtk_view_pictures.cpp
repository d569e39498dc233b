#include "platform/linux/gtk/gtk_view_pictures.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace korva::platform::gtk {

namespace {

constexpr int kBlock = 8;         // logical pixels each way
constexpr long kChannelSlack = 16;  // of 255, in a block's mean

struct Pixels {
  const unsigned char* data;
  int width;
  int height;
  int stride;
};

Pixels pixels_of(cairo_surface_t* picture) {
  cairo_surface_flush(picture);
  return {cairo_image_surface_get_data(picture), cairo_image_surface_get_width(picture),
          cairo_image_surface_get_height(picture), cairo_image_surface_get_stride(picture)};
}

// The mean colour (per channel, of 255) of each block of a picture, the
// blocks laid over the `width` x `height` logical pixels that it covers,
// row by row: the same grid whatever the picture's own size. Read row by row
// of the picture, as it lies in memory (a probe looks every 40 ms).
std::vector<std::array<long, 4>> block_means(const Pixels& p, int width, int height) {
  // Where logical pixel `at` of a side of `logical` starts among `own`.
  const auto own_pixel = [](int at, int logical, int own) {
    return static_cast<int>(static_cast<std::int64_t>(at) * own / logical);
  };
  // The picture's columns of each block column: [start, end).
  std::vector<std::pair<int, int>> columns;
  for (int bx = 0; bx < width; bx += kBlock) {
    const int x0 = std::min(own_pixel(bx, width, p.width), p.width - 1);
    const int x1 = std::min(p.width, std::max(x0 + 1, own_pixel(std::min(width, bx + kBlock), width, p.width)));
    columns.emplace_back(x0, x1);
  }
  std::vector<std::array<long, 4>> out;
  for (int by = 0; by < height; by += kBlock) {
    const int y0 = std::min(own_pixel(by, height, p.height), p.height - 1);
    const int y1 = std::min(p.height, std::max(y0 + 1, own_pixel(std::min(height, by + kBlock), height, p.height)));
    const std::size_t first = out.size();
    out.resize(first + columns.size());
    for (int y = y0; y < y1; ++y) {
      const unsigned char* row = p.data + static_cast<std::ptrdiff_t>(y) * p.stride;
      for (std::size_t i = 0; i < columns.size(); ++i) {
        long s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        for (const unsigned char *px = row + columns[i].first * 4, *end = row + columns[i].second * 4; px < end; px += 4) {
          s0 += px[0];
          s1 += px[1];
          s2 += px[2];
          s3 += px[3];
        }
        auto& sum = out[first + i];
        sum[0] += s0;
        sum[1] += s1;
        sum[2] += s2;
        sum[3] += s3;
      }
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const long n = long(y1 - y0) * long(columns[i].second - columns[i].first);
      for (long& channel : out[first + i]) channel /= n;
    }
  }
  return out;
}

}  // namespace

bool more_than_one_colour(cairo_surface_t* picture) {
  const Pixels p = pixels_of(picture);
  if (p.width <= 0 || p.height <= 0) return false;
  const std::uint32_t first = *reinterpret_cast<const std::uint32_t*>(p.data);
  for (int y = 0; y < p.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(p.data + static_cast<std::ptrdiff_t>(y) * p.stride);
    if (std::any_of(row, row + p.width, [first](std::uint32_t pixel) { return pixel != first; })) return true;
  }
  return false;
}

bool same_picture(cairo_surface_t* view, cairo_surface_t* page) {
  const Pixels a = pixels_of(view), b = pixels_of(page);
  if (a.width <= 0 || a.height <= 0 || b.width <= 0 || b.height <= 0) return false;
  // The view's drawing is in logical pixels: its size is the grid's.
  const auto view_blocks = block_means(a, a.width, a.height);
  const auto page_blocks = block_means(b, a.width, a.height);
  int differing = 0;
  for (std::size_t i = 0; i < view_blocks.size(); ++i)
    for (std::size_t c = 0; c < 4; ++c)
      if (std::labs(view_blocks[i][c] - page_blocks[i][c]) > kChannelSlack) {
        ++differing;
        break;
      }
  return differing <= 2 + static_cast<int>(view_blocks.size()) / 500;
}

}  // namespace korva::platform::gtk
