// The default window icon on Linux: a PNG compiled into the executable,
// decoded to RGBA when the application context is built.
#pragma once

#include <string_view>

#include "platform/window_icon.h"

namespace korva::platform::linux_impl {

// The product icon's PNG bytes (128 x 128, RGBA).
std::string_view embedded_icon_png();

// Decodes `png` into straight RGBA rows, top to bottom.
std::expected<RgbaImage, IconError> decode_png_icon(std::string_view png);

class PngWindowIcon final : public WindowIconSource {
 public:
  std::expected<RgbaImage, IconError> load_default_icon() override;
};

}  // namespace korva::platform::linux_impl
