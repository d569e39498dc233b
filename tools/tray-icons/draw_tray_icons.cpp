// draw-tray-icons: draws korva's tray pictures into a folder, at build time.
//
//   draw-tray-icons DIR
//
// Writes tray_{idle,recording,transcribing,idle_warning}.png and their
// "_dark" forms (a dark microphone for light taskbars) as 32 x 32 RGBA PNG
// files. The microphone carries a coloured badge for the state: red while
// recording, blue while transcribing, amber when a notice waits.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <png.h>

namespace {

constexpr int kSize = 32;
// Four sub-samples per axis give 16 per pixel, so coverage, and with it alpha, moves in steps of
// 1/16.
constexpr int kSamples = 4;  // per axis, for smooth edges

struct Rgb {
  std::uint8_t r, g, b;
};

// The colour and the radius, in pixels, of the disc drawn around (kBadgeX, kBadgeY).
struct Badge {
  Rgb color;
  double radius;
};

// The badge centre sits in the lower right. A radius of 6 spans 18.5 to 30.5 on each axis, which
// stays inside the 32-pixel picture.
constexpr double kBadgeX = 24.5;
constexpr double kBadgeY = 24.5;
// Microphone samples closer than radius + gap to the badge centre are dropped. This leaves a
// transparent ring 1.5 pixels wide between the badge and the glyph.
constexpr double kBadgeGap = 1.5;

double distance_to_segment(double px, double py, double ax, double ay, double bx, double by) {
  double dx = bx - ax, dy = by - ay;
  // t projects P onto AB and is clamped to [0, 1], so a point beyond an end is measured to that
  // end. A and B must differ, or the divisor is 0.
  double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// The microphone: a capsule head, a cradle below it, a stem and a foot.
bool in_microphone(double x, double y) {
  // Capsule head: points within 4.5 of the upright from (14, 8) to (14, 14), which covers x 9.5 to
  // 18.5 and y 3.5 to 18.5.
  if (distance_to_segment(x, y, 14.0, 8.0, 14.0, 14.0) <= 4.5) return true;
  double ring = std::hypot(x - 14.0, y - 14.0);
  // Cradle: the lower half of a ring 2 pixels thick, with radius 7 to 9 around (14, 14).
  if (y >= 14.0 && ring >= 7.0 && ring <= 9.0) return true;
  // Two short uprights carry the ring's ends, at x 5..7 and x 21..23, up from y 14 to y 11.
  if (y < 14.0 && y >= 11.0 && ((x >= 5.0 && x <= 7.0) || (x >= 21.0 && x <= 23.0))) return true;
  // The stem starts inside the ring's bottom, which lies at y 21..23, and reaches down into the
  // foot bar.
  if (x >= 13.0 && x <= 15.0 && y >= 22.5 && y <= 27.0) return true;
  return x >= 9.0 && x <= 19.0 && y >= 26.0 && y <= 28.0;
}

// Returns 32 x 32 RGBA bytes, row by row from the top. A pixel that no sample hits stays all zero,
// which is fully transparent.
std::vector<std::uint8_t> draw(Rgb glyph, const std::optional<Badge>& badge) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(kSize) * kSize * 4, 0);
  for (int py = 0; py < kSize; ++py) {
    for (int px = 0; px < kSize; ++px) {
      int glyph_hits = 0, badge_hits = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          double x = px + (sx + 0.5) / kSamples;
          double y = py + (sy + 0.5) / kSamples;
          double to_badge = std::hypot(x - kBadgeX, y - kBadgeY);
          // A sample inside the badge counts only for the badge. Each of the 16 samples therefore
          // counts at most once, and alpha never exceeds 1.
          if (badge && to_badge <= badge->radius) {
            ++badge_hits;
          } else if (in_microphone(x, y) && !(badge && to_badge <= badge->radius + kBadgeGap)) {
            ++glyph_hits;
          }
        }
      }
      constexpr double kAll = kSamples * kSamples;
      double a_glyph = glyph_hits / kAll, a_badge = badge_hits / kAll;
      double alpha = a_glyph + a_badge;
      if (alpha <= 0) continue;
      // Without a badge, badge_hits stays 0, so b only fills the formula and the glyph colour
      // comes through unchanged.
      Rgb b = badge ? badge->color : glyph;
      auto mix = [&](std::uint8_t g, std::uint8_t c) {
        // Colour is straight, not premultiplied: the shares of glyph hits and badge hits weight
        // the mix. With 8 glyph hits and 4 badge hits, the colour is 2/3 glyph and 1/3 badge, and
        // alpha is 12/16, stored as 191.
        return static_cast<std::uint8_t>(std::lround((g * a_glyph + c * a_badge) / alpha));
      };
      std::uint8_t* p = &rgba[(static_cast<std::size_t>(py) * kSize + px) * 4];
      p[0] = mix(glyph.r, b.r);
      p[1] = mix(glyph.g, b.g);
      p[2] = mix(glyph.b, b.b);
      p[3] = static_cast<std::uint8_t>(std::lround(std::min(alpha, 1.0) * 255));
    }
  }
  return rgba;
}

bool write_png(const std::filesystem::path& file, const std::vector<std::uint8_t>& rgba) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = kSize;
  image.height = kSize;
  image.format = PNG_FORMAT_RGBA;
  // libpng's simplified writer. A row stride of 0 means rows are packed at width times 4 bytes. On
  // failure, image.message holds libpng's reason.
  if (!png_image_write_to_file(&image, file.c_str(), 0, rgba.data(), 0, nullptr)) {
    std::fprintf(stderr, "draw-tray-icons: %s: %s\n", file.c_str(), image.message);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: draw-tray-icons DIR\n", stderr);
    return 2;
  }
  std::filesystem::path dir = argv[1];
  std::error_code ec;
  // Succeeds when the folder already exists; only a real failure sets ec.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "draw-tray-icons: %s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
  const Rgb light_glyph{242, 242, 242};  // for dark taskbars
  const Rgb dark_glyph{32, 32, 32};      // for light taskbars
  struct State {
    const char* name;
    std::optional<Badge> badge;
  };
  // idle has no badge, and idle_warning's badge uses a smaller radius of 5.
  const State states[] = {
      {"idle", std::nullopt},
      {"recording", Badge{{229, 72, 77}, 6.0}},
      {"transcribing", Badge{{59, 130, 246}, 6.0}},
      {"idle_warning", Badge{{245, 165, 36}, 5.0}},
  };
  // Each state gives two files, the light glyph for dark taskbars and its "_dark" form, eight
  // files in all. The first failed write ends the program with 1.
  for (const State& s : states) {
    if (!write_png(dir / (std::string("tray_") + s.name + ".png"), draw(light_glyph, s.badge))) return 1;
    if (!write_png(dir / (std::string("tray_") + s.name + "_dark.png"), draw(dark_glyph, s.badge))) return 1;
  }
  return 0;
}
