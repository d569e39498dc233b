// The "sphinx" engine: English recognition over pocketsphinx, with the general language model or a
// small grammar made from a phrase list.
#include "internal.h"

#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/fe.h>
#include <sphinxbase/feat.h>
#include <sphinxbase/fsg_model.h>
#include <sphinxbase/jsgf.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

namespace standin {

namespace {

std::vector<int16_t> to_pcm16(const float* s, std::size_t n) {
  std::vector<int16_t> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    const float v = std::isfinite(s[k]) ? std::clamp(s[k], -1.0f, 1.0f) : 0.0f;
    out[k] = static_cast<int16_t>(std::lround(v * 32767.0f));
  }
  return out;
}

bool is_filler(const std::string& w) {
  return w.empty() || w == "<s>" || w == "</s>" || w == "<sil>" || w[0] == '[' || w[0] == '+';
}

std::string plain_word(std::string w) {
  if (auto p = w.find('('); p != std::string::npos && p > 0) w.resize(p);
  return w;
}

class SphinxEngine;

// One pass over a take, the same for a stream and a batch run, so that a stream's final text is the
// text a batch run of the same samples gives, and a stream has little left to decode at its end. What
// would otherwise make the two differ:
// - the front end's noise estimate and frame count carry over from the previous take unless the
//   decoder starts a new stream;
// - the live cepstral mean moves only between the blocks given to the decoder (it shifts its window
//   after a block once enough frames were seen), so the samples go in as blocks of kBlock however
//   they arrive;
// - the mean the decoder starts from. The model's initial mean fits a take's start badly, and
//   listening to the whole take first is a second decode after the release. The take's first
//   kEstimateFrames frames of speech (about half a second) move the model's mean towards the take's;
//   the blocks up to them wait for that, then the take is decoded once, as it arrives;
// - where the take is cut into utterances. The final words of an utterance come from the best path
//   through its word lattice, whose cost grows with the utterance, so an utterance ends where the
//   decoder's voice detection hears a pause (checked after each block): its words are final then,
//   while the person still speaks, and the release waits only for the words since the last pause.
class SphinxTake {
 public:
  static constexpr std::size_t kBlock = 1600;
  static constexpr int kEstimateFrames = 50;
  // Decoding starts from what the estimate has after this many samples, speech or not.
  static constexpr std::size_t kMaxHeld = 16000 * 5;

  explicit SphinxTake(SphinxEngine& e);
  ~SphinxTake();
  SphinxTake(const SphinxTake&) = delete;
  SphinxTake& operator=(const SphinxTake&) = delete;

  void feed(const float* s, std::size_t n);
  Hypothesis partial();
  Hypothesis finish();

 private:
  void block(const int16_t* pcm, std::size_t n);
  void begin_decoding();
  void decode_block(const int16_t* pcm, std::size_t n);
  void close_utterance();

  SphinxEngine& engine_;
  std::vector<int16_t> pending_;  // samples short of a block
  std::vector<int16_t> held_;     // blocks waiting for the estimate
  std::vector<std::vector<float>> heard_;  // the estimate's candidate frames (cepstra of voiced frames)
  std::vector<double> sum_;                // of the estimate's frames
  int frames_ = 0;
  bool decoding_ = false;
  bool finished_ = false;
  bool changed_ = false;
  bool utterance_spoke_ = false;     // the decoder heard speech since the utterance began
  std::vector<DWord> closed_;        // final words of the utterances that ended
  Hypothesis last_;
};

class SphinxStreamer final : public Streamer {
 public:
  explicit SphinxStreamer(SphinxEngine& e) : take_(e) {}
  void feed(const float* s, std::size_t n) override { take_.feed(s, n); }
  Hypothesis current() override { return take_.partial(); }
  Hypothesis finish() override { return take_.finish(); }

 private:
  SphinxTake take_;
};

class SphinxEngine final : public Engine {
 public:
  SphinxEngine(ps_decoder_t* ps, fe_t* estimator) : ps_(ps), estimator_(estimator) {}
  ~SphinxEngine() override {
    if (cepstra_) ckd_free_2d(cepstra_);
    fe_free(estimator_);
    ps_free(ps_);
  }

  Hypothesis decode(const float* s, std::size_t n, bool) override {
    SphinxTake take(*this);
    take.feed(s, n);
    return take.finish();
  }

