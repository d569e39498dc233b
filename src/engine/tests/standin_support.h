// Stand-in models and tone audio for the binding and worker tests.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "testing/standin_models.h"
#include "testing/tones.h"

namespace korva::engine::testing {

namespace tt = transcribe_testing;

// A folder for this process's model files, removed when the process ends
// (forked children leave it to their parent).
inline std::filesystem::path model_dir() {
  struct Dir {
    std::filesystem::path path;
    pid_t owner;
    ~Dir() {
      std::error_code ec;
      if (::getpid() == owner) std::filesystem::remove_all(path, ec);
    }
  };
  static const Dir dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("korva-engine-tests-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return Dir{d, ::getpid()};
  }();
  return dir.path;
}

inline std::string write_model(const std::string& name, const tt::gw::File& file) {
  return tt::write_model(model_dir() / name, file).string();
}

inline const std::vector<std::string>& tone_vocab() {
  static const std::vector<std::string> vocab{"alpha", "beta", "gamma", "delta"};
  return vocab;
}

// A tones model over tone_vocab().
inline std::string tones_model_path() {
  static const std::string path = write_model("tones.gguf", tt::tones_model(tone_vocab()));
  return path;
}

// "alpha beta gamma" in one segment, with silence around it.
inline std::vector<float> alpha_beta_gamma() {
  tt::ToneWriter w(tone_vocab());
  w.silence(200).words({"alpha", "beta", "gamma"}).silence(500);
  return w.samples();
}

}  // namespace korva::engine::testing
