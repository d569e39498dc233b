// Decoding the embedded front end: the provider's decode of every entry
// against Brotli's one-shot decoder over the same streams into ready buffers,
// the fastest a decode can be. Counters: bytes decoded per second and the
// stored size as a share of the decoded size.
#include <brotli/decode.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "webui/assets.h"
#include "webui/front_end.h"

namespace {

using korva::webui::AssetEntry;

// Sums each entry's decoded size, which is the byte total both counters are based on.
std::size_t total_size(std::span<const AssetEntry> entries) {
  std::size_t n = 0;
  for (const AssetEntry& e : entries) n += e.size;
  return n;
}

// Runs after the timing loop. Bytes processed is the decoded total once per iteration.
// stored_share is the stored total divided by the decoded total: 30000 stored for 120000 decoded
// gives 0.25. An empty table reports 0 rather than dividing by zero.
void set_counters(benchmark::State& state, std::span<const AssetEntry> entries) {
  std::size_t stored = 0;
  for (const AssetEntry& e : entries) stored += e.stored_size;
  std::size_t decoded = total_size(entries);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * decoded));
  state.counters["stored_share"] = decoded ? static_cast<double>(stored) / static_cast<double>(decoded) : 0.0;
}

// Only the lookups and decodes are timed, because the provider is built before the loop; each
// iteration requests every key in the order iterate yields them.
void TableDecode(benchmark::State& state) {
  korva::webui::TableAssets assets(korva::webui::front_end_table());
  for (auto _ : state) {
    for (const AssetEntry& e : assets.iterate()) {
      auto bytes = assets.get(e.key);
      // Keeps each result observable so the compiler cannot discard the call.
      benchmark::DoNotOptimize(bytes);
    }
  }
  set_counters(state, assets.iterate());
}
BENCHMARK(TableDecode)->Unit(benchmark::kMicrosecond);

// Output buffers sized to each entry's decoded size are allocated once before the timing loop, so
// iterations measure only decompression into ready memory.
void OneShotBrotli(benchmark::State& state) {
  korva::webui::AssetTable table = korva::webui::front_end_table();
  std::vector<std::string> out;
  for (const AssetEntry& e : table.entries) out.emplace_back(e.size, '\0');
  for (auto _ : state) {
    for (std::size_t i = 0; i < table.entries.size(); ++i) {
      const AssetEntry& e = table.entries[i];
      // The size is reset on every pass because BrotliDecoderDecompress takes the buffer size in
      // and writes the decoded length back.
      std::size_t size = out[i].size();
      BrotliDecoderDecompress(e.stored_size, e.stored, &size, reinterpret_cast<std::uint8_t*>(out[i].data()));
      benchmark::DoNotOptimize(out[i].data());
    }
  }
  set_counters(state, table.entries);
}
BENCHMARK(OneShotBrotli)->Unit(benchmark::kMicrosecond);

// Matches OneShotBrotli except that a zero-filled string is allocated per entry inside the loop,
// so the gap between the two shows the allocation cost.
void OneShotFresh(benchmark::State& state) {
  korva::webui::AssetTable table = korva::webui::front_end_table();
  for (auto _ : state) {
    for (const AssetEntry& e : table.entries) {
      std::string out(e.size, '\0');
      std::size_t size = out.size();
      BrotliDecoderDecompress(e.stored_size, e.stored, &size, reinterpret_cast<std::uint8_t*>(out.data()));
      benchmark::DoNotOptimize(out.data());
    }
  }
  set_counters(state, table.entries);
}
BENCHMARK(OneShotFresh)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
