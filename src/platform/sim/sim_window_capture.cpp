/*
 * Paints a BGRA image of the requested size for a window: the background of its scripted Picture,
 * or kDefaultColour when none is scripted, then each dot over it.
 */
#include "platform/sim/sim_window_capture.h"

#include <algorithm>

namespace korva::platform::sim {

std::expected<BgraImage, std::string> SimWindowCapture::capture(std::uint64_t window, std::uint32_t width,
                                                                std::uint32_t height) {
  Picture picture{kDefaultColour, {}};
  {
    std::lock_guard lock(mu_);
    // Recorded before the look is read, so a capture that fails still appears in captures().
    captures_.push_back({window, width, height});
    if (auto it = looks_.find(window); it != looks_.end()) {
      if (!it->second) return std::unexpected(it->second.error());
      // The picture is copied under the lock and painted after the lock is released.
      picture = *it->second;
    }
  }
  const Bgra& colour = picture.colour;
  BgraImage image;
  image.width = width;
  image.height = height;
  // A 64-bit product, because 70000 x 70000 would overflow 32 bits.
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  image.pixels.reserve(pixels * 4);
  for (std::uint64_t i = 0; i < pixels; ++i) image.pixels.insert(image.pixels.end(), colour.begin(), colour.end());
  for (const Dot& dot : picture.dots) {
    if (dot.x >= width || dot.y >= height) continue;
    // Rows are width pixels of 4 bytes each: dot (2, 1) in a 3-wide image starts at byte (1 * 3 +
    // 2) * 4 = 20.
    const std::uint64_t at = (static_cast<std::uint64_t>(dot.y) * width + dot.x) * 4;
    std::copy(dot.colour.begin(), dot.colour.end(), image.pixels.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return image;
}

void SimWindowCapture::set_looks(std::map<std::uint64_t, Look> looks) {
  std::lock_guard lock(mu_);
  looks_ = std::move(looks);
}

std::vector<SimWindowCapture::Capture> SimWindowCapture::captures() const {
  std::lock_guard lock(mu_);
  return captures_;
}

}  // namespace korva::platform::sim
