#include "catalog/model_info.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/number_text.h"

namespace korva::catalog {

namespace {

nlohmann::ordered_json score_json(float score) {
  if (!std::isfinite(score)) return nullptr;
  // Written as the 32-bit value reads, not as its widened double.
  return f32_as_shown(score);
}

std::size_t rank(const std::string& id) {
  static constexpr std::array<std::string_view, 4> kRanks{
      "parakeet-ultra", "whisper-large-v3-turbo", "canary-180m-flash", "whisper-small"};
  for (std::size_t i = 0; i < kRanks.size(); ++i) {
    if (kRanks[i] == id) return i + 1;
  }
  return std::numeric_limits<std::size_t>::max();
}

// Descending order of two scores. A NaN score sorts after every number, so that
// the order stays a strict weak ordering.
int compare_desc(float a, float b) {
  bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  if (a > b) return -1;
  if (a < b) return 1;
  return 0;
}

}  // namespace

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
      inner["sha256"] = source.sha256 ? nlohmann::ordered_json(*source.sha256) : nullptr;
      nlohmann::ordered_json out;
      out["Url"] = std::move(inner);
      return out;
    }
    case ModelSource::Kind::Local: break;
  }
  return "Local";
}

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

void sort_model_list(std::vector<ModelInfo>& models) {
  std::stable_sort(models.begin(), models.end(), [](const ModelInfo& a, const ModelInfo& b) {
    std::size_t ra = rank(a.id), rb = rank(b.id);
    if (ra != rb) return ra < rb;
    if (a.is_recommended != b.is_recommended) return a.is_recommended;
    if (int c = compare_desc(a.accuracy_score, b.accuracy_score); c != 0) return c < 0;
    if (int c = compare_desc(a.speed_score, b.speed_score); c != 0) return c < 0;
    return a.name < b.name;
  });
}

}  // namespace korva::catalog
