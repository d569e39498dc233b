// What a person waits for after releasing the dictation key: the engine thread
// and the real worker process (the korva executable) with the sphinx stand-in's
// general English model, a take spoken by espeak-ng streamed to it as the
// recorder would, then the time from the finalize request to the take's text.
// Beside it, the same audio transcribed in one batch run, as a transcription of
// the saved recording is. Takes of about 3 s and 13 s; the live pass's speed
// (streamed audio over the worker's compute time) is reported as a counter and
// must stay above 1, or the preview falls behind the speech.
//
// Every stream waits until the worker has answered each of its feeds before the
// release, as when the live pass keeps up with the speech, so the figure is the
// finalize's own cost and not a backlog of feeds.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/channel.h"
#include "engine/supervisor/engine.h"
#include "testing/standin_models.h"

#ifndef KORVA_BIN
#error "KORVA_BIN must name the korva executable"
#endif

namespace {

using namespace korva;
using namespace korva::engine;
using namespace std::chrono_literals;
namespace tt = transcribe_testing;

constexpr std::size_t kChunk = 1600;  // 100 ms, what one feed carries

const char* const kShort = "i would like a cup of coffee";
const char* const kLong =
    "this morning i walked to the station and took the early train into the city where i met an old friend "
    "for breakfast and we talked about our plans for the summer holidays by the sea with both of our families";

// `text` spoken by espeak-ng at 16 kHz, with the short silences a take has around the speech; the samples
// are 16-bit values over 32767, as a saved recording reads back. Empty when the tools are missing.
std::vector<float> spoken(const std::string& text) {
  const std::string cmd = "espeak-ng -v en-us -s 150 --stdout '" + text +
                          "' | sox -t wav - -r 16000 -c 1 -b 16 -e signed-integer -t raw - pad 0.3 0.5";
  std::vector<float> out;
  std::FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return out;
  std::int16_t buf[4096];
  for (std::size_t n; (n = std::fread(buf, sizeof buf[0], 4096, pipe)) > 0;)
    for (std::size_t k = 0; k < n; ++k) out.push_back(static_cast<float>(buf[k]) / 32767.0f);
  if (::pclose(pipe) != 0) out.clear();
  return out;
}

const std::vector<float>& take(int which) {
  static const std::vector<float> short_take = spoken(kShort);
  static const std::vector<float> long_take = spoken(kLong);
  return which == 0 ? short_take : long_take;
}

// One engine thread over the real worker with the general model loaded, kept for every benchmark.
class Fixture {
 public:
  static Fixture& get() {
    static Fixture f;
    return f;
  }
  bool ready() const { return ready_; }
  const std::string& error() const { return error_; }

  template <typename T, typename Make>
  T ask(Make make) {
    auto [tx, rx] = reply_channel<T>();
    (void)engine_.commands.send(make(std::move(tx)));
    auto answer = rx.recv();
    if (!answer) std::abort();
    return std::move(*answer);
  }

  std::uint64_t epoch() const { return shared_->cancel_epoch.load(); }
  void feed(std::vector<float> chunk, std::uint64_t id) {
    (void)engine_.commands.send(command::StreamFeed{std::move(chunk), id});
  }

 private:
  Fixture() {
    const auto path = std::filesystem::temp_directory_path() / ("korva-stream-finish-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    model_ = tt::write_model(path / "sphinx-general.gguf", tt::sphinx_model()).string();
    auto env = std::make_shared<WorkerEnvironment>();
    env->program = KORVA_BIN;
    shared_ = std::make_shared<SupervisorShared>(true, env);
    engine_ = start_engine_supervisor(shared_);
    auto loaded = ask<std::expected<LoadedInfo, EngineRunError>>([&](auto tx) {
      return command::Load{std::move(tx), LoadSpec{model_, DeviceSelector::automatic(), ComputeBackend::Cpu}};
    });
    if (!loaded) {
      error_ = "the model did not load: " + loaded.error().display();
      return;
    }
    ready_ = true;
  }
  ~Fixture() {
    engine_.commands.reset();
    if (engine_.thread.joinable()) engine_.thread.join();
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(model_).parent_path(), ec);
  }

