// The "script" and "tones" engines, and the buffering streamer they share.
#include "internal.h"
#include "tone_code.h"

#include <cmath>
#include <numbers>
#include <sstream>

namespace standin {

namespace T = transcribe_tones;

bool audio_is_silent(const float* samples, std::size_t n) {
  for (std::size_t start = 0; start < n; start += T::kFrameSamples) {
    const std::size_t len = std::min<std::size_t>(T::kFrameSamples, n - start);
    double e = 0;
    for (std::size_t k = 0; k < len; ++k) e += static_cast<double>(samples[start + k]) * samples[start + k];
    if (std::sqrt(e / static_cast<double>(len)) >= T::kSilenceRms) return false;
  }
  return true;
}

namespace {

// Keeps every sample of the stream and decodes the whole buffer on each look.
class BufferStreamer final : public Streamer {
 public:
  explicit BufferStreamer(Engine& e) : engine_(e) {}
  void feed(const float* s, std::size_t n) override { buf_.insert(buf_.end(), s, s + n); }
  Hypothesis current() override { return engine_.decode(buf_.data(), buf_.size(), false); }
  Hypothesis finish() override { return engine_.decode(buf_.data(), buf_.size(), true); }

 private:
  Engine& engine_;
  std::vector<float> buf_;
};

struct Run {
  std::size_t begin, end;  // frames, end exclusive
};

// Runs of non-silent 10 ms frames. With `final_decode` false a run reaching the end is left out.
std::vector<Run> sounding_runs(const float* s, std::size_t n, bool final_decode, std::size_t& frames) {
  // Final decodes round up so a trailing partial frame counts; live decodes round down so a
  // partial frame is judged only once it is complete. For n of 2.5 frames this gives 3 frames when
  // final and 2 otherwise.
  frames = final_decode ? (n + T::kFrameSamples - 1) / T::kFrameSamples : n / T::kFrameSamples;
  std::vector<Run> runs;
  std::size_t start = 0;
  bool in = false;
  for (std::size_t f = 0; f < frames; ++f) {
    const std::size_t a = f * T::kFrameSamples;
    // len falls below kFrameSamples only for a trailing partial frame in a final decode, so the
    // RMS divides by the samples actually present.
    const std::size_t len = std::min<std::size_t>(T::kFrameSamples, n - a);
    double e = 0;
    for (std::size_t k = 0; k < len; ++k) e += static_cast<double>(s[a + k]) * s[a + k];
    const bool loud = std::sqrt(e / static_cast<double>(len)) >= T::kSilenceRms;
    // A run opens at the first loud frame and closes at the first quiet one, which becomes its
    // exclusive end.
    if (loud && !in) {
      in = true;
      start = f;
    } else if (!loud && in) {
      in = false;
      runs.push_back({start, f});
    }
  }
  // In a live decode a run still loud at the end is dropped, so a tone is not reported before it
  // has finished.
  if (in && final_decode) runs.push_back({start, frames});
  return runs;
}

// Splits timed words into segments at long silences and marks the closed ones.
void assign_segments(Hypothesis& h, int64_t end_ms, bool final_decode) {
  // seg starts at -1 so the first word, which always opens a segment, gets 0; with no words
  // n_segments ends up 0.
  int32_t seg = -1;
  for (std::size_t k = 0; k < h.words.size(); ++k) {
    // The gap runs from the previous word's end to this word's start. Words at [0,400) and
    // [400+kSegmentGapMs, …) fall into segments 0 and 1.
    if (k == 0 || h.words[k].t0_ms - h.words[k - 1].t1_ms >= T::kSegmentGapMs) ++seg;
    h.words[k].seg = seg;
  }
  h.n_segments = seg + 1;
  if (final_decode || h.words.empty()) {
    h.closed = h.words.size();
    return;
  }
  // The last segment is closed early only if the audio has run on for a full segment gap past its
  // last word.
  const bool last_closed = end_ms - h.words.back().t1_ms >= T::kSegmentGapMs;
  if (last_closed) {
    h.closed = h.words.size();
    return;
  }
  // Walks back over the open last segment, so closed is the index of its first word. Segments
  // [0,0,1,1,1] give closed 2.
  std::size_t k = h.words.size();
  while (k > 0 && h.words[k - 1].seg == seg) --k;
  h.closed = k;
}

class ScriptEngine final : public Engine {
 public:
  ScriptEngine(std::string text, std::optional<std::string> language)
      : text_(text), language_(std::move(language)) {
    // The script is split on whitespace into words_, while text_ keeps it whole as the single
    // segment text.
    std::istringstream in(text);
    std::string w;
    while (in >> w) words_.push_back(w);
  }

