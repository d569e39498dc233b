// Test helper: writes model files for the stand-in speech library (see transcribe/README.md for the
// metadata keys). Each function starts from a valid model of one engine; tests add or change keys
// through `extra` before writing.
#pragma once

#include "gguf_write.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace transcribe_testing {

namespace gw = korva::gguf_write;

// A fault the model file injects (standin.fault.*).
struct FaultSpec {
  std::string op;              // load, session, run, stream_begin, feed, finalize, langid, vad
  std::string kind = "status"; // status, crash, hang
  int32_t status = 8;
  bool gpu_only = false;
  uint32_t count = 0;          // 0: every call; N: the first N calls of the process
};

gw::File script_model(const std::string& text, std::optional<std::string> language = std::nullopt);
gw::File tones_model(const std::vector<std::string>& vocab);
gw::File sphinx_model(const std::vector<std::string>& phrases = {});
gw::File vad_model();
// A tones model that identifies languages: label k owns the vocabulary range ranges[k].
gw::File langid_model(const std::vector<std::string>& vocab, const std::vector<std::string>& labels,
                      const std::vector<std::pair<uint32_t, uint32_t>>& ranges);

void add_fault(gw::File& file, const FaultSpec& fault);

// Writes the file and returns its path; throws std::runtime_error on failure.
std::filesystem::path write_model(const std::filesystem::path& path, const gw::File& file);

}  // namespace transcribe_testing
