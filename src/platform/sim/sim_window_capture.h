// A scriptable window capture: each window renders as one colour with a few
// single pixels painted over it (or fails with a scripted text), and every
// capture asked for is recorded.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window_capture.h"

namespace korva::platform::sim {

class SimWindowCapture final : public WindowCapture {
 public:
  using Bgra = std::array<std::uint8_t, 4>;  // blue, green, red, alpha
  // One pixel painted over the background; outside the picture it is left out.
  struct Dot {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    Bgra colour{};
  };
  struct Picture {
    Bgra colour{};
    std::vector<Dot> dots;
  };
  // What a window renders as, or the failure text.
  using Look = std::expected<Picture, std::string>;
  // A window without a scripted look renders light grey.
  static constexpr Bgra kDefaultColour{0xF0, 0xF0, 0xF0, 0xFF};

  struct Capture {
    std::uint64_t window = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Capture&) const = default;
  };

  std::expected<BgraImage, std::string> capture(std::uint64_t window, std::uint32_t width,
                                                std::uint32_t height) override;

  // Replaces every window's look.
  void set_looks(std::map<std::uint64_t, Look> looks);
  std::vector<Capture> captures() const;

 private:
  mutable std::mutex mu_;
  std::map<std::uint64_t, Look> looks_;
  std::vector<Capture> captures_;
};

}  // namespace korva::platform::sim
