// Throughput of a verified model download from a loopback server, next to the
// command-line pair `curl -o` + `sha256sum` fetching and hashing the same file
// from the same server, and to `curl -o` alone.
//
//   build/dev/src/catalog/catalog_bench [--benchmark_repetitions=N]
// KORVA_BENCH_MIB sets the file size (default 512).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <fmt/format.h>

#include "catalog/download.h"
#include "http_server.h"

namespace {

using korva::catalog::testing::HttpServer;
using korva::catalog::testing::Route;

// Shared data for all three benchmarks: a random file of the configured size, its SHA-256 as
// lowercase hex, and a loopback server serving it at /model.gguf.
struct Fixture {
  std::filesystem::path dir;
  std::filesystem::path source;
  std::uint64_t size = 0;
  std::string digest;
  std::unique_ptr<HttpServer> server;

  Fixture() {
    const char* mib = std::getenv("KORVA_BENCH_MIB");
    // The variable is read as a count of MiB. The default 512 gives 512 × 1048576 = 536870912
    // bytes.
    size = static_cast<std::uint64_t>(mib ? std::atoll(mib) : 512) * 1024 * 1024;
    // The process id in the directory name keeps concurrent runs apart.
    dir = std::filesystem::temp_directory_path() / fmt::format("korva-bench-{}", ::getpid());
    std::filesystem::create_directories(dir);
    source = dir / "model.gguf";
    // Incompressible content, hashed while it is written.
    std::ofstream out(source, std::ios::binary);
    // The fixed seed makes the content identical on every run. Each block of 65536 words (512 KiB)
    // is refilled from the generator before every write.
    std::mt19937_64 gen(42);
    std::vector<std::uint64_t> block(1 << 16);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    for (std::uint64_t written = 0; written < size;) {
      for (auto& w : block) w = gen();
      // The last write is cut to what remains, so a size that is not a multiple of 512 KiB still
      // comes out exact.
      auto n = std::min<std::uint64_t>(size - written, block.size() * sizeof(std::uint64_t));
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
      EVP_DigestUpdate(ctx, block.data(), n);
      written += n;
    }
    out.close();
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    // Two lowercase hex digits per byte, the form sha256sum prints.
    for (unsigned int i = 0; i < len; ++i) digest += fmt::format("{:02x}", md[i]);
    server = std::make_unique<HttpServer>();
    Route route;
    route.file = source;
    server->route("/model.gguf", route);
  }
  // The server is stopped before its file is deleted. Removal errors are ignored.
  ~Fixture() {
    server.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// The function-local static builds the fixture on first use, so the file is generated once, shared
// by every benchmark and removed at exit.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_DownloadWithVerification(benchmark::State& state) {
  Fixture& f = fixture();
  // Deleting the partial file before each iteration makes every download start from zero instead
  // of resuming.
  auto partial = f.dir / "model.gguf.partial";
  korva::catalog::DownloadProgressContext context{"bench", std::nullopt, 0};
  korva::catalog::CancelToken cancel;
  std::uint64_t events = 0;
  auto sink = [&events](const korva::catalog::DownloadEvent&) { ++events; };
  for (auto _ : state) {
    std::filesystem::remove(partial);
    auto r = korva::catalog::download_with_resume(context, f.server->url("/model.gguf"), partial,
                                                  f.size, f.digest, cancel, sink);
    // A failure or a cancellation skips the benchmark with the reason and stops the loop.
    if (!r || r->cancelled) {
      state.SkipWithError(r ? "cancelled" : r.error().display().c_str());
      break;
    }
  }
  std::filesystem::remove(partial);
  // Throughput counts the full file size once per iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size));
  // Reports the average number of progress events per download.
  state.counters["events"] = static_cast<double>(events) / static_cast<double>(state.iterations());
}

void BM_CurlThenSha256sum(benchmark::State& state) {
  Fixture& f = fixture();
  auto out = f.dir / "curl.out";
  // The digest goes to a side file so it can be compared with the fixture's digest after the loop.
  std::string command = fmt::format("curl -s -o '{}' '{}' && sha256sum '{}' > '{}.sum'", out.string(),
                                    f.server->url("/model.gguf"), out.string(), out.string());
  for (auto _ : state) {
    std::filesystem::remove(out);
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("curl or sha256sum failed");
      break;
    }
  }
  std::ifstream sum(out.string() + ".sum");
  std::string got;
  // sha256sum prints the digest as its first word, so one extraction gets it.
  sum >> got;
  if (got != f.digest) state.SkipWithError("sha256sum disagrees with the expected digest");
  std::filesystem::remove(out);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size));
}

// The fetch alone, without any check: what a verified download is measured
// against.
void BM_CurlAlone(benchmark::State& state) {
  Fixture& f = fixture();
  auto out = f.dir / "curl.out";
  std::string command = fmt::format("curl -s -o '{}' '{}'", out.string(), f.server->url("/model.gguf"));
  for (auto _ : state) {
    std::filesystem::remove(out);
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("curl failed");
      break;
    }
  }
  std::error_code ec;
  // This variant computes no hash, so only the fetched size is checked.
  if (std::filesystem::file_size(out, ec) != f.size) state.SkipWithError("curl fetched a file of another size");
  std::filesystem::remove(out);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size));
}

// Each benchmark runs three iterations timed by wall clock, which also covers the work done in the
// curl and sha256sum child processes.
BENCHMARK(BM_DownloadWithVerification)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlThenSha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
