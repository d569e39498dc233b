// Sessions, batch runs, streams, language identification and voice activity.
#include "internal.h"
#include "records.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>

using namespace standin;

namespace {

// All sample counts and millisecond conversions in this file assume 16 kHz input: 16000 samples
// are 1000 ms. The hard limit below works out to 230,400,000 samples.
constexpr int64_t kSampleRate = 16000;
// Beyond four hours a run is refused before its samples are read, whatever the model allows.
constexpr int64_t kHardLimitSamples = 4LL * 3600 * kSampleRate;

// One text segment: a contiguous run of words that share a segment index. first_word indexes
// Results::words, t0 comes from the run's first word and t1 from its last.
struct RSegment {
  int64_t t0 = 0, t1 = 0;
  int32_t first_word = 0, n_words = 0;
  std::string text;
};

// The snapshot the getters read, filled by a batch run or by a finalized stream. full and raw
// always hold the same text here.
struct Results {
  std::string full, raw, language;
  int32_t ts_kind = 0;
  std::vector<RSegment> segments;
  std::vector<DWord> words;
  bool diarized = false;
  float load_ms = 0, decode_ms = 0;
};

// Joins words[from, to) with single spaces, clamping `to` to the vector's size; an empty range
// gives an empty string.
std::string join(const std::vector<DWord>& words, std::size_t from, std::size_t to) {
  std::string s;
  for (std::size_t k = from; k < to && k < words.size(); ++k) {
    if (!s.empty()) s += ' ';
    s += words[k].text;
  }
  return s;
}

// Probability of each language label for the decoded words.
std::vector<double> label_probabilities(const transcribe_model& m, const Hypothesis& h) {
  // A word with an engine id counts once for every label whose [first, second) id range holds it.
  // A word without an id counts for the labels equal to the engine's own language, if it reports
  // one. Example: three words in label 0's range and one in label 1's give {0.75, 0.25}.
  const std::size_t n = m.langid_labels.size();
  std::vector<double> counts(n, 0.0);
  const auto lang = m.engine ? m.engine->language() : std::nullopt;
  for (const auto& w : h.words) {
    if (w.id >= 0) {
      for (std::size_t k = 0; k < n; ++k)
        if (w.id >= m.langid_ranges[k].first && w.id < m.langid_ranges[k].second) counts[k] += 1;
    } else if (lang) {
      for (std::size_t k = 0; k < n; ++k)
        if (m.langid_labels[k] == *lang) counts[k] += 1;
    }
  }
  double total = 0;
  for (double c : counts) total += c;
  // When no word counted and the model has a default label, each label equal to it gets a count of
  // 1 and the total is set to 1, so that label reads as certain.
  if (total == 0 && m.langid_default) {
    for (std::size_t k = 0; k < n; ++k)
      if (m.langid_labels[k] == *m.langid_default) counts[k] = 1;
    total = 1;
  }
  // With nothing counted and no default, every label gets 1/n; for example, four labels give 0.25
  // each.
  for (auto& c : counts) c = total > 0 ? c / total : 1.0 / static_cast<double>(n);
  return counts;
}

std::string detect_language(const transcribe_model& m, const Hypothesis& h) {
  // No words means no language; transcribe_detected_language turns the empty string into a null
  // pointer.
  if (h.words.empty()) return {};
  if (!m.langid_labels.empty()) {
    auto p = label_probabilities(m, h);
    // max_element returns the first of equal maxima, so uniform probabilities pick the first
    // label. A maximum of 0 falls through to the model's default language.
    const auto best = std::max_element(p.begin(), p.end());
    if (best != p.end() && *best > 0) return m.langid_labels[static_cast<std::size_t>(best - p.begin())];
  }
  return m.default_language.value_or("");
}

Results build_results(const transcribe_model& m, const Hypothesis& h, const RunOptions& o) {
  Results r;
  r.words = h.words;
  // Words are grouped by their seg field. The first word seen for an index sets first_word and t0;
  // each later word adds to n_words and moves t1. Example: seg ids 0,0,1 give segment 0 = {first
  // 0, 2 words} and segment 1 = {first 2, 1 word}. A skipped index (0,2) leaves an empty segment 1
  // with zero times.
  for (std::size_t k = 0; k < h.words.size(); ++k) {
    const auto seg = static_cast<std::size_t>(h.words[k].seg);
    if (seg >= r.segments.size()) {
      r.segments.resize(seg + 1);
      r.segments[seg].first_word = static_cast<int32_t>(k);
      r.segments[seg].t0 = h.words[k].t0_ms;
    }
    r.segments[seg].n_words++;
    r.segments[seg].t1 = h.words[k].t1_ms;
  }
  for (std::size_t s = 0; s < r.segments.size(); ++s) {
    auto& seg = r.segments[s];
    // Segment texts supplied by the engine win; any segment past them is rebuilt from its words.
    seg.text = s < h.segment_texts.size()
                   ? h.segment_texts[s]
                   : join(h.words, static_cast<std::size_t>(seg.first_word), static_cast<std::size_t>(seg.first_word + seg.n_words));
    if (!r.full.empty()) r.full += ' ';
    r.full += seg.text;
  }
  r.raw = r.full;
  // A language given in the run record wins over detection, but detect_language still runs,
  // because value_or's argument is evaluated first.
  r.language = o.language.value_or(detect_language(m, h));
  // 0 returns no timestamps, 1 returns the model's richest kind, and 2..4 are capped at it. For
  // example, asking for 3 from a model whose maximum is 2 gives 2.
  if (o.timestamps == 0) r.ts_kind = 0;
  else if (o.timestamps == 1) r.ts_kind = m.max_timestamp_kind;
  else r.ts_kind = std::min<int32_t>(static_cast<int32_t>(o.timestamps), m.max_timestamp_kind);
  // Only diarize == 2 marks the results diarized. Speaker segments then mirror the text segments.
  r.diarized = o.diarize == 2;
  // decode_ms is filled in by the caller once the whole run is timed.
  r.load_ms = m.load_ms;
  return r;
}

// Reads and checks a run record; 0 or a status.
int32_t read_run_params(const transcribe_model& m, const transcribe_run_params* p, RunOptions& o) {
  // A nonzero status from the record check is returned unchanged, before any field is read.
  if (int32_t s = check(p)) return s;
  // The only extension record accepted for a run is the whisper one.
  if (p->family_ext && !is_record<transcribe_whisper_run_ext>(p->family_ext)) return TRANSCRIBE_ERR_BAD_STRUCT_SIZE;
  if (p->timestamps > 4 || p->pnc > 2 || p->itn > 2 || p->diarize > 2 || p->task > 2)
    return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (p->n_vocabulary > 0 && !p->vocabulary) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  o.task = p->task;
  o.timestamps = p->timestamps;
  o.pnc = p->pnc;
  o.itn = p->itn;
  o.diarize = p->diarize;
  // An empty language string counts as not given, so the language is detected from the words
  // instead.
  if (p->language && *p->language) o.language = p->language;
  if (p->target_language && *p->target_language) o.target_language = p->target_language;
  // An empty language list on the model accepts any language code.
  if (o.language && !m.languages.empty() &&
      std::find(m.languages.begin(), m.languages.end(), *o.language) == m.languages.end())
    return TRANSCRIBE_ERR_UNSUPPORTED_LANGUAGE;
  // Task 2 is always refused. Task 1 (translation) needs the capability and a target language, and
  // the target must be in translate_targets when that list is non-empty.
  if (o.task == 2) return TRANSCRIBE_ERR_UNSUPPORTED_TASK;
  if (o.task == 1) {
    if (!m.caps_translate) return TRANSCRIBE_ERR_UNSUPPORTED_TASK;
    if (!o.target_language) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    if (!m.translate_targets.empty() &&
        std::find(m.translate_targets.begin(), m.translate_targets.end(), *o.target_language) == m.translate_targets.end())
      return TRANSCRIBE_ERR_UNSUPPORTED_LANGUAGE;
  }
  return TRANSCRIBE_OK;
}

// The hard limit applies to every model. The model's own max_audio_ms applies only when it lacks
// long-form support and sets a positive maximum. Both sides are scaled, so there is no division:
// with 30000 ms the limit is 480000 samples, 480000 passes and 480001 fails.
int32_t check_length(const transcribe_model& m, int64_t total_samples) {
  if (total_samples > kHardLimitSamples) return TRANSCRIBE_ERR_INPUT_TOO_LONG;
  if (!m.feature_long_form && m.max_audio_ms > 0 && total_samples * 1000 > m.max_audio_ms * kSampleRate)
    return TRANSCRIBE_ERR_INPUT_TOO_LONG;
  return TRANSCRIBE_OK;
}

}  // namespace