  void remember_normalisation() {
    feat_t* feat = ps_get_feat(ps_);
    if (!feat || !feat->cmn_struct || feat->cepsize <= 0) return;
    initial_cmn_.resize(static_cast<std::size_t>(feat->cepsize));
    cmn_live_get(feat->cmn_struct, initial_cmn_.data());
    cepstra_ = static_cast<mfcc_t**>(ckd_calloc_2d(kCepstraRows, static_cast<std::size_t>(fe_get_output_size(estimator_)),
                                                   sizeof(mfcc_t)));
  }

  std::unique_ptr<Streamer> stream() override { return std::make_unique<SphinxStreamer>(*this); }
  std::optional<std::string> language() const override { return "en"; }

  // A take starts with a fresh front end for the estimate.
  void start_estimate() {
    fe_start_stream(estimator_);
    fe_start_utt(estimator_);
  }

  // Adds the cepstra of the frames of `pcm` that the front end's voice detection lets through to
  // `heard` (the front end keeps a few quiet frames around speech, and some noise passes too).
  void listen(const int16_t* pcm, std::size_t n, std::vector<std::vector<float>>& heard) {
    if (!cepstra_ || initial_cmn_.empty()) return;
    const auto width = static_cast<std::size_t>(fe_get_output_size(estimator_));
    const int16* next = pcm;
    std::size_t left = n;
    while (left > 0) {
      int32 got = kCepstraRows;
      if (fe_process_frames(estimator_, &next, &left, cepstra_, &got, nullptr) < 0 || got == 0) break;
      for (int32 f = 0; f < got; ++f) heard.emplace_back(cepstra_[f], cepstra_[f] + width);
    }
  }

  // The sum and count of the first `limit` frames of speech in `heard`: frames whose energy (c0) is
  // within kSpeechRange of the loudest frame heard. Relative to the take, so that a quiet microphone's
  // speech counts as a loud one's does, while the quiet frames around it do not.
  static int speech_frames(const std::vector<std::vector<float>>& heard, int limit, std::vector<double>& sum) {
    sum.clear();
    if (heard.empty()) return 0;
    float loudest = heard.front()[0];
    for (const auto& f : heard) loudest = std::max(loudest, f[0]);
    sum.assign(heard.front().size(), 0.0);
    int frames = 0;
    for (const auto& f : heard) {
      if (frames >= limit) break;
      if (f[0] < loudest - kSpeechRange) continue;
      for (std::size_t j = 0; j < sum.size(); ++j) sum[j] += f[j];
      ++frames;
    }
    return frames;
  }

  // Starts the decoder on a fresh stream from the estimated mean (the model's when nothing was heard).
  void start_utterance(const std::vector<double>& sum, int frames) {
    ps_start_stream(ps_);
    feat_t* feat = ps_get_feat(ps_);
    if (feat && feat->cmn_struct && initial_cmn_.size() == static_cast<std::size_t>(feat->cepsize)) {
      // The take's frames weigh as much against the model's mean as a whole take's frames do in
      // cmn_live's window after a first listen: alone, the first half second of speech is a poorer
      // mean than the model's.
      std::vector<mfcc_t> mean = initial_cmn_;
      if (sum.size() >= mean.size()) {
        for (std::size_t j = 0; j < mean.size(); ++j)
          mean[j] = static_cast<mfcc_t>((kPriorFrames * initial_cmn_[j] + sum[j]) / (kPriorFrames + frames));
      }
      cmn_live_set(feat->cmn_struct, mean.data());
    }
    ps_start_utt(ps_);
  }

  void process(const int16_t* pcm, std::size_t n) {
    if (n > 0) ps_process_raw(ps_, pcm, n, FALSE, FALSE);
  }

  bool in_speech() const { return ps_get_in_speech(ps_) != 0; }

