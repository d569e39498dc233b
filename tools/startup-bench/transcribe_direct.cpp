// The baseline of the start-up benchmark: one 16 kHz mono 16-bit WAV file
// transcribed by calling the speech library straight from one process, the
// way a program without korva's worker, settings and clean-up would: read the
// samples, convert them to floats, initialise the backends, load the model on
// the CPU, run once, print the text.
//
//   transcribe-direct MODEL.gguf FILE.wav
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <transcribe.h>

namespace {

std::uint32_t u32_at(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The samples of the file's data chunk; empty when there is none.
std::vector<std::int16_t> read_samples(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::uint32_t size = u32_at(&bytes[at + 4]);
    if (std::memcmp(&bytes[at], "data", 4) == 0) {
      const std::size_t n = std::min<std::size_t>(size, bytes.size() - at - 8) / 2;
      std::vector<std::int16_t> samples(n);
      std::memcpy(samples.data(), &bytes[at + 8], n * 2);
      return samples;
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

int fail(const char* what, std::int32_t status) {
  const char* text = transcribe_status_string(status);
  std::fprintf(stderr, "%s: %s\n", what, text ? text : "unknown status");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s MODEL.gguf FILE.wav\n", argv[0]);
    return 2;
  }
  const std::vector<std::int16_t> raw = read_samples(argv[2]);
  if (raw.empty()) {
    std::fprintf(stderr, "%s: no samples\n", argv[2]);
    return 2;
  }
  std::vector<float> samples(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) samples[i] = static_cast<float>(raw[i]) / 32767.0f;

  if (auto s = transcribe_init_backends_default(); s != 0) return fail("init backends", s);
  transcribe_model_load_params load;
  transcribe_model_load_params_init(&load);
  transcribe_model* model = nullptr;
  if (auto s = transcribe_model_load_file(argv[1], &load, &model); s != 0) return fail("load", s);
  transcribe_session_params session_params;
  transcribe_session_params_init(&session_params);
  transcribe_session* session = nullptr;
  if (auto s = transcribe_session_init(model, &session_params, &session); s != 0) return fail("session", s);
  transcribe_run_params run;
  transcribe_run_params_init(&run);
  if (auto s = transcribe_run(session, samples.data(), static_cast<std::int32_t>(samples.size()), &run); s != 0)
    return fail("run", s);
  std::printf("text: %s\n", transcribe_full_text(session));
  transcribe_session_free(session);
  transcribe_model_free(model);
  return 0;
}
