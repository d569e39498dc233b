// What ties the model registry to the built-in catalog: one entry per
// speech-recognition catalog model, the registry record made from an entry,
// the test for a further quantization found on disk, and the model list order.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/model_info.h"
#include "models/gguf.h"

namespace korva::models {

using catalog::ModelInfo;
using catalog::ModelSource;

struct CatalogEntryFile {
  std::string filename;
  std::string quant;
  std::uint64_t size = 0;
};

struct CatalogEntry {
  ModelSource source;
  std::string id;
  std::string name;
  std::string description;
  std::vector<CatalogEntryFile> files;  // largest first
  GgufMetadata metadata;
  std::string quant;
  std::optional<std::uint32_t> rank;
  float speed_score = 0.1f;
  float accuracy_score = 0.0f;
  bool recommended = false;

  // The file under `quant`, else the first file; nullptr without files.
  const CatalogEntryFile* default_file() const;
};

struct DownloadState {
  std::uint64_t partial_size = 0;
  bool is_downloaded = false;
  bool is_downloading = false;
};

// "zh-Hans" and "zh-Hant" become "zh"; later repeats are dropped.
std::vector<std::string> normalize_model_languages(const std::vector<std::string>& languages);

// The description of a catalog model that has none of its own.
std::string describe_catalog_model(const catalog::CatalogModel& model);

CatalogEntry build_catalog_entry(const catalog::CatalogModel& model, const catalog::Catalog& cat);
std::vector<CatalogEntry> build_catalog_entries(const catalog::Catalog& cat);

// The entries of the built-in catalog, built once.
const std::vector<CatalogEntry>& catalog_entries();

// The rank of a registry id; none for unranked ids.
std::optional<std::uint32_t> model_rank(std::string_view id);

ModelInfo model_info_from_catalog(const CatalogEntry& entry, const CatalogEntryFile* file,
                                  DownloadState state);

bool is_discovered_catalog_quant(std::string_view repo_id, std::string_view filename);
bool is_discovered_catalog_quant(const std::vector<CatalogEntry>& entries, std::string_view repo_id,
                                 std::string_view filename);

// Custom, or a catalog quantization other than the entry's default file.
bool is_discovered(const ModelInfo& info);

// The model list order: rank, recommended first, accuracy and speed
// descending (IEEE total order), name ascending.
std::strong_ordering compare_models(const ModelInfo& a, const ModelInfo& b);
void sort_models(std::vector<ModelInfo>& models);

}  // namespace korva::models
