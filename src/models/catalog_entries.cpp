/*
 * Builds one entry for each speech-recognition model in the built-in catalog, turns an entry into
 * a registry ModelInfo, and orders model lists. catalog_entries builds its list once and caches
 * it. model_rank builds an id-to-rank map from that list on first use, and compare_models depends
 * on model_rank. Speed and accuracy scores come from the catalog's benchmark results and are
 * rounded to hundredths.
 */
#include "models/catalog_entries.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "settings/language_codes.h"

namespace korva::models {

namespace {

struct RankRow {
  std::string_view id;
  std::uint32_t rank;
  bool recommended;
};
// Matched against catalog model ids; models not listed get no rank.
constexpr RankRow kCatalogRanks[] = {
    {"parakeet-ultra", 1, true},
    {"whisper-large-v3-turbo", 2, true},
    {"canary-180m-flash", 3, false},
    {"whisper-small", 4, false},
};

// Codes missing from the table are returned unchanged.
std::string english_name(const std::string& code) {
  static const std::pair<std::string_view, std::string_view> kNames[] = {
      {"en", "English"}, {"ar", "Arabic"},  {"ja", "Japanese"},   {"ko", "Korean"},
      {"ru", "Russian"}, {"uk", "Ukrainian"}, {"vi", "Vietnamese"}, {"zh", "Chinese"}};
  for (const auto& [c, name] : kNames) {
    if (c == code) return std::string(name);
  }
  return code;
}

float score_from(double value) {
  // Rounds a 0–100 figure to a whole number, then scales to 0–1: 73.6 becomes 74, then 0.74.
  auto s = static_cast<float>(std::round(value));
  return s / 100.0f;
}

std::int32_t total_order_key(float f) {
  auto bits = std::bit_cast<std::int32_t>(f);
  // For a negative float, the arithmetic shift gives all ones, and the logical shift by one leaves
  // 0x7FFFFFFF. XOR then flips every bit except the sign, so larger negative magnitudes compare
  // lower. Positive values are unchanged. Signed int order thus matches IEEE total order, and -0.0
  // (0x80000000 → -1) sorts before +0.0.
  bits ^= static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
  return bits;
}

// The operands are swapped, so the higher score sorts first.
std::strong_ordering desc(float a, float b) { return total_order_key(b) <=> total_order_key(a); }

}  // namespace

const CatalogEntryFile* CatalogEntry::default_file() const {
  for (const CatalogEntryFile& f : files) {
    if (f.quant == quant) return &f;
  }
  // Without a matching quant, this is the first file, which build_catalog_entry has made the
  // largest.
  return files.empty() ? nullptr : &files.front();
}

std::vector<std::string> normalize_model_languages(const std::vector<std::string>& languages) {
  std::vector<std::string> out;
  for (const std::string& code : languages) {
    // zh-Hans and zh-Hant merge into zh; the order of first appearance is kept.
    std::string c = (code == "zh-Hans" || code == "zh-Hant") ? std::string("zh") : code;
    if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(std::move(c));
  }
  return out;
}

std::string describe_catalog_model(const catalog::CatalogModel& m) {
  std::set<std::string> codes;
  // The set counts canonical codes once each. Three distinct codes give "3-language
  // speech-to-text", a single "ja" gives "Japanese speech-to-text", and none gives English.
  for (const std::string& l : m.languages) codes.insert(settings::canonical_language_code(l));
  std::string base;
  if (codes.size() > 1) base = fmt::format("{}-language speech-to-text", codes.size());
  else if (codes.size() == 1) base = fmt::format("{} speech-to-text", english_name(*codes.begin()));
  else base = "English speech-to-text";
  std::vector<std::string> features;
  if (m.capabilities.translate) features.emplace_back("translation");
  if (m.capabilities.language_detection) features.emplace_back("auto language detection");
  if (m.capabilities.streaming) features.emplace_back("streaming");
  if (m.capabilities.timestamps) features.emplace_back("timestamps");
  if (features.empty()) return fmt::format("{}.", base);
  // For example, translate plus streaming gives "… with translation, streaming.".
  return fmt::format("{} with {}.", base, fmt::join(features, ", "));
}

CatalogEntry build_catalog_entry(const catalog::CatalogModel& m, const catalog::Catalog& cat) {
  CatalogEntry e;
  e.source = ModelSource::hugging_face(m.repository, m.revision);
  for (const auto& [quant, file] : m.files) e.files.push_back({file.filename, quant, file.size});
  // The stable sort keeps the order of m.files among files of equal size.
  std::stable_sort(e.files.begin(), e.files.end(),
                   [](const CatalogEntryFile& a, const CatalogEntryFile& b) { return a.size > b.size; });
  // Must be set before default_file, which picks a file by quant.
  e.quant = m.quant;
  const CatalogEntryFile* def = e.default_file();
  // With no files, the filename part is empty, giving "repo/".
  e.id = fmt::format("{}/{}", m.repository, def ? def->filename : std::string());
  e.name = m.name;
  e.description = m.description.empty() ? describe_catalog_model(m) : m.description;
  e.metadata.architecture = m.family;
  e.metadata.languages = m.languages;
  e.metadata.streaming = m.capabilities.streaming;
  e.metadata.translate = m.capabilities.translate;
  e.metadata.lang_detect = m.capabilities.language_detection;
  e.metadata.architecture_status = ArchitectureStatus::Known;
  for (const RankRow& row : kCatalogRanks) {
    if (row.id == m.id) {
      e.rank = row.rank;
      e.recommended = row.recommended;
    }
  }
  const catalog::ModelResults* r = cat.find_results(m.id);
  // Without benchmark results, the scores stay at 0.1 and 0.0.
  if (r == nullptr) {
    e.speed_score = 0.1f;
    e.accuracy_score = 0.0f;
    return e;
  }
  // The accelerated figure is preferred over the CPU figure.
  std::optional<double> p = r->performance.accelerated ? r->performance.accelerated : r->performance.cpu;
  // p = 8 gives 100·(1−e^−1) ≈ 63.2, so 0.63. A missing or non-positive figure gives 0.10.
  e.speed_score = (p && *p > 0) ? score_from(100.0 * (1.0 - std::exp(-*p / 8.0))) : 10.0f / 100.0f;
  std::optional<double> error;
  // The English error rate is preferred; otherwise the canonical code of the first listed language
  // is used.
  if (auto it = r->accuracy.find("en"); it != r->accuracy.end()) {
    error = it->second.error;
  } else if (!m.languages.empty()) {
    if (auto it2 = r->accuracy.find(settings::canonical_language_code(m.languages.front()));
        it2 != r->accuracy.end()) {
      error = it2->second.error;
    }
  }
  // Error 15 gives 100·e^−1 ≈ 36.8, so 0.37. Error 0 gives 1.0, and no result gives 0.
  e.accuracy_score = error ? score_from(100.0 * std::exp(-*error / 15.0)) : 0.0f;
  return e;
}

std::vector<CatalogEntry> build_catalog_entries(const catalog::Catalog& cat) {
  std::vector<CatalogEntry> out;
  for (const catalog::CatalogModel& m : cat.models) {
    if (m.role != "asr") continue;
    const catalog::CatalogFile* def = m.default_file();
    // Skips models with no default file, or whose default filename contains a slash.
    if (def == nullptr || def->filename.find('/') != std::string::npos) continue;
    out.push_back(build_catalog_entry(m, cat));
  }
  return out;
}

const std::vector<CatalogEntry>& catalog_entries() {
  // The function-local static is built on first call, and C++ makes that initialisation
  // thread-safe.
  static const std::vector<CatalogEntry> entries = build_catalog_entries(catalog::catalog());
  return entries;
}

std::optional<std::uint32_t> model_rank(std::string_view id) {
  // Keyed by the entry id, repo plus default filename. The id of another quantization of the same
  // repo therefore has no rank.
  static const std::unordered_map<std::string, std::uint32_t> ranks = [] {
    std::unordered_map<std::string, std::uint32_t> m;
    for (const CatalogEntry& e : catalog_entries()) {
      if (e.rank) m[e.id] = *e.rank;
    }
    return m;
  }();
  auto it = ranks.find(std::string(id));
  if (it == ranks.end()) return std::nullopt;
  return it->second;
}

ModelInfo model_info_from_catalog(const CatalogEntry& entry, const CatalogEntryFile* file, DownloadState state) {
  const CatalogEntryFile* def = entry.default_file();
  // A null file, or an entry without files, counts as the default.
  bool is_default = file == nullptr || def == nullptr || file->filename == def->filename;
  ModelInfo m;
  if (file != nullptr && entry.source.kind == ModelSource::Kind::HuggingFace) {
    m.id = fmt::format("{}/{}", entry.source.repo_id, file->filename);
  } else {
    m.id = entry.id;
  }
  // Non-default files are named "Name (quant)".
  m.name = is_default ? entry.name : fmt::format("{} ({})", entry.name, file->quant);
  m.description = entry.description;
  m.filename = file ? file->filename : std::string();
  m.source = entry.source;
  // Integer division truncates: 1,500,000 bytes gives 1 MiB.
  m.size_mb = file ? file->size / 1048576 : 0;
  m.partial_size = state.partial_size;
  m.is_downloaded = state.is_downloaded;
  m.is_downloading = state.is_downloading;
  m.accuracy_score = entry.accuracy_score;
  m.speed_score = entry.speed_score;
  m.supports_translation = entry.metadata.translate.value_or(false);
  m.supports_streaming = entry.metadata.streaming.value_or(false);
  m.supports_language_detection = entry.metadata.lang_detect.value_or(false);
  m.supported_languages = normalize_model_languages(entry.metadata.languages.value_or(std::vector<std::string>{}));
  // Language selection is offered only with two or more normalized languages.
  m.supports_language_selection = m.supported_languages.size() >= 2;
  // Only the default file's record can be recommended.
  m.is_recommended = is_default && entry.recommended;
  m.is_custom = false;
  return m;
}

bool is_discovered_catalog_quant(const std::vector<CatalogEntry>& entries, std::string_view repo_id,
                                 std::string_view filename) {
  for (const CatalogEntry& e : entries) {
    if (e.source.kind != ModelSource::Kind::HuggingFace || e.source.repo_id != repo_id) continue;
    bool has = std::any_of(e.files.begin(), e.files.end(),
                           [&](const CatalogEntryFile& f) { return f.filename == filename; });
    if (!has) continue;
    const CatalogEntryFile* def = e.default_file();
    // True when this repo lists the file and it is not the default. Otherwise the search goes on,
    // in case another entry shares the repo.
    if (def == nullptr || def->filename != filename) return true;
  }
  return false;
}

bool is_discovered_catalog_quant(std::string_view repo_id, std::string_view filename) {
  return is_discovered_catalog_quant(catalog_entries(), repo_id, filename);
}

bool is_discovered(const ModelInfo& info) {
  if (info.is_custom) return true;
  return info.source.kind == ModelSource::Kind::HuggingFace &&
         is_discovered_catalog_quant(info.source.repo_id, info.filename);
}

std::strong_ordering compare_models(const ModelInfo& a, const ModelInfo& b) {
  constexpr std::uint32_t kUnranked = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t ra = model_rank(a.id).value_or(kUnranked);
  std::uint32_t rb = model_rank(b.id).value_or(kUnranked);
  // Unranked ids take the largest uint32, so every ranked model sorts before them.
  if (auto c = ra <=> rb; c != 0) return c;
  if (a.is_recommended != b.is_recommended) {
    return a.is_recommended ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  if (auto c = desc(a.accuracy_score, b.accuracy_score); c != 0) return c;
  if (auto c = desc(a.speed_score, b.speed_score); c != 0) return c;
  // Byte-wise, unsigned: std::string compares through char_traits<char>,
  // which compares as unsigned char.
  int c = a.name.compare(b.name);
  return c < 0 ? std::strong_ordering::less : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

void sort_models(std::vector<ModelInfo>& models) {
  // Models that compare equal keep their input order.
  std::stable_sort(models.begin(), models.end(),
                   [](const ModelInfo& a, const ModelInfo& b) { return compare_models(a, b) < 0; });
}

}  // namespace korva::models
