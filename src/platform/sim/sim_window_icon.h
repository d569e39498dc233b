// A scriptable default window icon: an image, or the failure a test asks for.
#pragma once

#include <mutex>

#include "platform/window_icon.h"

namespace korva::platform::sim {

class SimWindowIcon final : public WindowIconSource {
 public:
  // A 2 x 2 opaque image until a test sets something else.
  SimWindowIcon();

  void set_image(RgbaImage image);
  void set_failure(IconError error);
  int loads() const;

  std::expected<RgbaImage, IconError> load_default_icon() override;

 private:
  mutable std::mutex mu_;
  std::expected<RgbaImage, IconError> next_;
  int loads_ = 0;
};

}  // namespace korva::platform::sim
