// Cleaning sentence-long transcripts with a realistic list of 50 custom words.
// Each iteration cleans one transcript; 10,000 different ones are made up front.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "transcription/cleanup.h"

namespace {

using korva::transcription::CleanupSettings;
using korva::transcription::finish_transcript;
using korva::transcription::LanguageEvidence;

// Equal to each benchmark's iteration count, so every made-up transcript is cleaned once per
// benchmark.
constexpr int kTranscripts = 10000;

// Fifty entries, including inner capitals, "&" and accented letters.
std::vector<std::string> custom_words() {
  return {"ChatGPT",   "Kubernetes", "PostgreSQL", "iPhone",    "AT&T",      "Grafana",   "Prometheus",
          "TypeScript", "JavaScript", "GitHub",     "GitLab",    "Jenkins",   "Terraform", "Ansible",
          "WebAssembly", "OpenAPI",   "GraphQL",    "Redis",     "MongoDB",   "Elasticsearch", "Kafka",
          "RabbitMQ",  "Nginx",      "Docker",     "Podman",    "Ubuntu",    "Debian",    "Fedora",
          "Wireshark", "Figma",      "Jira",       "Confluence", "Slack",    "Zoom",      "YouTube",
          "LinkedIn",  "Salesforce", "HubSpot",    "Shopify",   "Stripe",    "PayPal",    "Müller",
          "Nguyen",    "Siobhan",    "Aoife",      "Tchaikovsky", "Dvořák",  "Reykjavík", "Zürich",
          "R&D"};
}

std::vector<std::string> transcripts() {
  // Spoken-style fragments: custom words split into sounded-out parts ("kuber" "netties", "post"
  // "gres"), fillers, repeated words, and punctuation attached to words.
  const std::vector<std::string> words{
      "so",      "we",       "should",  "deploy",  "the",    "new",       "build",   "to",      "chat",
      "gpt",     "kuber",    "netties", "and",     "then",   "post",      "gres",    "cue",     "ell",
      "uh,",     "um",       "hmm.",    "I",       "think",  "it",        "works",   "on",      "my",
      "i",       "phone",    "at",      "t",       "with",   "git",       "hub",     "actions", "but",
      "the",     "the",      "the",     "graph",   "ql",     "server,",   "is",      "down.",   "Can",
      "you",     "check",    "redis",   "today?",  "Mueller", "said",     "that",    "type",    "script",
      "really",  "really",   "helps",   "a",       "lot",    "of",        "people",  "ah,",     "okay.",
  };
  // The fixed seed gives the same 10,000 transcripts on every run, so timings compare across runs.
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
  // 12 to 28 words, both ends included; each transcript then ends with a period.
  std::uniform_int_distribution<int> length(12, 28);
  std::vector<std::string> out;
  out.reserve(kTranscripts);
  for (int t = 0; t < kTranscripts; ++t) {
    std::string s;
    int n = length(rng);
    for (int i = 0; i < n; ++i) {
      if (i > 0) s += ' ';
      s += words[pick(rng)];
    }
    s += '.';
    out.push_back(std::move(s));
  }
  return out;
}

// The rules are built once, as the transcription manager builds them once per
// change of the settings; `rebuild` builds them for every transcript instead,
// the cost of the first transcript after a change.
void clean(benchmark::State& state, const LanguageEvidence& evidence, bool rebuild) {
  CleanupSettings settings;
  settings.custom_words = custom_words();
  // Built before the timed loop; both paths get the same settings, so they differ only in when the
  // rules are built.
  const korva::transcription::CleanupRules rules(settings);
  const std::vector<std::string> texts = transcripts();
  std::size_t i = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = rebuild ? finish_transcript(settings, texts[i], false, evidence, {})
                              : finish_transcript(rules, texts[i], false, evidence, {});
    // Input bytes only, reported as throughput through SetBytesProcessed.
    bytes += texts[i].size();
    // Keeps the compiler from dropping the otherwise unused result.
    benchmark::DoNotOptimize(out);
    // Steps through the texts, wrapping back to the first if the loop runs longer than there are
    // transcripts.
    i = (i + 1) % texts.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// The language is known (the usual case).
void BM_FinishTranscript(benchmark::State& state) { clean(state, LanguageEvidence::user_selected("en"), false); }
// The language is unknown, so it is first detected from the text.
void BM_FinishTranscriptDetectingLanguage(benchmark::State& state) {
  clean(state, LanguageEvidence::unknown(), false);
}
void BM_FinishTranscriptBuildingTheRules(benchmark::State& state) {
  // Passes rebuild, so the rules are built anew for every transcript.
  clean(state, LanguageEvidence::user_selected("en"), true);
}

BENCHMARK(BM_FinishTranscript)->Iterations(kTranscripts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FinishTranscriptDetectingLanguage)->Iterations(kTranscripts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FinishTranscriptBuildingTheRules)->Iterations(kTranscripts)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