// Shared by batch runs and streams. mu guards the results and all stream fields; the model is only
// pointed to, and freeing the session leaves it alone.
struct transcribe_session {
  transcribe_model* model = nullptr;
  mutable std::mutex mu;
  Results results;
  // Stream.
  int32_t state = TRANSCRIBE_STREAM_NONE;
  // Exists only while a stream runs; end_stream drops it.
  std::unique_ptr<Streamer> streamer;
  RunOptions run;
  uint32_t policy = 0;
  // The number of consecutive hypotheses that must agree under policy 2; 0 means 2.
  int32_t agreement = 0;
  // The word texts of the most recent hypotheses, at most `agreement` of them, used only by policy
  // 2.
  std::deque<std::vector<std::string>> history;
  // Committed words only grow during a stream. Tentative words are whatever the latest hypothesis
  // has after them.
  std::vector<DWord> committed;
  std::vector<DWord> tentative;
  std::string full, committed_text, tentative_text;
  // Counts changes of `full` since the stream began.
  int32_t revision = 0;
  // The total samples fed to this stream, including the latest chunk.
  int64_t samples = 0;
  int64_t committed_ms = 0;
  // Set only when this session marked the model's engine stream_busy and must clear that mark
  // itself.
  bool holds_engine = false;

  // Can be called any number of times. It drops the streamer and, only when this session claimed
  // the engine, clears stream_busy under engine_mutex, so runs and other streams on the model may
  // go ahead again.
  void end_stream() {
    streamer.reset();
    if (holds_engine) {
      std::lock_guard lock(model->engine_mutex);
      model->stream_busy = false;
      holds_engine = false;
    }
  }
};

