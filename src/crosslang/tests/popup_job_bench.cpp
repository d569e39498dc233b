// How long a read that streams into the popup takes to end once a newer read
// takes the popup: from set_current_job of the newer job until the older
// read's wait has returned (its request dropped, its helper thread joined).
// The older read is asleep, waiting for the provider's next part.
#include <thread>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "base/channel.h"
#include "crosslang/job_run.h"
#include "http_server.h"

namespace korva::crosslang {
namespace {

using catalog::testing::HttpServer;
using catalog::testing::Reply;
using catalog::testing::Route;

void BM_NewerReadEndsAStreamingRead(benchmark::State& state) {
  HttpServer server;
  Reply held;
  held.chunked = true;
  held.headers = {{"Content-Type", "text/event-stream"}};
  nlohmann::json part = {{"choices", {{{"delta", {{"content", "Hello"}}}, {"finish_reason", nullptr}}}}};
  held.pieces = {"data: " + part.dump() + "\n\n"};
  held.hold = true;  // nothing more until the server lets go
  Route route;
  route.replies = {held};
  server.route("/v1/chat/completions", route);

  TranslationProvider provider;
  provider.provider.id = "custom";
  provider.provider.base_url = server.url("/v1");
  provider.provider.api_format = settings::PostProcessApiFormat::OpenAi;
  provider.api_key = "sk-bench-0123456789";
  provider.model = "m1";
  TranslationClient client({}, nullptr, [](std::string_view, std::string_view) { return std::nullopt; });
  const TranslateRequest request{"Hallo zusammen, wie geht es euch?", "en", std::nullopt, std::nullopt, false};
  PopupJobSlot slot;
  RealClock real;

  for (auto _ : state) {
    auto job = PopupJob::create();
    slot.set_current_job(job, PopupJobKind::Read);
    auto [shown_tx, shown] = channel<bool>();
    std::thread read([&, tx = shown_tx] {
      benchmark::DoNotOptimize(stream_translation_to_popup(client, *job, request, provider,
                                                           [&](const std::string&) { (void)tx.send(true); }));
    });
    if (!shown.recv_for(real, std::chrono::seconds(10))) {
      state.SkipWithError("the read never showed its first part");
      slot.set_current_job(PopupJob::create(), PopupJobKind::Read);
      read.join();
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    slot.set_current_job(PopupJob::create(), PopupJobKind::Read);
    read.join();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  server.release();
}
BENCHMARK(BM_NewerReadEndsAStreamingRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
}  // namespace korva::crosslang

BENCHMARK_MAIN();
