// What settling a translation's source language costs before anything is
// sent: the detection alone, and the detection with the check that a reading
// in the target's own language is no close call (a nudge toward each other
// language of the text's scripts), for short chat messages and long
// selections. The nudges read at most the opening of a text, so past that
// the check adds a fixed cost whatever the length.
#include <string>

#include <benchmark/benchmark.h>

#include "crosslang/detection.h"

namespace korva::crosslang {
namespace {

const std::string kShortEnglish = "See you tomorrow at the station";
const std::string kShortFrench = "On se voit demain à la gare";  // read as English by a close call
const std::string kShortChinese = "我们明天在火车站见面吧，别迟到。";

std::string repeated(std::string_view sentence, std::size_t size) {
  std::string text;
  while (text.size() < size) text += sentence;
  return text;
}
const std::string kParty = "Hey, are you coming to the party tomorrow night? Let me know so I can save you a seat. ";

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
BENCHMARK_CAPTURE(BM_DetectSourceLanguage, short_chinese_into_chinese, kShortChinese, "zh")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DetectLanguage, long_english, repeated(kParty, 1500))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DetectSourceLanguage, long_english_into_english, repeated(kParty, 1500), "en")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DetectLanguage, selection_english_50k, repeated(kParty, 50000))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DetectSourceLanguage, selection_english_50k_into_english, repeated(kParty, 50000), "en")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DetectSourceLanguage, selection_chinese_50k_into_chinese, repeated(kShortChinese, 50000), "zh")
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korva::crosslang

BENCHMARK_MAIN();