namespace {

// Keeps exceptions from crossing the C interface: std::bad_alloc becomes OUT_OF_MEMORY and
// anything else becomes BACKEND.
template <typename F>
int32_t guarded(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return TRANSCRIBE_ERR_OUT_OF_MEMORY;
  } catch (...) {
    return TRANSCRIBE_ERR_BACKEND;
  }
}

// Applies the commit policy to a new hypothesis and fills the update record.
void advance(transcribe_session& s, const Hypothesis& h, bool final_update, transcribe_stream_update* u) {
  // The texts from before this update, compared at the end to set the change flags.
  const std::string old_full = s.full, old_committed = s.committed_text, old_tentative = s.tentative_text;
  // Starting from the committed count means commit_to never shrinks, so committed words are never
  // taken back.
  std::size_t commit_to = s.committed.size();
  if (final_update) {
    // A final update commits every word. Under policy 1 no branch below runs, so words commit only
    // here.
    commit_to = std::max(commit_to, h.words.size());
  } else if (s.policy == 0) {
    // Policy 0 commits the words the engine reports as closed (h.closed of them).
    commit_to = std::max(commit_to, h.closed);
  } else if (s.policy == 2) {
    // Policy 2 commits the longest prefix shared by the last `need` hypotheses. With need 2,
    // ["a","b","c"] then ["a","b","d"] share a prefix of 2, so "a b" commits.
    std::vector<std::string> texts;
    for (const auto& w : h.words) texts.push_back(w.text);
    const std::size_t need = s.agreement > 0 ? static_cast<std::size_t>(s.agreement) : 2;
    s.history.push_back(std::move(texts));
    while (s.history.size() > need) s.history.pop_front();
    if (s.history.size() == need) {
      std::size_t prefix = s.history.front().size();
      for (const auto& hyp : s.history) {
        std::size_t k = 0;
        while (k < prefix && k < hyp.size() && hyp[k] == s.history.front()[k]) ++k;
        prefix = k;
      }
      commit_to = std::max(commit_to, prefix);
    }
  }
  // New commits copy the hypothesis's words at positions past those already committed. Earlier
  // committed words stay as they were, even if the engine has since changed them.
  for (std::size_t k = s.committed.size(); k < commit_to && k < h.words.size(); ++k) s.committed.push_back(h.words[k]);
  // The min handles a hypothesis shorter than the committed list: it yields no tentative words
  // instead of an out-of-range start.
  s.tentative.assign(h.words.begin() + static_cast<std::ptrdiff_t>(std::min(s.committed.size(), h.words.size())), h.words.end());
  s.committed_text = join(s.committed, 0, s.committed.size());
  s.tentative_text = join(s.tentative, 0, s.tentative.size());
  s.full = s.committed_text;
  // full is the committed text, a single space, then the tentative text; the space is left out
  // when either side is empty.
  if (!s.tentative_text.empty()) s.full += (s.full.empty() ? "" : " ") + s.tentative_text;
  // Example: 24000 samples received give 1500 ms.
  const int64_t received = s.samples * 1000 / kSampleRate;
  // At the end, everything received counts as committed, so buffered_ms becomes 0. Before that,
  // committed_ms is the end of the last committed word and never moves back.
  if (final_update) s.committed_ms = received;
  else if (!s.committed.empty()) s.committed_ms = std::max(s.committed_ms, s.committed.back().t1_ms);
  const bool changed = s.full != old_full;
  if (changed) ++s.revision;
  if (u) {
    u->result_changed = changed;
    u->is_final = final_update;
    u->revision = s.revision;
    u->input_received_ms = received;
    u->audio_committed_ms = s.committed_ms;
    // Audio received but not yet covered by committed words. For example, 1500 ms received with
    // 900 committed leaves 600.
    u->buffered_ms = received - s.committed_ms;
    u->committed_changed = s.committed_text != old_committed;
    u->tentative_changed = s.tentative_text != old_tentative;
  }
}

}  // namespace

