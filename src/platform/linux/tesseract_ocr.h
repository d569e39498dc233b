// The text-recognition seam on Linux: the tesseract engine (opened on first
// use) with the trained data of the first of the person's languages that has
// it installed. Each engine holds its own initialised recogniser; a
// recognition runs under a monitor that asks the caller's stop check between
// words and ends the recognition once it answers true.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ocr.h"

namespace korva::platform::linux_impl {

// The engine keeps picture coordinates in 16 bits.
inline constexpr std::uint32_t kTesseractMaxDimension = 32767;

// The trained-data name of a language tag's language ("en-US" → "eng",
// "zh-Hant-TW" → "chi_tra"); none for a language the table does not know.
std::optional<std::string> tesseract_language(std::string_view tag);

class TesseractOcr final : public Ocr {
 public:
  // The person's languages as tags, in preference order.
  using LanguageSource = std::function<std::vector<std::string>()>;
  // `data_dir`: the folder of the trained data (empty: TESSDATA_PREFIX, else
  // the engine's own default).
  explicit TesseractOcr(LanguageSource languages, std::string data_dir = {});
  std::unique_ptr<OcrEngine> engine_for_profile_languages() override;

 private:
  LanguageSource languages_;
  std::string data_dir_;
};

}  // namespace korva::platform::linux_impl
