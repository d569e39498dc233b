/*
 * Hands out the last image or error set, the same value on every load until a setter replaces it,
 * and counts loads under mu_; until a setter runs, the value is a 2 x 2 image of four RGBA pixels.
 */
#include "platform/sim/sim_window_icon.h"

namespace korva::platform::sim {

SimWindowIcon::SimWindowIcon()
    : next_(RgbaImage{2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255}}) {}

void SimWindowIcon::set_image(RgbaImage image) {
  std::lock_guard lock(mu_);
  next_ = std::move(image);
}

void SimWindowIcon::set_failure(IconError error) {
  std::lock_guard lock(mu_);
  next_ = std::unexpected(std::move(error));
}

int SimWindowIcon::loads() const {
  std::lock_guard lock(mu_);
  return loads_;
}

std::expected<RgbaImage, IconError> SimWindowIcon::load_default_icon() {
  std::lock_guard lock(mu_);
  ++loads_;
  return next_;
}

}  // namespace korva::platform::sim