extern "C" {

// ---- sessions and runs ------------------------------------------------------------------------

int32_t transcribe_session_init(transcribe_model* model, const transcribe_session_params* params,
                                transcribe_session** out_session) {
  // *out_session is cleared only after the pointers and the record pass their checks, so those
  // early failures leave it untouched.
  if (!model || !out_session) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (int32_t s = check(params)) return s;
  *out_session = nullptr;
  // Only models with the "asr" role and an engine can hold sessions.
  if (model->role != "asr" || !model->engine) return TRANSCRIBE_ERR_UNSUPPORTED_ROLE;
  if (int32_t s = fault_check(*model, "session")) return s;
  return guarded([&] {
    // An allocation failure here reaches guarded and is returned as OUT_OF_MEMORY, leaving
    // *out_session null.
    auto* s = new transcribe_session();
    s->model = model;
    *out_session = s;
    return TRANSCRIBE_OK;
  });
}

void transcribe_session_free(transcribe_session* session) {
  if (!session) return;
  // The stream is ended before the delete, so an engine claim held by this session is released and
  // not left set on the model.
  session->end_stream();
  delete session;
}

int32_t transcribe_run(transcribe_session* session, const float* samples, int32_t n_samples,
                       const transcribe_run_params* params) {
  if (!session) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  auto& m = *session->model;
  RunOptions o;
  // The record and sample checks all run before any lock is taken, so a rejected call never waits
  // on a busy engine.
  if (int32_t s = read_run_params(m, params, o)) return s;
  if (n_samples < 0 || (n_samples > 0 && !samples)) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (int32_t s = check_length(m, n_samples)) return s;
  // Example: a 100 ms minimum needs 1600 samples. A model with min_audio_ms 0 accepts an empty
  // buffer.
  if (static_cast<int64_t>(n_samples) * 1000 < m.min_audio_ms * kSampleRate) return TRANSCRIBE_ERR_INPUT_TOO_SHORT;
  return guarded([&]() -> int32_t {
    std::lock_guard slock(session->mu);
    // A run is refused only while this session's stream is running; after a stream has ended or
    // been finalized, a run replaces its results.
    if (session->state == TRANSCRIBE_STREAM_RUNNING) return TRANSCRIBE_ERR_INVALID_STATE;
    const auto start = std::chrono::steady_clock::now();
    Hypothesis h;
    {
      std::lock_guard lock(m.engine_mutex);
      // Another session's stream holding the engine refuses the run. engine_mutex serialises every
      // decode on the model.
      if (m.stream_busy) return TRANSCRIBE_ERR_INVALID_STATE;
      h = m.engine->decode(samples, static_cast<std::size_t>(n_samples), true);
    }
    // Results are replaced only once the decode has returned. decode_ms covers the wait for the
    // engine lock, the decode and the result building.
    session->results = build_results(m, h, o);
    session->results.decode_ms =
        std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - start).count();
    // A nonzero status here comes after the new results are already in place.
    return fault_check(m, "run");
  });
}

int32_t transcribe_n_segments(const transcribe_session* s) {
  if (!s) return 0;
  std::lock_guard lock(s->mu);
  return static_cast<int32_t>(s->results.segments.size());
}

int32_t transcribe_n_words(const transcribe_session* s) {
  if (!s) return 0;
  std::lock_guard lock(s->mu);
  return static_cast<int32_t>(s->results.words.size());
}

// Each word counts as one token, so the token count is the word count.
int32_t transcribe_n_tokens(const transcribe_session* s) { return transcribe_n_words(s); }

int32_t transcribe_n_speaker_segments(const transcribe_session* s) {
  if (!s) return 0;
  std::lock_guard lock(s->mu);
  // Only diarized results have speaker segments, one per text segment.
  return s->results.diarized ? static_cast<int32_t>(s->results.segments.size()) : 0;
}

// The pointer stays valid until the results are next replaced (a run, a stream begin or a
// finalize) or the session is freed.
const char* transcribe_full_text(const transcribe_session* s) { return s ? s->results.full.c_str() : nullptr; }
const char* transcribe_raw_text(const transcribe_session* s) { return s ? s->results.raw.c_str() : nullptr; }

const char* transcribe_detected_language(const transcribe_session* s) {
  // An empty language is reported as null rather than as an empty string.
  if (!s || s->results.language.empty()) return nullptr;
  return s->results.language.c_str();
}

int32_t transcribe_returned_timestamp_kind(const transcribe_session* s) { return s ? s->results.ts_kind : 0; }

int32_t transcribe_get_segment(const transcribe_session* s, int32_t index, transcribe_segment* out) {
  if (!s) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (int32_t st = check(out)) return st;
  std::lock_guard lock(s->mu);
  const auto& r = s->results;
  if (index < 0 || static_cast<std::size_t>(index) >= r.segments.size()) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  const auto& seg = r.segments[static_cast<std::size_t>(index)];
  out->t0_ms = seg.t0;
  out->t1_ms = seg.t1;
  out->first_word = seg.first_word;
  out->n_words = seg.n_words;
  out->first_token = seg.first_word;  // one token per word
  out->n_tokens = seg.n_words;
  out->text = seg.text.c_str();
  // Speaker and no-speech values are fixed at 0 for every segment.
  out->speaker_id = 0;
  out->no_speech_p = 0.0f;
  return TRANSCRIBE_OK;
}

int32_t transcribe_get_word(const transcribe_session* s, int32_t index, transcribe_word* out) {
  if (!s) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (int32_t st = check(out)) return st;
  std::lock_guard lock(s->mu);
  const auto& r = s->results;
  if (index < 0 || static_cast<std::size_t>(index) >= r.words.size()) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  const auto& w = r.words[static_cast<std::size_t>(index)];
  out->t0_ms = w.t0_ms;
  out->t1_ms = w.t1_ms;
  out->seg_index = w.seg;
  // A word's only token has the word's own index.
  out->first_token = index;
  out->n_tokens = 1;
  out->p = w.p;
  out->text = w.text.c_str();
  return TRANSCRIBE_OK;
}