  Hypothesis decode(const float* s, std::size_t n, bool final_decode) override {
    Hypothesis h;
    std::size_t frames = 0;
    // Runs are always gathered as for a final decode, so the words are spread over all the sound
    // heard so far, including a run still sounding.
    auto runs = sounding_runs(s, n, true, frames);
    // With no sound or no script words the hypothesis stays empty: no words, 0 segments, nothing
    // closed.
    if (runs.empty() || words_.empty()) return h;
    const int64_t t0 = static_cast<int64_t>(runs.front().begin) * T::kFrameMs;
    const int64_t t1 = static_cast<int64_t>(runs.back().end) * T::kFrameMs;
    // span is at least 1 ms, so the timing arithmetic below never works on an empty interval.
    const int64_t span = std::max<int64_t>(t1 - t0, 1);
    const auto count = static_cast<int64_t>(words_.size());
    for (int64_t k = 0; k < count; ++k) {
      DWord w;
      w.text = words_[static_cast<std::size_t>(k)];
      // Words get equal integer-divided shares of the span. A span of 1000 ms with 3 words gives
      // [0,333), [333,666) and [666,1000), offset by t0.
      w.t0_ms = t0 + span * k / count;
      w.t1_ms = t0 + span * (k + 1) / count;
      h.words.push_back(std::move(w));
    }
    h.n_segments = 1;
    h.segment_texts.push_back(text_);
    const int64_t end_ms = static_cast<int64_t>(n) * 1000 / T::kSampleRate;
    // The whole script is one segment, so either every word is closed or none is.
    h.closed = (final_decode || end_ms - t1 >= T::kSegmentGapMs) ? h.words.size() : 0;
    return h;
  }

  std::optional<std::string> language() const override { return language_; }

 private:
  std::string text_;
  std::vector<std::string> words_;
  std::optional<std::string> language_;
};

class TonesEngine final : public Engine {
 public:
  // Each vocabulary index k gets the Goertzel coefficient 2·cos(2πf/fs) for its tone frequency
  // frequency_of(k), so word k is recognised by that tone.
  explicit TonesEngine(std::vector<std::string> vocab) : vocab_(std::move(vocab)) {
    for (std::size_t k = 0; k < vocab_.size(); ++k)
      coeff_.push_back(2.0 * std::cos(2.0 * std::numbers::pi * T::frequency_of(k) / T::kSampleRate));
  }

  Hypothesis decode(const float* s, std::size_t n, bool final_decode) override {
    Hypothesis h;
    std::size_t frames = 0, consumed = 0;
    h.words = words_in(s, n, final_decode, 0, frames, consumed);
    // The end time is the frame count from words_in, which counts a trailing partial frame only in
    // a final decode.
    assign_segments(h, static_cast<int64_t>(frames) * T::kFrameMs, final_decode);
    return h;
  }

  std::unique_ptr<Streamer> stream() override;

