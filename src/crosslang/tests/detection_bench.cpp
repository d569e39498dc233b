// What settling a translation's source language costs before anything is
// sent: the detection alone, and the detection with the check that a reading
// in the target's own language holds (each run of words left out in turn),
// for a short chat message and a long one. The long one is about what a read
// of a conversation hands over at most.
#include <string>

#include <benchmark/benchmark.h>

#include "crosslang/detection.h"

namespace korva::crosslang {
namespace {

const std::string kShortEnglish = "See you tomorrow at the station";
const std::string kShortFrench = "On se voit demain à la gare";  // read as English by a close call

std::string long_english() {
  std::string text;
  while (text.size() < 1500)
    text += "Hey, are you coming to the party tomorrow night? Let me know so I can save you a seat. ";
  return text;
}

void BM_DetectLanguage(benchmark::State& state, const std::string& text) {
  (void)detect_language(kWarmUpText);  // the models loaded before timing
  for (auto _ : state) benchmark::DoNotOptimize(detect_language(text));
}

void BM_DetectSourceLanguage(benchmark::State& state, const std::string& text, const char* target) {
  (void)detect_language(kWarmUpText);
  for (auto _ : state) benchmark::DoNotOptimize(detect_source_language(text, target));
}

BENCHMARK_CAPTURE(BM_DetectLanguage, short_english, kShortEnglish)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DetectSourceLanguage, short_english_into_english, kShortEnglish, "en")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DetectSourceLanguage, short_french_into_english, kShortFrench, "en")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DetectSourceLanguage, short_english_into_french, kShortEnglish, "fr")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DetectLanguage, long_english, long_english())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DetectSourceLanguage, long_english_into_english, long_english(), "en")
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korva::crosslang

BENCHMARK_MAIN();