int32_t transcribe_get_token(const transcribe_session* s, int32_t index, transcribe_token* out) {
  if (!s) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (int32_t st = check(out)) return st;
  std::lock_guard lock(s->mu);
  const auto& r = s->results;
  if (index < 0 || static_cast<std::size_t>(index) >= r.words.size()) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  const auto& w = r.words[static_cast<std::size_t>(index)];
  // A word without an engine id reports its word index as the token id.
  out->id = w.id >= 0 ? w.id : index;
  out->p = w.p;
  out->t0_ms = w.t0_ms;
  out->t1_ms = w.t1_ms;
  out->seg_index = w.seg;
  out->word_index = index;
  out->text = w.text.c_str();
  return TRANSCRIBE_OK;
}

int32_t transcribe_get_speaker_segment(const transcribe_session* s, int32_t index, transcribe_speaker_segment* out) {
  if (!s) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (int32_t st = check(out)) return st;
  std::lock_guard lock(s->mu);
  const auto& r = s->results;
  if (!r.diarized || index < 0 || static_cast<std::size_t>(index) >= r.segments.size())
    return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  const auto& seg = r.segments[static_cast<std::size_t>(index)];
  out->t0_ms = seg.t0;
  out->t1_ms = seg.t1;
  out->speaker_id = 0;
  // Every speaker segment reports speaker 0 with certainty 1.
  out->p = 1.0f;
  return TRANSCRIBE_OK;
}

int32_t transcribe_get_timings(const transcribe_session* s, transcribe_timings* out) {
  if (!s) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (int32_t st = check(out)) return st;
  std::lock_guard lock(s->mu);
  out->load_ms = s->results.load_ms;
  // Mel and encoder stages are not timed separately, so they read 0.
  out->mel_ms = 0;
  out->encode_ms = 0;
  out->decode_ms = s->results.decode_ms;
  return TRANSCRIBE_OK;
}

// ---- streams ----------------------------------------------------------------------------------

int32_t transcribe_stream_begin(transcribe_session* session, const transcribe_run_params* run,
                                const transcribe_stream_params* stream) {
  if (!session) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  auto& m = *session->model;
  RunOptions o;
  if (int32_t s = read_run_params(m, run, o)) return s;
  if (int32_t s = check(stream)) return s;
  // Only the four streaming extension records are accepted; any other record size or type is
  // refused.
  if (stream->family_ext) {
    const void* e = stream->family_ext;
    if (!is_record<transcribe_parakeet_stream_ext>(e) && !is_record<transcribe_parakeet_buffered_stream_ext>(e) &&
        !is_record<transcribe_moonshine_streaming_stream_ext>(e) && !is_record<transcribe_voxtral_realtime_stream_ext>(e))
      return TRANSCRIBE_ERR_BAD_STRUCT_SIZE;
  }
  // Commit policies are 0..2. A negative agreement is refused, and 0 means the default of 2 inside
  // advance.
  if (stream->commit_policy > 2 || stream->stable_prefix_agreement_n < 0) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (!m.caps_streaming) return TRANSCRIBE_ERR_STREAMING_UNSUPPORTED;
  return guarded([&]() -> int32_t {
    std::lock_guard slock(session->mu);
    // A running stream must be finalized or reset first. An ended or finalized stream may be begun
    // again.
    if (session->state == TRANSCRIBE_STREAM_RUNNING) return TRANSCRIBE_ERR_INVALID_STATE;
    if (int32_t s = fault_check(m, "stream_begin")) return s;
    // Drops any streamer left over and releases an engine claim from an earlier stream before
    // claiming again.
    session->end_stream();
    {
      std::lock_guard lock(m.engine_mutex);
      if (m.stream_busy) return TRANSCRIBE_ERR_INVALID_STATE;
      // Only the "sphinx" engine is claimed exclusively. While stream_busy is set, runs,
      // language-identification runs and stream begins on this model all return INVALID_STATE.
      if (m.engine_name == "sphinx") {
        m.stream_busy = true;
        session->holds_engine = true;
      }
      session->streamer = m.engine->stream();
    }
    // Every per-stream field restarts, so revision and texts begin at zero. The results are
    // cleared until finalize rebuilds them.
    session->run = o;
    session->policy = stream->commit_policy;
    session->agreement = stream->stable_prefix_agreement_n;
    session->history.clear();
    session->committed.clear();
    session->tentative.clear();
    session->full.clear();
    session->committed_text.clear();
    session->tentative_text.clear();
    session->revision = 0;
    session->samples = 0;
    session->committed_ms = 0;
    session->results = Results{};
    session->state = TRANSCRIBE_STREAM_RUNNING;
    return TRANSCRIBE_OK;
  });
}

