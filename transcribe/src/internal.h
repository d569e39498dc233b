// Internal types of the stand-in speech library.
#pragma once

#include "transcribe.h"

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace standin {

// ---- GGUF metadata ----------------------------------------------------------------------------

struct GValue {
  uint32_t type = 0;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
  std::string s;
  uint32_t element_type = 0;
  std::vector<GValue> items;
};

using Metadata = std::map<std::string, GValue>;

enum class GgufError { NotFound, NotGguf, Invalid };
std::expected<Metadata, GgufError> read_gguf(const std::string& path);

std::optional<std::string> meta_string(const Metadata& m, const std::string& key);
std::optional<int64_t> meta_int(const Metadata& m, const std::string& key);
std::optional<double> meta_float(const Metadata& m, const std::string& key);
std::optional<bool> meta_bool(const Metadata& m, const std::string& key);
std::optional<std::vector<std::string>> meta_strings(const Metadata& m, const std::string& key);
std::optional<std::vector<int64_t>> meta_ints(const Metadata& m, const std::string& key);

// ---- logging ----------------------------------------------------------------------------------

void log(int32_t level, const std::string& text);

// ---- decoding results -------------------------------------------------------------------------

struct DWord {
  std::string text;
  int64_t t0_ms = 0;
  int64_t t1_ms = 0;
  int32_t id = -1;   // vocabulary index, -1 when the engine has none
  float p = 1.0f;
  int32_t seg = 0;
};

struct Hypothesis {
  std::vector<DWord> words;
  // Leading words whose segment is closed (followed by a long silence or by the end of a final decode).
  std::size_t closed = 0;
  int32_t n_segments = 0;
  // Exact segment texts when the engine has them (else the words joined by spaces).
  std::vector<std::string> segment_texts;
};

struct RunOptions {
  uint32_t task = 0;
  uint32_t timestamps = 1;
  uint32_t pnc = 0;
  uint32_t itn = 0;
  uint32_t diarize = 0;
  std::optional<std::string> language;
  std::optional<std::string> target_language;
};

// Incremental decoding of a stream.
class Streamer {
 public:
  virtual ~Streamer() = default;
  virtual void feed(const float* samples, std::size_t n) = 0;
  virtual Hypothesis current() = 0;
  virtual Hypothesis finish() = 0;
};

class Engine {
 public:
  virtual ~Engine() = default;
  // `final_decode` false: a word still sounding at the end is left out, and only segments followed by
  // a long silence count as closed.
  virtual Hypothesis decode(const float* samples, std::size_t n, bool final_decode) = 0;
  virtual std::unique_ptr<Streamer> stream();
  // Language of the engine's words that carry no vocabulary index.
  virtual std::optional<std::string> language() const { return std::nullopt; }
};

std::unique_ptr<Engine> make_script_engine(std::string text, std::optional<std::string> language);
std::unique_ptr<Engine> make_tones_engine(std::vector<std::string> vocab);
std::expected<std::unique_ptr<Engine>, std::string> make_sphinx_engine(const std::string& model_dir,
                                                                       const std::vector<std::string>& phrases);
bool audio_is_silent(const float* samples, std::size_t n);

// ---- faults -----------------------------------------------------------------------------------

struct Fault {
  std::string op;
  enum class Kind { Status, Crash, Hang, Gate } kind = Kind::Status;
  int32_t status = TRANSCRIBE_ERR_BACKEND;
  std::string gate;  // Gate: the file whose appearance lets the operation go on
  bool gpu_only = false;
  uint32_t count = 0;  // 0: every call; N: the first N calls in this process
};

// ---- devices ----------------------------------------------------------------------------------

}  // namespace standin

struct transcribe_device {
  int32_t type = TRANSCRIBE_DEVICE_CPU;
  std::string name, description, kind, device_id;
  uint64_t memory_total = 0;
  uint64_t memory_free = 0;
  bool broken = false;  // its information cannot be read
  bool is_cpu() const { return type == TRANSCRIBE_DEVICE_CPU; }
  bool can_host() const {
    return !broken && (type == TRANSCRIBE_DEVICE_CPU || type == TRANSCRIBE_DEVICE_GPU || type == TRANSCRIBE_DEVICE_IGPU);
  }
};

struct transcribe_model {
  std::string path;
  std::string engine_name;  // script, tones, sphinx, vad
  std::string role;         // asr, langid, vad
  std::string arch, variant, backend_name;
  transcribe_device* device = nullptr;
  std::unique_ptr<standin::Engine> engine;
  std::vector<std::string> vocab;
  // Capabilities.
  std::vector<std::string> languages;
  std::vector<const char*> language_ptrs;
  std::vector<std::string> translate_targets;
  std::vector<const char*> translate_target_ptrs;
  int32_t max_timestamp_kind = 4;
  bool caps_language_detect = false, caps_translate = false, caps_streaming = true, caps_spec_decode = false;
  int64_t max_audio_ms = 30000;
  int64_t min_audio_ms = 0;
  bool feature_initial_prompt = false, feature_long_form = true, feature_vocabulary = false;
  std::optional<std::string> default_language;
  // Language identification.
  std::vector<std::string> langid_labels;
  std::vector<std::string> langid_names;
  std::vector<std::pair<int64_t, int64_t>> langid_ranges;  // vocabulary [begin, end) per label
  std::optional<std::string> langid_default;
  // Voice activity.
  int32_t vad_frame = 512;
  double vad_threshold_db = -45.0;
  double vad_slope_db = 2.5;
  std::optional<standin::Fault> fault;
  float load_ms = 0;
  std::mutex engine_mutex;  // one decode at a time per model
  bool stream_busy = false; // an engine that keeps decoder state (sphinx) is streaming
};

namespace standin {
// Returns the fault's status for `op` on the model, or 0; crashes or hangs when the fault says so.
int32_t fault_check(const transcribe_model& m, const char* op);
}  // namespace standin
