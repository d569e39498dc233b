// Tray icon pictures from PNG files.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "platform/tray.h"

namespace korva::feedback {

// Decodes the PNG file into 8-bit RGBA pixels; the error is the decoder's text.
std::expected<platform::TrayImage, std::string> decode_png_file(const std::filesystem::path& file);

}  // namespace korva::feedback