int32_t transcribe_stream_feed(transcribe_session* session, const float* samples, int32_t n_samples,
                               transcribe_stream_update* update) {
  if (!session) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  // An update record is required on every feed.
  if (int32_t s = check(update)) return s;
  if (n_samples < 0 || (n_samples > 0 && !samples)) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  auto& m = *session->model;
  return guarded([&]() -> int32_t {
    std::lock_guard slock(session->mu);
    if (session->state != TRANSCRIBE_STREAM_RUNNING) return TRANSCRIBE_ERR_INVALID_STATE;
    // The limit is checked on the running total including this chunk. When it is exceeded, the
    // chunk is not fed, the stream ends and releases the engine, and later feeds return
    // INVALID_STATE.
    if (int32_t s = check_length(m, session->samples + n_samples)) {
      // The stream cannot take more audio: it ends here.
      session->state = TRANSCRIBE_STREAM_ENDED;
      session->end_stream();
      log(TRANSCRIBE_LOG_WARN, "standin: stream input limit reached; the stream has ended");
      return s;
    }
    // A fault here leaves the stream running, so the caller can feed again.
    if (int32_t s = fault_check(m, "feed")) return s;
    Hypothesis h;
    {
      std::lock_guard lock(m.engine_mutex);
      // Feeding and reading the hypothesis share one hold of the engine lock, so no other decode
      // runs between them.
      session->streamer->feed(samples, static_cast<std::size_t>(n_samples));
      h = session->streamer->current();
    }
    // The sample count is raised after the feed, so received_ms in this update includes the chunk.
    session->samples += n_samples;
    advance(*session, h, false, update);
    return TRANSCRIBE_OK;
  });
}

int32_t transcribe_stream_get_state(const transcribe_session* session) {
  if (!session) return TRANSCRIBE_STREAM_NONE;
  std::lock_guard lock(session->mu);
  return session->state;
}

int32_t transcribe_stream_finalize(transcribe_session* session, transcribe_stream_update* update) {
  if (!session) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  auto& m = *session->model;
  return guarded([&]() -> int32_t {
    std::lock_guard slock(session->mu);
    // With no running stream, a bad update record is reported before the state error.
    if (session->state != TRANSCRIBE_STREAM_RUNNING) return check(update) ? check(update) : TRANSCRIBE_ERR_INVALID_STATE;
    // The stream is over after a finalize, whatever its outcome.
    session->state = TRANSCRIBE_STREAM_FINALIZED;
    if (int32_t s = check(update)) {
      session->end_stream();
      return s;
    }
    if (int32_t s = fault_check(m, "finalize")) {
      session->end_stream();
      return s;
    }
    Hypothesis h;
    {
      std::lock_guard lock(m.engine_mutex);
      // The engine is released right after finish, before the texts are rebuilt.
      h = session->streamer->finish();
    }
    session->end_stream();
    advance(*session, h, true, update);
    // The finished stream's words become the session's results, as after a run.
    Hypothesis all = h;
    all.words = session->committed;
    all.segment_texts.clear();
    // Uses the run options saved at begin, not any given now.
    session->results = build_results(m, all, session->run);
    return TRANSCRIBE_OK;
  });
}

// Ends the stream and clears the agreement history. The texts stay readable through
// transcribe_stream_get_text until the next begin.
int32_t transcribe_stream_reset(transcribe_session* session) {
  if (!session) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  std::lock_guard slock(session->mu);
  session->end_stream();
  session->state = TRANSCRIBE_STREAM_NONE;
  session->history.clear();
  return TRANSCRIBE_OK;
}

int32_t transcribe_stream_get_text(const transcribe_session* session, transcribe_stream_text* out) {
  if (!session) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (int32_t s = check(out)) return s;
  std::lock_guard lock(session->mu);
  // The pointers are valid until the next feed, finalize or begin. The lengths are byte counts.
  out->full = session->full.c_str();
  out->full_len = session->full.size();
  out->committed = session->committed_text.c_str();
  out->committed_len = session->committed_text.size();
  out->tentative = session->tentative_text.c_str();
  out->tentative_len = session->tentative_text.size();
  return TRANSCRIBE_OK;
}

}  // extern "C"

// ---- language identification ------------------------------------------------------------------

struct transcribe_langid_session {
  transcribe_model* model = nullptr;
  // 0 means no cap on the number of candidates kept.
  uint32_t max_candidates = 0;
  mutable std::mutex mu;
  // Label index and probability pairs, sorted by falling probability after each run.
  std::vector<std::pair<std::size_t, float>> candidates;
  // The summed probability of all allowed labels, taken before the cap.
  float result_value = 0;
};

