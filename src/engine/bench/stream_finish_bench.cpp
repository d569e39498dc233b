// What a person waits for after releasing the dictation key: the engine thread
// and the real worker process (the korva executable) with the sphinx stand-in's
// general English model, a take spoken by espeak-ng streamed to it as the
// recorder would, then the time from the finalize request to the take's text.
// Beside it, the same audio transcribed in one batch run, as a transcription of
// the saved recording is. Takes of about 3 s and 13 s (one breath), and of about
// 60 s and 120 s (sentences with the short pause of a breath between them); the
// live pass's speed (streamed audio over the worker's compute time) is reported
// as a counter and must stay above 1, or the preview falls behind the speech.
//
// BM_WordErrorRate reports the stand-in's word error rate (counter wer_percent)
// on its own set of sentences of several lengths, voices and speeds, each a
// batch run through the worker as a transcription of a recording is, so that a
// change to the decoding shows what it costs in words as well as in time.
//
// Every stream waits until the worker has answered each of its feeds before the
// release, as when the live pass keeps up with the speech, so the figure is the
// finalize's own cost and not a backlog of feeds.
#include <algorithm>
#include <cctype>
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
// About a minute of dictation with a breath between its sentences.
const std::vector<std::string> kMinute = {
    "this morning i walked to the station and took the early train into the city",
    "i met an old friend for breakfast and we talked about our plans for the summer",
    "we would like to spend two weeks by the sea with both of our families",
    "the children want to swim every day and my friend wants to go sailing",
    "in the afternoon i went back to the office and answered my mail",
    "there were many questions about the new project and i wrote long answers to most of them",
    "tomorrow i will call the manager and ask for more time to finish the report",
    "after that we will meet the team and decide who does what next week",
    "i hope the weather stays nice so that we can have lunch in the garden",
    "please remind me to buy bread and milk on the way home tonight",
    "the children asked if we could visit their grandparents on the farm next month",
};

// `text` spoken by espeak-ng at 16 kHz, with `lead` and `tail` seconds of silence around the speech; the
// samples are 16-bit values over 32767, as a saved recording reads back. Empty when the tools are missing.
std::vector<float> spoken(const std::string& text, const std::string& voice = "en-us", int speed = 150,
                          double lead = 0.3, double tail = 0.5) {
  const std::string cmd = "espeak-ng -v " + voice + " -s " + std::to_string(speed) + " --stdout '" + text +
                          "' | sox -D -t wav - -r 16000 -c 1 -b 16 -e signed-integer -t raw - pad " +
                          std::to_string(lead) + " " + std::to_string(tail);
  std::vector<float> out;
  std::FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return out;
  std::int16_t buf[4096];
  for (std::size_t n; (n = std::fread(buf, sizeof buf[0], 4096, pipe)) > 0;)
    for (std::size_t k = 0; k < n; ++k) out.push_back(static_cast<float>(buf[k]) / 32767.0f);
  if (::pclose(pipe) != 0) out.clear();
  return out;
}

// The sentences one after the other, `times` over, each followed by the pause of a breath; empty when a
// sentence could not be spoken.
std::vector<float> spoken_paragraph(const std::vector<std::string>& sentences, int times) {
  std::vector<float> out(4800, 0.0f);
  for (int k = 0; k < times; ++k) {
    for (const std::string& sentence : sentences) {
      const std::vector<float> said = spoken(sentence, "en-us", 150, 0.0, 0.6);
      if (said.empty()) return {};
      out.insert(out.end(), said.begin(), said.end());
    }
  }
  return out;
}

const std::vector<float>& take(int which) {
  static const std::vector<float> short_take = spoken(kShort);
  static const std::vector<float> long_take = spoken(kLong);
  static const std::vector<float> minute_take = spoken_paragraph(kMinute, 1);
  static const std::vector<float> two_minute_take = spoken_paragraph(kMinute, 2);
  switch (which) {
    case 0: return short_take;
    case 1: return long_take;
    case 2: return minute_take;
    default: return two_minute_take;
  }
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

// The words of `text` in lower case, with only letters and apostrophes.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text + " ") {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u) || c == '\'') {
      word += static_cast<char>(std::tolower(u));
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      word.clear();
    }
  }
  return out;
}

// Word-level edit distance: substitutions, insertions and deletions.
std::size_t word_errors(const std::vector<std::string>& ref, const std::vector<std::string>& hyp) {
  std::vector<std::size_t> row(hyp.size() + 1);
  for (std::size_t j = 0; j <= hyp.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= ref.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= hyp.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[hyp.size()];
}

struct Spoken {
  std::string text;
  std::vector<float> audio;
};

// Sentences from two words to twenty, each in several voices and speeds, with the lead and tail a take has.
const std::vector<Spoken>& accuracy_set() {
  static const std::vector<Spoken> set = [] {
    const char* const sentences[] = {
        "yes please",
        "call me later",
        "i would like a cup of coffee",
        "the weather is nice today",
        "where is the nearest bank",
        "please send the report to my manager by friday",
        "remind me to water the plants",
        "open the door and turn on the lights",
        "my phone number has changed since last year",
        "he forgot his keys at the office again",
        "we need to buy bread milk and eggs on the way home tonight",
        "our flight was delayed by two hours because of the storm",
        "i think we should move the meeting to thursday because half of the team is away on monday",
        "if you have any questions about the project please write to me before the end of the week",
    };
    struct Voice {
      const char* name;
      int speed;
    };
    const Voice voices[] = {{"en-us", 140}, {"en-gb", 175}, {"en-us+m3", 120}, {"en+f3", 160}};
    std::vector<Spoken> out;
    for (const char* sentence : sentences) {
      for (const Voice& v : voices) {
        Spoken s{sentence, spoken(sentence, v.name, v.speed)};
        if (s.audio.empty()) return std::vector<Spoken>{};
        out.push_back(std::move(s));
      }
    }
    return out;
  }();
  return set;
}

void BM_WordErrorRate(benchmark::State& state) {
  Fixture& f = Fixture::get();
  const std::vector<Spoken>& set = accuracy_set();
  if (set.empty()) return state.SkipWithError("espeak-ng or sox is missing");
  if (!f.ready()) return state.SkipWithError(f.error().c_str());
  std::size_t errors = 0, words = 0;
  for (auto _ : state) {
    errors = words = 0;
    for (const Spoken& s : set) {
      auto done = f.ask<std::expected<Transcript, EngineRunError>>([&](auto tx) {
        return command::Transcribe{std::move(tx), s.audio, RunOptions{}, f.epoch()};
      });
      if (!done) return state.SkipWithError(("the run failed: " + done.error().display()).c_str());
      const auto ref = words_of(s.text);
      errors += word_errors(ref, words_of(done->text));
      words += ref.size();
    }
  }
  state.counters["wer_percent"] = 100.0 * static_cast<double>(errors) / static_cast<double>(words);
  state.counters["words"] = static_cast<double>(words);
  state.counters["takes"] = static_cast<double>(set.size());
}

BENCHMARK(BM_ReleaseToText)
    ->ArgName("take")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_BatchRun)->ArgName("take")->Arg(0)->Arg(1)->Arg(2)->Arg(3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WordErrorRate)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