  std::string model_;
  std::shared_ptr<SupervisorShared> shared_;
  EngineThread engine_;
  bool ready_ = false;
  std::string error_;
};

// Counts the answered feeds and adds up their compute time.
struct Answered {
  std::mutex mu;
  std::size_t feeds = 0;
  double compute = 0.0;
};

void BM_ReleaseToText(benchmark::State& state) {
  Fixture& f = Fixture::get();
  const std::vector<float>& audio = take(static_cast<int>(state.range(0)));
  if (audio.empty()) return state.SkipWithError("espeak-ng or sox is missing");
  if (!f.ready()) return state.SkipWithError(f.error().c_str());
  const std::size_t chunks = (audio.size() + kChunk - 1) / kChunk;
  double streamed = 0.0, computed = 0.0;
  std::string text;
  std::uint64_t next_id = 1;
  for (auto _ : state) {
    auto answered = std::make_shared<Answered>();
    LiveStream live;
    live.stream_id = next_id++;
    live.epoch = f.epoch();
    live.callback = [answered](StreamFeedUpdate u) {
      std::lock_guard lock(answered->mu);
      ++answered->feeds;
      answered->compute += std::chrono::duration<double>(u.compute).count();
    };
    const std::uint64_t id = live.stream_id;
    auto started = f.ask<std::expected<void, EngineRunError>>([&](auto tx) {
      return command::StreamStart{std::move(tx), RunOptions{}, StreamOptions{}, std::move(live)};
    });
    if (!started) return state.SkipWithError(("the stream did not start: " + started.error().display()).c_str());
    for (std::size_t at = 0; at < audio.size(); at += kChunk) {
      std::vector<float> chunk(audio.begin() + static_cast<std::ptrdiff_t>(at),
                               audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), at + kChunk)));
      f.feed(std::move(chunk), id);
    }
    // The key is released once the worker has answered every feed.
    const auto give_up = std::chrono::steady_clock::now() + 10min;
    while (true) {
      {
        std::lock_guard lock(answered->mu);
        if (answered->feeds == chunks) break;
      }
      if (std::chrono::steady_clock::now() > give_up) return state.SkipWithError("the feeds were not all answered");
      std::this_thread::sleep_for(1ms);
    }
    const auto t0 = std::chrono::steady_clock::now();
    auto done = f.ask<std::expected<std::optional<StreamFinalized>, EngineRunError>>(
        [&](auto tx) { return command::StreamFinalize{std::move(tx), id, f.epoch(), false}; });
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(waited);
    if (!done || !*done) return state.SkipWithError("the stream was not finalized");
    text = (*done)->text.full;
    std::lock_guard lock(answered->mu);
    streamed += static_cast<double>(audio.size()) / 16000.0;
    computed += answered->compute;
  }
  state.counters["audio_s"] = static_cast<double>(audio.size()) / 16000.0;
  state.counters["live_x_realtime"] = computed > 0 ? streamed / computed : 0.0;
  state.SetLabel(text);
}

void BM_BatchRun(benchmark::State& state) {
  Fixture& f = Fixture::get();
  const std::vector<float>& audio = take(static_cast<int>(state.range(0)));
  if (audio.empty()) return state.SkipWithError("espeak-ng or sox is missing");
  if (!f.ready()) return state.SkipWithError(f.error().c_str());
  std::string text;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto done = f.ask<std::expected<Transcript, EngineRunError>>([&](auto tx) {
      return command::Transcribe{std::move(tx), audio, RunOptions{}, f.epoch()};
    });
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (!done) return state.SkipWithError(("the run failed: " + done.error().display()).c_str());
    text = done->text;
  }
  state.counters["audio_s"] = static_cast<double>(audio.size()) / 16000.0;
  state.SetLabel(text);
}

BENCHMARK(BM_ReleaseToText)->ArgName("take")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BatchRun)->ArgName("take")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
