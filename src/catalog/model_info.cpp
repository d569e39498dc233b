/*
 * Builds the interface's JSON for model records. The ModelSource factories set the kind and only
 * that kind's fields. The JSON functions use ordered_json, so keys appear in field order.
 */
#include "catalog/model_info.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "base/number_text.h"

namespace korva::catalog {

namespace {

// JSON has no NaN or infinity, so those become null. For example, 0.1f widened to double reads
// 0.10000000149011612.
nlohmann::ordered_json score_json(float score) {
  if (!std::isfinite(score)) return nullptr;
  // Written as the 32-bit value reads, not as its widened double.
  return f32_as_shown(score);
}

}  // namespace

// url stays empty and sha256 stays none.
ModelSource ModelSource::hugging_face(std::string repo_id, std::string revision) {
  ModelSource s;
  s.kind = Kind::HuggingFace;
  s.repo_id = std::move(repo_id);
  s.revision = std::move(revision);
  return s;
}

ModelSource ModelSource::from_url(std::string url, std::optional<std::string> sha256) {
  ModelSource s;
  s.kind = Kind::Url;
  s.url = std::move(url);
  s.sha256 = std::move(sha256);
  return s;
}

// A default ModelSource already has kind Local and every string empty.
ModelSource ModelSource::local() { return ModelSource{}; }

nlohmann::ordered_json model_source_json(const ModelSource& source) {
  switch (source.kind) {
    case ModelSource::Kind::HuggingFace: {
      nlohmann::ordered_json inner;
      inner["repo_id"] = source.repo_id;
      inner["revision"] = source.revision;
      nlohmann::ordered_json out;
      out["HuggingFace"] = std::move(inner);
      return out;
    }
    case ModelSource::Kind::Url: {
      nlohmann::ordered_json inner;
      inner["url"] = source.url;
      // A missing checksum is written as null rather than dropping the key.
      inner["sha256"] = source.sha256 ? nlohmann::ordered_json(*source.sha256) : nullptr;
      nlohmann::ordered_json out;
      out["Url"] = std::move(inner);
      return out;
    }
    // Local leaves the switch to return the bare string "Local"; a value outside the enumerators
    // lands there too.
    case ModelSource::Kind::Local: break;
  }
  return "Local";
}

// Non-finite scores become null; every other field is written as stored, so partial_size and both
// flags appear even when unset.
nlohmann::ordered_json model_info_json(const ModelInfo& m) {
  nlohmann::ordered_json out;
  out["id"] = m.id;
  out["name"] = m.name;
  out["description"] = m.description;
  out["filename"] = m.filename;
  out["source"] = model_source_json(m.source);
  out["size_mb"] = m.size_mb;
  out["is_downloaded"] = m.is_downloaded;
  out["is_downloading"] = m.is_downloading;
  out["partial_size"] = m.partial_size;
  out["accuracy_score"] = score_json(m.accuracy_score);
  out["speed_score"] = score_json(m.speed_score);
  out["supports_translation"] = m.supports_translation;
  out["is_recommended"] = m.is_recommended;
  out["supported_languages"] = m.supported_languages;
  out["supports_language_selection"] = m.supports_language_selection;
  out["is_custom"] = m.is_custom;
  out["supports_streaming"] = m.supports_streaming;
  out["supports_language_detection"] = m.supports_language_detection;
  return out;
}

}  // namespace korva::catalog
