#include "standin_models.h"

#include <stdexcept>

namespace transcribe_testing {

namespace {

// Gives every engine the same name and engine keys and one 16 by 4 tensor, so each builder only
// has to add its own keys.
gw::File base(const std::string& engine) {
  gw::File f;
  f.set("general.architecture", gw::Value::string("standin"));
  f.set("general.name", gw::Value::string("Stand-in " + engine));
  f.set("standin.engine", gw::Value::string(engine));
  f.tensors.push_back({"standin.weight", {16, 4}, 0, std::nullopt});
  return f;
}

}  // namespace

gw::File script_model(const std::string& text, std::optional<std::string> language) {
  auto f = base("script");
  f.set("standin.script.text", gw::Value::string(text));
  // The language key is written only when a language is given, so a model without one lacks the
  // key entirely.
  if (language) f.set("standin.script.language", gw::Value::string(*language));
  return f;
}

gw::File tones_model(const std::vector<std::string>& vocab) {
  auto f = base("tones");
  f.set("standin.tones.vocab", gw::Value::strings(vocab));
  return f;
}

gw::File sphinx_model(const std::vector<std::string>& phrases) {
  auto f = base("sphinx");
  // An empty phrase list leaves the key out of the file rather than writing an empty array.
  if (!phrases.empty()) f.set("standin.sphinx.phrases", gw::Value::strings(phrases));
  return f;
}

gw::File vad_model() {
  auto f = base("vad");
  // Sets the architecture a second time, after base, while standin.engine keeps the value vad.
  f.set("general.architecture", gw::Value::string("silero_vad"));
  return f;
}

gw::File langid_model(const std::vector<std::string>& vocab, const std::vector<std::string>& labels,
                      const std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
  auto f = tones_model(vocab);
  f.set("standin.role", gw::Value::string("langid"));
  f.set("standin.langid.labels", gw::Value::strings(labels));
  std::vector<uint32_t> flat;
  // Pairs are flattened in order, so {{0,2},{2,5}} becomes [0,2,2,5] and label k's range sits at
  // indices 2k and 2k+1.
  for (const auto& [b, e] : ranges) {
    flat.push_back(b);
    flat.push_back(e);
  }
  f.set("standin.langid.ranges", gw::Value::u32s(flat));
  return f;
}

void add_fault(gw::File& file, const FaultSpec& fault) {
  file.set("standin.fault.op", gw::Value::string(fault.op));
  file.set("standin.fault.kind", gw::Value::string(fault.kind));
  file.set("standin.fault.status", gw::Value::i32(fault.status));
  file.set("standin.fault.gpu_only", gw::Value::boolean(fault.gpu_only));
  file.set("standin.fault.count", gw::Value::u32(fault.count));
}

std::filesystem::path write_model(const std::filesystem::path& path, const gw::File& file) {
  // A failed write becomes a runtime_error carrying the writer's message; on success the caller
  // gets back the same path it passed in.
  if (auto r = gw::write_file(path, file); !r) throw std::runtime_error(r.error());
  return path;
}

}  // namespace transcribe_testing
