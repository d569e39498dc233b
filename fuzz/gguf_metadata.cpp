// The GGUF metadata reader over a file prefix: any bytes give a map or an error,
// and a "need more" error always asks for more than it was given.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "fuzz_check.h"
#include "models/gguf.h"

namespace models = korva::models;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view prefix(reinterpret_cast<const char*>(data), size);
  auto parsed = models::parse_gguf_metadata(prefix);
  if (auto* error = std::get_if<models::GgufParseError>(&parsed)) {
    if (error->kind == models::GgufParseError::Kind::NeedMore) FUZZ_CHECK(error->end > size);
    return 0;
  }
  const auto& map = std::get<models::GgufMap>(parsed);
  FUZZ_CHECK(map.size() <= 7);  // only the kept keys
  models::GgufMetadata metadata = models::gguf_metadata_from_map(map);
  if (metadata.languages) FUZZ_CHECK(metadata.languages->size() <= models::kGgufMaxKeptArray);
  for (const char* key : {"stt.capability.streaming", "stt.capability.translate", "stt.capability.lang_detect"}) {
    (void)models::gguf_flag(map, key);
  }
  if (metadata.architecture) (void)models::is_known_stt_architecture(*metadata.architecture);
  return 0;
}
