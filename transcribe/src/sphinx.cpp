// The "sphinx" engine: English recognition over pocketsphinx, with the general language model or a
// small grammar made from a phrase list.
#include "internal.h"

#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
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

class SphinxStreamer final : public Streamer {
 public:
  explicit SphinxStreamer(SphinxEngine& e);
  ~SphinxStreamer() override;
  void feed(const float* s, std::size_t n) override;
  Hypothesis current() override;
  Hypothesis finish() override;

 private:
  SphinxEngine& engine_;
  bool open_ = true;
  // Everything fed, for the final decode.
  std::vector<float> heard_;
};

class SphinxEngine final : public Engine {
 public:
  explicit SphinxEngine(ps_decoder_t* ps) : ps_(ps) {}
  ~SphinxEngine() override { ps_free(ps_); }

  Hypothesis decode(const float* s, std::size_t n, bool) override {
    // The cepstral mean adapts to what the decoder hears. Starting every run from the model's initial
    // mean and listening once before decoding makes the result depend on this audio alone.
    restart_normalisation();
    ps_start_utt(ps_);
    process(s, n);
    ps_end_utt(ps_);
    ps_start_utt(ps_);
    process(s, n);
    ps_end_utt(ps_);
    return words_with_times();
  }

  void restart_normalisation() {
    feat_t* feat = ps_get_feat(ps_);
    if (feat && feat->cmn_struct && initial_cmn_.size() == static_cast<std::size_t>(feat->cepsize))
      cmn_live_set(feat->cmn_struct, initial_cmn_.data());
  }

  void remember_normalisation() {
    feat_t* feat = ps_get_feat(ps_);
    if (!feat || !feat->cmn_struct || feat->cepsize <= 0) return;
    initial_cmn_.resize(static_cast<std::size_t>(feat->cepsize));
    cmn_live_get(feat->cmn_struct, initial_cmn_.data());
  }

  std::unique_ptr<Streamer> stream() override { return std::make_unique<SphinxStreamer>(*this); }
  std::optional<std::string> language() const override { return "en"; }

  void process(const float* s, std::size_t n) {
    auto pcm = to_pcm16(s, n);
    if (!pcm.empty()) ps_process_raw(ps_, pcm.data(), pcm.size(), FALSE, FALSE);
  }

  Hypothesis words_with_times() {
    Hypothesis h;
    int32 score = 0;
    if (ps_get_hyp(ps_, &score) == nullptr) return h;
    for (ps_seg_t* seg = ps_seg_iter(ps_); seg != nullptr; seg = ps_seg_next(seg)) {
      const char* word = ps_seg_word(seg);
      if (!word || is_filler(word)) continue;
      int sf = 0, ef = 0;
      ps_seg_frames(seg, &sf, &ef);
      DWord w;
      w.text = plain_word(word);
      w.t0_ms = sf * 10;
      w.t1_ms = (ef + 1) * 10;
      w.p = static_cast<float>(logmath_exp(ps_get_logmath(ps_), ps_seg_prob(seg, nullptr, nullptr, nullptr)));
      h.words.push_back(std::move(w));
    }
    h.n_segments = h.words.empty() ? 0 : 1;
    h.closed = h.words.size();
    return h;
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
  std::vector<mfcc_t> initial_cmn_;
};

SphinxStreamer::SphinxStreamer(SphinxEngine& e) : engine_(e) {
  engine_.restart_normalisation();
  ps_start_utt(engine_.ps_);
}
SphinxStreamer::~SphinxStreamer() {
  if (open_) ps_end_utt(engine_.ps_);
}
void SphinxStreamer::feed(const float* s, std::size_t n) {
  if (!open_) return;
  heard_.insert(heard_.end(), s, s + n);
  engine_.process(s, n);
}
Hypothesis SphinxStreamer::current() { return open_ ? engine_.partial() : Hypothesis{}; }
Hypothesis SphinxStreamer::finish() {
  if (!open_) return {};
  ps_end_utt(engine_.ps_);
  open_ = false;
  // The live pass heard the take once from the model's initial cepstral mean, which fits the start of
  // the take badly; the take's text comes from the same decode a batch run of this audio makes, so a
  // dictation reads as a transcription of its recording does.
  Hypothesis h = engine_.decode(heard_.data(), heard_.size(), true);
  heard_ = {};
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
    config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict", dict.c_str(), "-lm", lm.c_str(),
                         "-logfn", "/dev/null", nullptr);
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
  auto engine = std::make_unique<SphinxEngine>(ps);
  engine->remember_normalisation();
  return std::unique_ptr<Engine>(std::move(engine));
}

}  // namespace standin