  // The final words of the utterance that just ended. The decoder counts its frames from the start
  // of its stream, the take's first sample, not from the utterance's start: they are the take's
  // times as they are (counted from the utterance's start as well, every utterance after the first
  // ended past the take's end).
  std::vector<DWord> words_with_times() {
    std::vector<DWord> words;
    int32 score = 0;
    if (ps_get_hyp(ps_, &score) == nullptr) return words;
    for (ps_seg_t* seg = ps_seg_iter(ps_); seg != nullptr; seg = ps_seg_next(seg)) {
      const char* word = ps_seg_word(seg);
      if (!word || is_filler(word)) continue;
      int sf = 0, ef = 0;
      ps_seg_frames(seg, &sf, &ef);
      DWord w;
      w.text = plain_word(word);
      w.t0_ms = static_cast<int64_t>(sf) * 10;
      w.t1_ms = static_cast<int64_t>(ef + 1) * 10;
      w.p = static_cast<float>(logmath_exp(ps_get_logmath(ps_), ps_seg_prob(seg, nullptr, nullptr, nullptr)));
      words.push_back(std::move(w));
    }
    return words;
  }

  Hypothesis partial() {
    Hypothesis h;
    int32 score = 0;
    const char* hyp = ps_get_hyp(ps_, &score);
    if (!hyp) return h;
    std::istringstream in(hyp);
    std::string w;
    while (in >> w) {
      if (is_filler(w)) continue;
      DWord d;
      d.text = plain_word(w);
      h.words.push_back(std::move(d));
    }
    h.n_segments = h.words.empty() ? 0 : 1;
    return h;
  }

  ps_decoder_t* ps_;

 private:
  // Room for one block's frames and the ones the front end's voice detection held back.
  static constexpr int32 kCepstraRows = 256;
  // The model's mean counts as this many frames of the estimate.
  static constexpr double kPriorFrames = 75.0;
  // How far below the take's loudest frame (in c0, about a decibel each) a frame still counts as
  // speech for the estimate: as far as the model's mean energy lies below the loudest frames of
  // speech recorded at full level.
  static constexpr float kSpeechRange = 37.0f;
  fe_t* estimator_;
  mfcc_t** cepstra_ = nullptr;
  std::vector<mfcc_t> initial_cmn_;
};

SphinxTake::SphinxTake(SphinxEngine& e) : engine_(e) { engine_.start_estimate(); }

SphinxTake::~SphinxTake() {
  if (decoding_ && !finished_) ps_end_utt(engine_.ps_);
}

void SphinxTake::feed(const float* s, std::size_t n) {
  if (finished_) return;
  const auto pcm = to_pcm16(s, n);
  pending_.insert(pending_.end(), pcm.begin(), pcm.end());
  std::size_t at = 0;
  for (; pending_.size() - at >= kBlock; at += kBlock) block(pending_.data() + at, kBlock);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}

void SphinxTake::block(const int16_t* pcm, std::size_t n) {
  if (decoding_) {
    decode_block(pcm, n);
    return;
  }
  held_.insert(held_.end(), pcm, pcm + n);
  engine_.listen(pcm, n, heard_);
  frames_ = SphinxEngine::speech_frames(heard_, kEstimateFrames, sum_);
  if (frames_ >= kEstimateFrames || held_.size() >= kMaxHeld) begin_decoding();
}

void SphinxTake::begin_decoding() {
  engine_.start_utterance(sum_, frames_);
  decoding_ = true;
  heard_ = {};
  const std::vector<int16_t> held = std::move(held_);
  held_ = {};
  for (std::size_t at = 0; at < held.size(); at += kBlock) decode_block(held.data() + at, std::min(kBlock, held.size() - at));
  changed_ = true;
}

void SphinxTake::decode_block(const int16_t* pcm, std::size_t n) {
  engine_.process(pcm, n);
  changed_ = true;
  const bool speaking = engine_.in_speech();
  if (speaking) {
    utterance_spoke_ = true;
  } else if (utterance_spoke_) {
    close_utterance();
    ps_start_utt(engine_.ps_);
  }
}

void SphinxTake::close_utterance() {
  ps_end_utt(engine_.ps_);
  auto words = engine_.words_with_times();
  closed_.insert(closed_.end(), std::make_move_iterator(words.begin()), std::make_move_iterator(words.end()));
  utterance_spoke_ = false;
}

Hypothesis SphinxTake::partial() {
  if (!decoding_ || finished_) return {};
  if (changed_) {
    // The ended utterances' words are final; the open one's are the decoder's current guess.
    Hypothesis open = engine_.partial();
    last_.words = closed_;
    last_.words.insert(last_.words.end(), open.words.begin(), open.words.end());
    last_.n_segments = last_.words.empty() ? 0 : 1;
    last_.closed = closed_.size();
    changed_ = false;
  }
  return last_;
}

Hypothesis SphinxTake::finish() {
  if (finished_) return {};
  if (!pending_.empty()) block(pending_.data(), pending_.size());
  pending_ = {};
  if (!decoding_) begin_decoding();
  close_utterance();
  finished_ = true;
  Hypothesis h;
  h.words = std::move(closed_);
  h.n_segments = h.words.empty() ? 0 : 1;
  h.closed = h.words.size();
  return h;
}

std::string grammar_of(const std::vector<std::string>& phrases) {
  std::ostringstream g;
  g << "#JSGF V1.0;\ngrammar standin;\npublic <phrase> = ";
  for (std::size_t k = 0; k < phrases.size(); ++k) {
    std::string p;
    for (char c : phrases[k]) {
      const auto u = static_cast<unsigned char>(c);
      p += (std::isalnum(u) || c == '\'' || c == ' ') ? static_cast<char>(std::tolower(u)) : ' ';
    }
    g << (k ? " | " : "( ") << p;
  }
  g << " );\n";
  return g.str();
}

}  // namespace