extern "C" {

int32_t transcribe_langid_session_init(transcribe_model* model, const transcribe_langid_session_params* params,
                                       transcribe_langid_session** out_session) {
  if (!model || !out_session) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (int32_t s = check(params)) return s;
  *out_session = nullptr;
  // Language identification needs a model with language labels and an engine, whatever its role.
  if (model->langid_labels.empty() || !model->engine) return TRANSCRIBE_ERR_UNSUPPORTED_ROLE;
  return guarded([&] {
    auto* s = new transcribe_langid_session();
    s->model = model;
    s->max_candidates = params->max_candidates;
    *out_session = s;
    return TRANSCRIBE_OK;
  });
}

void transcribe_langid_session_free(transcribe_langid_session* session) { delete session; }

int32_t transcribe_langid_run(transcribe_langid_session* session, const float* samples, uint32_t n_samples,
                              const transcribe_langid_params* params) {
  if (!session) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (int32_t s = check(params)) return s;
  if (params->n_labels > 0 && !params->labels) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (n_samples > 0 && !samples) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  auto& m = *session->model;
  // Only the hard four-hour limit applies here, not the model's own maximum.
  if (static_cast<int64_t>(n_samples) > kHardLimitSamples) return TRANSCRIBE_ERR_INPUT_TOO_LONG;
  return guarded([&]() -> int32_t {
    std::lock_guard slock(session->mu);
    if (int32_t s = fault_check(m, "langid")) return s;
    Hypothesis h;
    {
      std::lock_guard lock(m.engine_mutex);
      if (m.stream_busy) return TRANSCRIBE_ERR_INVALID_STATE;
      h = m.engine->decode(samples, n_samples, true);
    }
    const auto p = label_probabilities(m, h);
    // A null label list allows every label. Otherwise only listed labels are allowed: null entries
    // are skipped, unknown ones match nothing, and a non-null list with no entries allows none,
    // which leaves no candidates and a total of 0.
    std::vector<bool> allowed(m.langid_labels.size(), params->labels == nullptr);
    for (uint32_t k = 0; params->labels && k < params->n_labels; ++k) {
      const char* label = params->labels[k];
      if (!label) continue;
      for (std::size_t i = 0; i < m.langid_labels.size(); ++i)
        if (m.langid_labels[i] == label) allowed[i] = true;
    }
    session->candidates.clear();
    double mass = 0;
    for (std::size_t i = 0; i < allowed.size(); ++i) {
      if (!allowed[i]) continue;
      session->candidates.emplace_back(i, static_cast<float>(p[i]));
      mass += p[i];
    }
    // stable_sort keeps label order among equal probabilities, so uniform results keep the model's
    // order.
    std::stable_sort(session->candidates.begin(), session->candidates.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (session->max_candidates > 0 && session->candidates.size() > session->max_candidates)
      session->candidates.resize(session->max_candidates);
    // Example: allowed probabilities 0.5, 0.3 and 0.2 with a cap of 1 keep one candidate of 0.5
    // but report 1.0.
    session->result_value = static_cast<float>(mass);
    return TRANSCRIBE_OK;
  });
}

int32_t transcribe_langid_get_result(const transcribe_langid_session* session, transcribe_langid_result* out) {
  if (!session) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (int32_t s = check(out)) return s;
  std::lock_guard lock(session->mu);
  out->n_candidates = static_cast<int32_t>(session->candidates.size());
  out->result_value = session->result_value;
  return TRANSCRIBE_OK;
}

int32_t transcribe_langid_get_candidate(const transcribe_langid_session* session, int32_t index,
                                        transcribe_langid_candidate* out) {
  if (!session) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (int32_t s = check(out)) return s;
  std::lock_guard lock(session->mu);
  if (index < 0 || static_cast<std::size_t>(index) >= session->candidates.size()) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  const auto& [label, p] = session->candidates[static_cast<std::size_t>(index)];
  out->label_index = static_cast<int32_t>(label);
  // The label and its name come from the model's two lists at the same index.
  out->label = session->model->langid_labels[label].c_str();
  out->name = session->model->langid_names[label].c_str();
  out->p = p;
  // A probability of 0 gives a log of minus infinity instead of calling log(0).
  out->log_p = p > 0 ? std::log(p) : -INFINITY;
  return TRANSCRIBE_OK;
}

}  // extern "C"

// ---- voice activity ---------------------------------------------------------------------------

struct transcribe_vad_session {
  transcribe_model* model = nullptr;
  // When false, samples short of a full frame are dropped after each feed instead of waiting for
  // the next one.
  bool streaming = true;
  mutable std::mutex mu;
  // Samples short of a whole frame, carried to the next feed.
  std::vector<float> pending;
  // One probability per frame, covering only the frames of the latest feed.
  std::vector<float> probs;
  // Voiced runs of the latest feed, in ms counted from the first frame since the last reset.
  std::vector<std::pair<int64_t, int64_t>> segments;
  // Frames processed across all feeds since the last reset.
  int64_t frames_total = 0;
};

extern "C" {

int32_t transcribe_vad_get_info(const transcribe_model* model, transcribe_vad_info* out) {
  if (!model) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (int32_t s = check(out)) return s;
  if (model->role != "vad") return TRANSCRIBE_ERR_UNSUPPORTED_ROLE;
  out->sample_rate = static_cast<int32_t>(kSampleRate);
  out->frame_size = model->vad_frame;
  return TRANSCRIBE_OK;
}

int32_t transcribe_vad_session_init(transcribe_model* model, const transcribe_vad_session_params* params,
                                    transcribe_vad_session** out_session) {
  if (!model || !out_session) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (int32_t s = check(params)) return s;
  *out_session = nullptr;
  if (model->role != "vad") return TRANSCRIBE_ERR_UNSUPPORTED_ROLE;
  // streaming must be 0 or 1.
  if (params->streaming > 1) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  return guarded([&] {
    auto* s = new transcribe_vad_session();
    s->model = model;
    s->streaming = params->streaming == 1;
    *out_session = s;
    return TRANSCRIBE_OK;
  });
}

void transcribe_vad_session_free(transcribe_vad_session* session) { delete session; }

int32_t transcribe_vad_stream_feed(transcribe_vad_session* session, const float* samples, int32_t n_samples) {
  if (!session) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (n_samples < 0 || (n_samples > 0 && !samples)) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  const auto& m = *session->model;
  return guarded([&]() -> int32_t {
    std::lock_guard lock(session->mu);
    if (int32_t s = fault_check(m, "vad")) return s;
    // Probabilities and segments are cleared on every feed, so each call reports only the frames
    // it completed.
    session->pending.insert(session->pending.end(), samples, samples + n_samples);
    session->probs.clear();
    session->segments.clear();
    const auto frame = static_cast<std::size_t>(m.vad_frame);
    std::size_t used = 0;
    const int64_t first_frame = session->frames_total;
    // Only whole frames are consumed. With 512-sample frames and 1200 pending samples, two frames
    // are scored and 176 samples remain.
    for (; used + frame <= session->pending.size(); used += frame) {
      double e = 0;
      for (std::size_t k = 0; k < frame; ++k) e += static_cast<double>(session->pending[used + k]) * session->pending[used + k];
      const double rms = std::sqrt(e / static_cast<double>(frame));
      double p = 0;
      // Silent frames (rms 0) and non-finite ones get 0. Otherwise a logistic curve on the level
      // in dB gives 0.5 at the threshold. Example: threshold -40 dB, slope 5 and a frame at -30 dB
      // give 1/(1+e^-2), about 0.88.
      if (std::isfinite(rms) && rms > 0) {
        const double db = 20.0 * std::log10(rms);
        p = 1.0 / (1.0 + std::exp(-(db - m.vad_threshold_db) / m.vad_slope_db));
      }
      session->probs.push_back(static_cast<float>(p));
    }
    session->pending.erase(session->pending.begin(), session->pending.begin() + static_cast<std::ptrdiff_t>(used));
    if (!session->streaming) session->pending.clear();
    session->frames_total += static_cast<int64_t>(session->probs.size());
    // Voiced runs of this feed's frames.
    const auto ms_of = [&](int64_t f) { return f * m.vad_frame * 1000 / kSampleRate; };
    for (std::size_t k = 0; k < session->probs.size();) {
      // A frame counts as voiced only above 0.5. Each run [k, e) becomes a segment from frame k's
      // start to frame e's start, and a run crossing a feed boundary is reported once in each
      // feed.
      if (session->probs[k] <= 0.5f) {
        ++k;
        continue;
      }
      std::size_t e = k;
      while (e < session->probs.size() && session->probs[e] > 0.5f) ++e;
      session->segments.emplace_back(ms_of(first_frame + static_cast<int64_t>(k)), ms_of(first_frame + static_cast<int64_t>(e)));
      k = e;
    }
    return TRANSCRIBE_OK;
  });
}

int32_t transcribe_vad_get_result(const transcribe_vad_session* session, transcribe_vad_result* out) {
  if (!session) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (int32_t s = check(out)) return s;
  std::lock_guard lock(session->mu);
  out->n_probs = static_cast<int32_t>(session->probs.size());
  // The same fixed 0.5 cut used to form the segments.
  out->threshold = 0.5f;
  out->frames_total = session->frames_total;
  out->n_segments = static_cast<int32_t>(session->segments.size());
  return TRANSCRIBE_OK;
}

const float* transcribe_vad_probs(const transcribe_vad_session* session) {
  if (!session) return nullptr;
  std::lock_guard lock(session->mu);
  // Null when the latest feed completed no frame. Otherwise the pointer is valid until the next
  // feed or reset.
  return session->probs.empty() ? nullptr : session->probs.data();
}

int32_t transcribe_vad_get_segment(const transcribe_vad_session* session, int32_t index, transcribe_vad_segment* out) {
  if (!session) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (int32_t s = check(out)) return s;
  std::lock_guard lock(session->mu);
  if (index < 0 || static_cast<std::size_t>(index) >= session->segments.size()) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  out->t0_ms = session->segments[static_cast<std::size_t>(index)].first;
  out->t1_ms = session->segments[static_cast<std::size_t>(index)].second;
  return TRANSCRIBE_OK;
}

int32_t transcribe_vad_stream_reset(transcribe_vad_session* session) {
  if (!session) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  std::lock_guard lock(session->mu);
  session->pending.clear();
  session->probs.clear();
  session->segments.clear();
  // Zeroing the frame count restarts segment times at 0 ms.
  session->frames_total = 0;
  return TRANSCRIBE_OK;
}

}  // extern "C"
