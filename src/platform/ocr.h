// The text-recognition seam: an engine for the languages of the person's
// profile that finds the lines of text in a 32-bit picture, each with the
// boxes of its words.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_capture.h"

namespace korva::platform {

// A word's box in the picture's pixels.
struct OcrWordBox {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  bool operator==(const OcrWordBox&) const = default;
};

// One recognised line. Each read of the engine's result may fail on its own:
// none stands for a failed read (the text, the word list, one word's box).
struct OcrLine {
  std::optional<std::string> text;  // UTF-8
  std::optional<std::vector<std::optional<OcrWordBox>>> words;
  bool operator==(const OcrLine&) const = default;
};

struct OcrError {
  std::string operation;  // the failed step ("SoftwareBitmap", "RecognizeAsync", "Lines", …)
  std::string message;    // the system's text for the failure
  // "{operation}: {message}".
  std::string display() const { return operation + ": " + message; }
};

class OcrEngine {
 public:
  virtual ~OcrEngine() = default;
  // The largest width or height the engine takes; none when it does not say.
  virtual std::optional<std::uint32_t> max_image_dimension() = 0;
  // The lines of `image` in reading order; a line that cannot be fetched is none.
  // `stop` is asked now and then while the engine works; once it answers true
  // the engine gives up and fails, so a recognition that stalls cannot hold
  // its thread past the caller's limit.
  virtual std::expected<std::vector<std::optional<OcrLine>>, OcrError> recognize(const BgraImage& image,
                                                                                 const std::function<bool()>& stop) = 0;
};

class Ocr {
 public:
  virtual ~Ocr() = default;
  // An engine for the first of the profile's languages that has one installed;
  // null when none has (or the engine cannot be made).
  virtual std::unique_ptr<OcrEngine> engine_for_profile_languages() = 0;
};

}  // namespace korva::platform
