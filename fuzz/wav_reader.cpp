// The WAV reader of the headless file transcription: the header walk and the
// samples. Any bytes give a format or a refusal, and samples never hold more
// than the file's own bytes could carry.
#include <cstddef>
#include <cstdint>

#include "audio/wav_reader.h"
#include "fuzz_check.h"
#include "memory_file.h"

namespace audio = korva::audio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemoryFile file(data, size);
  if (!file.ok()) return 0;
  auto format = audio::read_wav_format(file.path());
  if (!format) return 0;
  FUZZ_CHECK(format->channels > 0 && format->bits_per_sample > 0);
  (void)audio::sample_format_name(format->format);
  auto samples = audio::read_wav_i16_samples_as_floats(file.path());
  if (!samples) return 0;
  FUZZ_CHECK(format->format == audio::WavSampleFormat::Int && format->bits_per_sample == 16);
  FUZZ_CHECK(samples->size() * 2 <= size);
  for (float s : *samples) FUZZ_CHECK(s >= -1.0001f && s <= 1.0f);
  return 0;
}