  // The words of the sounding runs in `s`, timed from `first_frame`. `consumed` is the frame after the
  // last run that was looked at (a run still sounding at the end is not, unless `final_decode`).
  std::vector<DWord> words_in(const float* s, std::size_t n, bool final_decode, std::size_t first_frame,
                              std::size_t& frames, std::size_t& consumed) const {
    std::vector<DWord> out;
    // consumed stays 0 when there are no runs, and TonesStreamer then drops no audio.
    consumed = 0;
    for (const auto& run : sounding_runs(s, n, final_decode, frames)) {
      // consumed moves past every run looked at, including ones skipped below as too short or
      // impure, so the streamer discards those as well.
      consumed = run.end;
      if (static_cast<int>(run.end - run.begin) * T::kFrameMs < T::kMinToneMs) continue;
      // Analyse the middle of the run, away from the edges of the tone.
      std::size_t a = run.begin * T::kFrameSamples + T::kFrameSamples / 2;
      // min(n, …) is needed because the last run of a final decode can end inside a partial frame.
      // Trimming half a frame at each end can leave nothing, which the next line skips.
      std::size_t b = std::min(n, run.end * T::kFrameSamples) - T::kFrameSamples / 2;
      if (b <= a) continue;
      const std::size_t len = b - a;
      double energy = 0;
      for (std::size_t k = a; k < b; ++k) energy += static_cast<double>(s[k]) * s[k];
      double best = -1;
      std::size_t best_k = 0;
      // The Goertzel recursion runs once per vocabulary tone. Because the comparison is strict, a
      // tie keeps the lower index.
      for (std::size_t w = 0; w < coeff_.size(); ++w) {
        double s1 = 0, s2 = 0;
        for (std::size_t k = a; k < b; ++k) {
          const double s0 = s[k] + coeff_[w] * s1 - s2;
          s2 = s1;
          s1 = s0;
        }
        // This is the squared magnitude at the tone's frequency, built from the last two recursion
        // states.
        const double power = s1 * s1 + s2 * s2 - coeff_[w] * s1 * s2;
        if (power > best) {
          best = power;
          best_k = w;
        }
      }
      // For a pure sine on the tone's frequency, power ≈ (len·A/2)² and energy ≈ len·A²/2, so
      // purity ≈ 1. Energy spread over other frequencies lowers it, and silence gives 0.
      const double purity = energy > 0 ? 2.0 * best / static_cast<double>(len) / energy : 0;
      if (purity < T::kMinPurity) continue;
      DWord w;
      w.text = vocab_[best_k];
      w.id = static_cast<int32_t>(best_k);
      w.p = static_cast<float>(std::min(purity, 1.0));
      // first_frame shifts times so words found in TonesStreamer's trimmed buffer keep their
      // position in the whole stream.
      w.t0_ms = static_cast<int64_t>(first_frame + run.begin) * T::kFrameMs;
      w.t1_ms = static_cast<int64_t>(first_frame + run.end) * T::kFrameMs;
      out.push_back(std::move(w));
    }
    return out;
  }

 private:
  std::vector<std::string> vocab_;
  std::vector<double> coeff_;
};

// A stream of tones: runs that have ended are decoded once and their audio dropped; each look decodes
// only what came after them.
class TonesStreamer final : public Streamer {
 public:
  explicit TonesStreamer(const TonesEngine& e) : engine_(e) {}

  void feed(const float* s, std::size_t n) override {
    buf_.insert(buf_.end(), s, s + n);
    // total_ counts every sample ever fed, while buf_ holds only the samples from base_frame_ on.
    total_ += n;
  }

  Hypothesis current() override { return look(false); }
  Hypothesis finish() override { return look(true); }

 private:
  Hypothesis look(bool final_decode) {
    std::size_t frames = 0, consumed = 0;
    // Words from finished runs are appended to done_ once, because their audio is erased just
    // below and never decoded again.
    auto fresh = engine_.words_in(buf_.data(), buf_.size(), final_decode, base_frame_, frames, consumed);
    done_.insert(done_.end(), fresh.begin(), fresh.end());
    if (consumed > 0) {
      // The min matters when the consumed frames reach past the buffer, as with a final run ending
      // in a partial frame.
      buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(std::min(buf_.size(), consumed * T::kFrameSamples)));
      base_frame_ += consumed;
    }
    Hypothesis h;
    h.words = done_;
    // Frames are counted from total_ rather than buf_, so closing segments uses the length of the
    // whole stream.
    const std::size_t all_frames =
        final_decode ? (total_ + T::kFrameSamples - 1) / T::kFrameSamples : total_ / T::kFrameSamples;
    assign_segments(h, static_cast<int64_t>(all_frames) * T::kFrameMs, final_decode);
    return h;
  }

  // The streamer holds a reference, so the engine must outlive it.
  const TonesEngine& engine_;
  std::vector<float> buf_;  // audio from frame base_frame_ on
  std::size_t base_frame_ = 0;
  std::size_t total_ = 0;
  std::vector<DWord> done_;
};

std::unique_ptr<Streamer> TonesEngine::stream() { return std::make_unique<TonesStreamer>(*this); }

}  // namespace

// By default a streamer re-decodes its whole growing buffer on each look. TonesEngine overrides
// this with the incremental TonesStreamer.
std::unique_ptr<Streamer> Engine::stream() { return std::make_unique<BufferStreamer>(*this); }

std::unique_ptr<Engine> make_script_engine(std::string text, std::optional<std::string> language) {
  return std::make_unique<ScriptEngine>(std::move(text), std::move(language));
}

std::unique_ptr<Engine> make_tones_engine(std::vector<std::string> vocab) {
  return std::make_unique<TonesEngine>(std::move(vocab));
}

}  // namespace standin
