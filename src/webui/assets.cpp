#include "webui/assets.h"

#include <brotli/decode.h>

namespace korva::webui {

const AssetEntry* find_entry(const AssetTable& table, std::string_view key) {
  if (table.entries.empty() || table.displacements.empty()) return nullptr;
  std::size_t slot = phf_slot(phf_hashes(key, table.seed), table.displacements, table.entries.size());
  const AssetEntry& e = table.entries[slot];
  return e.key == key ? &e : nullptr;
}

std::optional<std::string> decode_stream(std::span<const std::uint8_t> stored, std::size_t size) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  // Like Brotli's one-shot decoder: the ring buffer is allocated once at its
  // full size instead of growing (and being copied) as the output grows.
  BrotliDecoderSetParameter(state, BROTLI_DECODER_PARAM_DISABLE_RING_BUFFER_REALLOCATION, 1);
  // The length is known, so the decoder writes straight into the result: no
  // intermediate buffers and no growth.
  std::string out(size, '\0');
  std::size_t avail_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  std::size_t avail_out = out.size();
  auto* next_out = reinterpret_cast<std::uint8_t*>(out.data());
  BrotliDecoderResult r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
  if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT && avail_out == 0) {
    // A full buffer can stop the decoder before it reads what follows the
    // last byte; with room for one more byte it must end without writing it.
    std::uint8_t spare = 0;
    std::uint8_t* spare_out = &spare;
    std::size_t spare_avail = 1;
    r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &spare_avail, &spare_out, nullptr);
    if (spare_avail == 0) r = BROTLI_DECODER_RESULT_ERROR;  // longer than recorded
  }
  // Success means the stream ended with every input byte used and every
  // output byte written.
  bool ok = r == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0 && avail_out == 0;
  BrotliDecoderDestroyInstance(state);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::string> TableAssets::get(std::string_view key) const {
  const AssetEntry* e = find_entry(table_, key);
  if (!e) return std::nullopt;
  return decode_stream(e->stream(), e->size);
}

std::vector<CspHash> TableAssets::page_hashes(std::string_view page) const {
  std::vector<CspHash> out(table_.global_hashes.begin(), table_.global_hashes.end());
  for (const PageHashes& p : table_.page_hashes) {
    if (p.page == page) out.insert(out.end(), p.hashes.begin(), p.hashes.end());
  }
  return out;
}

}  // namespace korva::webui
