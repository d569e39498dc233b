// The audio file decoder's entry: container and codec checks, then decoding and
// conversion to mono 16 kHz. Any bytes give samples or an error, and every
// sample is a finite number.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "audio/decode.h"
#include "fuzz_check.h"
#include "memory_file.h"

namespace audio = korva::audio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemoryFile file(data, size);
  if (!file.ok()) return 0;
  auto decoded = audio::decode_audio_file(file.path());
  if (!decoded) {
    (void)decoded.error().display();
    return 0;
  }
  for (float s : *decoded) FUZZ_CHECK(std::isfinite(s));
  return 0;
}