std::expected<std::unique_ptr<Engine>, std::string> make_sphinx_engine(const std::string& model_dir,
                                                                       const std::vector<std::string>& phrases) {
  namespace fs = std::filesystem;
  const std::string hmm = (fs::path(model_dir) / "en-us").string();
  const std::string dict = (fs::path(model_dir) / "cmudict-en-us.dict").string();
  const std::string lm = (fs::path(model_dir) / "en-us.lm.bin").string();
  for (const auto& p : {hmm, dict}) {
    if (!fs::exists(p)) return std::unexpected("pocketsphinx model part missing: " + p);
  }
  cmd_ln_t* config = nullptr;
  if (phrases.empty()) {
    if (!fs::exists(lm)) return std::unexpected("pocketsphinx language model missing: " + lm);
    // No flat-lexicon second pass: it runs over the whole utterance when the utterance ends, so the
    // wait after the release would grow with it. The best path through the word lattice weighs the
    // language model more than the default: on synthetic sentences of several voices and speeds
    // that recovered more words than the flat-lexicon pass did, at no cost while the take runs.
    config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict", dict.c_str(), "-lm", lm.c_str(),
                         "-fwdflat", "no", "-bestpathlw", "13.5", "-logfn", "/dev/null", nullptr);
  } else {
    config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict", dict.c_str(), "-logfn",
                         "/dev/null", nullptr);
  }
  if (!config) return std::unexpected("pocketsphinx refused its configuration");
  ps_decoder_t* ps = ps_init(config);
  cmd_ln_free_r(config);
  if (!ps) return std::unexpected("pocketsphinx could not start");
  if (!phrases.empty()) {
    // Built here rather than with ps_set_jsgf_string, which keeps the parsed grammar forever.
    const std::string g = grammar_of(phrases);
    bool ok = false;
    if (jsgf_t* jsgf = jsgf_parse_string(g.c_str(), nullptr)) {
      if (jsgf_rule_t* rule = jsgf_get_public_rule(jsgf)) {
        const float lw = static_cast<float>(cmd_ln_float32_r(ps_get_config(ps), "-lw"));
        if (fsg_model_t* fsg = jsgf_build_fsg(jsgf, rule, ps_get_logmath(ps), lw)) {
          ok = ps_set_fsg(ps, "phrases", fsg) == 0 && ps_set_search(ps, "phrases") == 0;
          fsg_model_free(fsg);
        }
      }
      jsgf_grammar_free(jsgf);
    }
    if (!ok) {
      ps_free(ps);
      return std::unexpected("the phrase list does not make a grammar (a word missing from the dictionary?)");
    }
  }
  fe_t* estimator = fe_init_auto_r(ps_get_config(ps));
  if (!estimator) {
    ps_free(ps);
    return std::unexpected("pocketsphinx could not start its front end");
  }
  auto engine = std::make_unique<SphinxEngine>(ps, estimator);
  engine->remember_normalisation();
  return std::unique_ptr<Engine>(std::move(engine));
}

}  // namespace standin
