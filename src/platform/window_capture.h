// The capture seam: another application's window rendered into a 32-bit
// picture, its full content as it would be shown uncovered.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace korva::platform {

// Rows top-down without padding; 4 bytes a pixel in the order blue, green,
// red, alpha; `pixels` holds width × height × 4 bytes.
struct BgraImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

class WindowCapture {
 public:
  virtual ~WindowCapture() = default;
  // Window `window` rendered into a `width` × `height` image (the window's
  // size as its rectangle gives it). The error is the text the reading
  // reports ("PrintWindow failed", "CreateDIBSection: …").
  virtual std::expected<BgraImage, std::string> capture(std::uint64_t window, std::uint32_t width,
                                                        std::uint32_t height) = 0;
};

}  // namespace korva::platform
