// Discovery of models on disk: further quantizations of catalog models and
// custom model files in the models folder, and speech models in the shared
// model-hub cache. Both scans only add entries to the map they are given.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "models/catalog_entries.h"

namespace korva::models {

using RegistryMap = std::map<std::string, ModelInfo>;

// "my-model_v2" -> "My Model V2": separators to spaces, words capitalised.
std::string pretty_model_name(std::string_view stem);

// Adds the catalog quantizations and custom ".gguf"/".bin" files of the models
// folder; the error only when the folder cannot be listed.
std::expected<void, std::string> scan_models_dir(const std::filesystem::path& models_dir, RegistryMap& map);

// Adds the catalog quantizations and known-architecture speech models found in
// the hub folders (hf_hub_dirs() when not given).
void scan_hf_cache(RegistryMap& map);
void scan_hf_cache(const std::vector<std::filesystem::path>& hub_dirs, RegistryMap& map);

}  // namespace korva::models
