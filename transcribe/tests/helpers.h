// Shared pieces of the stand-in library's tests: temporary model files and C-level call wrappers.
#pragma once

#include "transcribe.h"
#include "testing/standin_models.h"
#include "testing/tones.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace standin_test {

namespace fs = std::filesystem;
namespace tt = transcribe_testing;

// A folder for this process's model and audio files, removed when the process ends normally (forked
// children leave it to their parent).
inline fs::path temp_dir() {
  struct Dir {
    fs::path path;
    pid_t owner;
    ~Dir() {
      std::error_code ec;
      if (getpid() == owner) fs::remove_all(path, ec);
    }
  };
  static const Dir dir = [] {
    auto d = fs::temp_directory_path() / ("transcribe-tests-" + std::to_string(getpid()));
    fs::create_directories(d);
    return Dir{d, getpid()};
  }();
  return dir.path;
}

inline std::string write(const std::string& name, const korva::gguf_write::File& f) {
  return tt::write_model(temp_dir() / name, f).string();
}

// Zero-fills a record and runs its initialiser, as the binding does.
template <typename R>
R prepared(void (*init)(R*)) {
  R r;
  std::memset(static_cast<void*>(&r), 0, sizeof r);
  init(&r);
  return r;
}

inline transcribe_model* load(const std::string& path, int32_t backend = TRANSCRIBE_BACKEND_CPU,
                              const transcribe_device* device = nullptr, int32_t* status = nullptr) {
  auto p = prepared(transcribe_model_load_params_init);
  p.backend = backend;
  p.device = device;
  transcribe_model* m = nullptr;
  const int32_t s = transcribe_model_load_file(path.c_str(), &p, &m);
  if (status) *status = s;
  return m;
}

inline void init_cpu_only() {
  auto p = prepared(transcribe_backend_init_params_init);
  p.cpu_only = 1;
  ASSERT_EQ(transcribe_init_backends_ex(&p), 0);
}

struct Word {
  std::string text;
  int64_t t0, t1;
  int32_t seg;
};

struct Transcript {
  std::string text, raw, language;
  int32_t ts_kind = 0;
  std::vector<Word> words;
  std::vector<transcribe_segment> segments;
  std::vector<std::string> segment_texts;
};

inline Transcript collect(transcribe_session* s) {
  Transcript t;
  const char* full = transcribe_full_text(s);
  t.text = full ? full : "";
  const char* raw = transcribe_raw_text(s);
  t.raw = raw ? raw : "";
  const char* lang = transcribe_detected_language(s);
  t.language = lang ? lang : "";
  t.ts_kind = transcribe_returned_timestamp_kind(s);
  for (int32_t i = 0; i < transcribe_n_words(s); ++i) {
    auto w = prepared(transcribe_word_init);
    EXPECT_EQ(transcribe_get_word(s, i, &w), 0);
    t.words.push_back({w.text ? w.text : "", w.t0_ms, w.t1_ms, w.seg_index});
  }
  for (int32_t i = 0; i < transcribe_n_segments(s); ++i) {
    auto seg = prepared(transcribe_segment_init);
    EXPECT_EQ(transcribe_get_segment(s, i, &seg), 0);
    t.segments.push_back(seg);
    t.segment_texts.push_back(seg.text ? seg.text : "");
  }
  return t;
}

inline int32_t run(transcribe_session* s, const std::vector<float>& audio,
                   transcribe_run_params params = prepared(transcribe_run_params_init)) {
  return transcribe_run(s, audio.data(), static_cast<int32_t>(audio.size()), &params);
}

// Loads a model on the CPU and opens a session on it; both freed by the destructor.
struct Loaded {
  transcribe_model* model = nullptr;
  transcribe_session* session = nullptr;
  explicit Loaded(const std::string& path) {
    int32_t status = -1;
    model = load(path, TRANSCRIBE_BACKEND_CPU, nullptr, &status);
    EXPECT_EQ(status, 0) << transcribe_status_string(status);
    if (!model) return;
    auto sp = prepared(transcribe_session_params_init);
    EXPECT_EQ(transcribe_session_init(model, &sp, &session), 0);
  }
  ~Loaded() {
    transcribe_session_free(session);
    transcribe_model_free(model);
  }
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;
};

}  // namespace standin_test

#include <sys/wait.h>

namespace standin_test {

// Runs one test of this binary in a fresh process (state such as the backend registry starts
// empty there) and returns its exit status; the test sees STANDIN_FRESH_CHILD=1.
inline int run_fresh(const std::string& test_name) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("STANDIN_FRESH_CHILD", "1", 1);
    const std::string filter = "--gtest_filter=" + test_name;
    execl("/proc/self/exe", "transcribe_tests", filter.c_str(), "--gtest_brief=1", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline bool in_fresh_child() { return std::getenv("STANDIN_FRESH_CHILD") != nullptr; }

}  // namespace standin_test
