// The frames of the worker's pipes, read as the worker reads requests (first
// input byte even) or as the supervisor reads replies (odd): frame after frame
// until the end or the first error. Every decoded message must survive being
// written and read again unchanged.
#include <cstddef>
#include <cstdint>

#include "engine/protocol/frame.h"
#include "fuzz_check.h"
#include "memory_file.h"

namespace engine = korva::engine;

namespace {

constexpr int kMostFrames = 16;

std::uint32_t u32_at(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Whether an audio section claims far more bytes than the input has left. The
// reader takes memory for a claimed section before it reads it (straight into
// the samples, untouched until then); that costs nothing in the program, but
// under the sanitizers every such claim is slow enough to stall the fuzzer.
bool claims_far_more_audio_than_given(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint64_t kSlack = 1 << 20;
  std::size_t at = 0;
  for (int i = 0; i < kMostFrames && at + 4 <= size; ++i) {
    std::uint64_t json_length = u32_at(data + at);
    if (json_length > size - at - 4) return false;
    at += 4 + json_length;
    if (at + 4 > size) return false;
    std::uint64_t audio_length = u32_at(data + at);
    at += 4;
    if (audio_length > size - at + kSlack) return true;
    if (audio_length > size - at) return false;
    at += audio_length;
  }
  return false;
}

void check_request(const engine::Request& request) {
  auto text = engine::encode_request(request);
  if (!text) return;  // a load path that is not UTF-8 is refused on the way out
  auto again = engine::decode_request(*text);
  FUZZ_CHECK(again.has_value());
  auto text_again = engine::encode_request(*again);
  FUZZ_CHECK(text_again.has_value() && *text_again == *text);
}

void check_response(const engine::Response& response) {
  std::string text = engine::encode_response(response);
  auto again = engine::decode_response(text);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(engine::encode_response(*again) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool replies = data[0] % 2 == 1;
  if (claims_far_more_audio_than_given(data + 1, size - 1)) return 0;
  MemoryFile file(data + 1, size - 1);
  if (!file.ok()) return 0;
  engine::FrameInput in(file.fd(), 64);  // a small buffer, so reads straddle it
  for (int i = 0; i < kMostFrames; ++i) {
    if (replies) {
      auto frame = engine::read_response_frame(in);
      if (!frame || !*frame) break;
      check_response((*frame)->response);
    } else {
      auto frame = engine::read_request_frame(in);
      if (!frame || !*frame) break;
      check_request((*frame)->request);
    }
  }
  return 0;
}
