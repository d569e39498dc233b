// The model manager's record of one model, as the model commands hand it to
// the user interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace korva::catalog {

// Where a model's file comes from.
struct ModelSource {
  enum class Kind { HuggingFace, Url, Local };
  Kind kind = Kind::Local;
  std::string repo_id;   // HuggingFace
  std::string revision;  // HuggingFace
  std::string url;       // Url
  std::optional<std::string> sha256;  // Url; none means no verification

  static ModelSource hugging_face(std::string repo_id, std::string revision);
  static ModelSource from_url(std::string url, std::optional<std::string> sha256);
  static ModelSource local();
  friend bool operator==(const ModelSource&, const ModelSource&) = default;
};

struct ModelInfo {
  std::string id;
  std::string name;
  std::string description;
  std::string filename;
  ModelSource source;
  std::uint64_t size_mb = 0;
  bool is_downloaded = false;
  bool is_downloading = false;
  std::uint64_t partial_size = 0;
  float accuracy_score = 0.0f;
  float speed_score = 0.0f;
  bool supports_translation = false;
  bool is_recommended = false;
  std::vector<std::string> supported_languages;
  bool supports_language_selection = false;
  bool is_custom = false;
  bool supports_streaming = false;
  bool supports_language_detection = false;
  friend bool operator==(const ModelInfo&, const ModelInfo&) = default;
};

// {"HuggingFace": {"repo_id", "revision"}}, {"Url": {"url", "sha256"}} or "Local".
nlohmann::ordered_json model_source_json(const ModelSource& source);

// The record with its keys in field order; scores as 32-bit floats, a
// non-finite score as null.
nlohmann::ordered_json model_info_json(const ModelInfo& info);

}  // namespace korva::catalog
