/*
 * Finds model files on disk and adds them to a registry map keyed by model id, never replacing an
 * entry already present. scan_models_dir lists the models folder. Each regular .bin or .gguf file
 * not yet registered by filename, and not the language detector's file, is first matched against
 * the catalog. Without a match it becomes a custom entry keyed by its stem. scan_hf_cache walks
 * each hub folder's "models--" repositories and their main snapshots the same way, but keeps
 * non-catalog files only when their GGUF architecture is a known speech one. Both look files up
 * through catalog_file and build custom entries through disk_entry.
 */
#include "models/discovery.h"

#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "catalog/catalog.h"
#include "models/hf_cache.h"
#include "models/log_targets.h"

namespace korva::models {

namespace fs = std::filesystem;

namespace {

// Decodes the UTF-8 character at `i` (valid text assumed); gives its length.
std::size_t char_length(std::string_view s, std::size_t i, char32_t& cp) {
  // The lead byte picks the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three, anything
  // else four.
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 4;
  // A sequence cut short by the end of the string is clipped, so the loop below never reads past
  // s.
  if (i + len > s.size()) len = s.size() - i;
  // The mask keeps the lead byte's payload bits, e.g. len 2 gives 0xFF >> 3 = 0x1F; each
  // continuation byte then adds six bits, so C3 A9 decodes to (0x03 << 6) | 0x29 = 0xE9.
  cp = len == 1 ? b : (b & (0xFF >> (len + 1)));
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return len;
}

// The Unicode White_Space set, so a no-break or ideographic space in a file name also splits
// words.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Prefers the GGUF name when it is non-empty after trimming; a missing or whitespace-only name
// gives the fallback.
std::string display_name(const GgufMetadata& meta, std::string fallback) {
  if (meta.name) {
    std::string trimmed = text::trim(*meta.name);
    if (!trimmed.empty()) return trimmed;
  }
  return fallback;
}

// Whole mebibytes rounded down, so a 700,000-byte file shows 0; an unreadable size also gives 0.
std::uint64_t size_mb_of(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? 0 : size / 1048576;
}

// The first catalog entry (optionally of one repository) holding a file of
// that name, with the file.
std::pair<const CatalogEntry*, const CatalogEntryFile*> catalog_file(std::string_view name,
                                                                    const std::string* repo_id) {
  for (const CatalogEntry& e : catalog_entries()) {
    // When a repository is asked for, entries from another source or another repository never
    // match; without one, the first entry in catalog order holding the filename wins.
    if (repo_id != nullptr &&
        (e.source.kind != ModelSource::Kind::HuggingFace || e.source.repo_id != *repo_id)) {
      continue;
    }
    for (const CatalogEntryFile& f : e.files) {
      if (f.filename == name) return {&e, &f};
    }
  }
  return {nullptr, nullptr};
}

ModelInfo disk_entry(std::string id, std::string name, std::string description, std::string filename,
                     ModelSource source, std::uint64_t size_mb, const GgufMetadata* meta) {
  // Only GGUF metadata fills the languages and capability flags, so an entry built without it
  // reports none of them.
  ModelInfo m;
  m.id = std::move(id);
  m.name = std::move(name);
  m.description = std::move(description);
  m.filename = std::move(filename);
  m.source = std::move(source);
  m.size_mb = size_mb;
  m.is_downloaded = true;
  if (meta != nullptr) {
    // Missing languages become an empty list before normalising.
    m.supported_languages = normalize_model_languages(meta->languages.value_or(std::vector<std::string>{}));
    m.supports_translation = meta->translate.value_or(false);
    m.supports_streaming = meta->streaming.value_or(false);
    m.supports_language_detection = meta->lang_detect.value_or(false);
  }
  // Selection is offered only with two or more languages; a single language leaves nothing to
  // pick.
  m.supports_language_selection = m.supported_languages.size() >= 2;
  return m;
}

bool is_regular_following(const fs::path& p) {
  std::error_code ec;
  // fs::status follows symlinks, so a link to a model file counts while a dangling link, a
  // directory or a status error does not.
  auto st = fs::status(p, ec);
  return !ec && fs::is_regular_file(st);
}

}  // namespace

// Works on code points, so a multi-byte first letter is uppercased whole and any Unicode space
// splits words; runs of separators give no empty words.
std::string pretty_model_name(std::string_view stem) {
  std::string spaced(stem);
  for (char& c : spaced) {
    if (c == '-' || c == '_') c = ' ';
  }
  std::vector<std::string> words;
  std::string current;
  for (std::size_t i = 0; i < spaced.size();) {
    char32_t cp = 0;
    std::size_t len = char_length(spaced, i, cp);
    if (is_white_space(cp)) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
    } else if (current.empty()) {
      // Only each word's first character is uppercased; the rest keep their case, so "v2" becomes
      // "V2" and "GGML" stays "GGML".
      current = text::to_upper(std::string_view(spaced).substr(i, len));
    } else {
      current.append(spaced, i, len);
    }
    i += len;
  }
  if (!current.empty()) words.push_back(std::move(current));
  return fmt::format("{}", fmt::join(words, " "));
}

std::expected<void, std::string> scan_models_dir(const fs::path& models_dir, RegistryMap& map) {
  std::error_code ec;
  (void)fs::status(models_dir, ec);
  // A status error, such as a missing folder, returns success with nothing added; only a failed
  // listing below is an error.
  if (ec) return {};

  // Filenames already registered, under whatever id, are skipped so a downloaded catalog file is
  // not listed a second time.
  std::set<std::string> known;
  for (const auto& [id, info] : map) known.insert(info.filename);
  const catalog::LanguageDetectorModel* detector = nullptr;
  try {
    // If the detector lookup throws, the scan carries on without excluding its file.
    detector = catalog::language_detector_model();
  } catch (const std::exception&) {
    detector = nullptr;
  }

  fs::directory_iterator it(models_dir, ec);
  if (ec) return std::unexpected(fmt::format("{} (os error {})", ec.message(), ec.value()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A failed step ends the listing but keeps what was found so far and still returns success.
    if (ec) {
      log::warn(kManagerLogTarget, "Failed to read directory entry: {}", ec.message());
      break;
    }
    const fs::path path = it->path();
    if (!is_regular_following(path)) continue;
    std::string name = path.filename().string();
    // Names that are not valid UTF-8, hidden files and names too short to hold an extension are
    // skipped.
    if (!text::is_valid_utf8(name) || name.size() < 4 || name.front() == '.') continue;
    std::string stem;
    bool gguf = false;
    if (name.ends_with(".bin")) {
      stem = name.substr(0, name.size() - 4);
    } else if (name.ends_with(".gguf")) {
      stem = name.substr(0, name.size() - 5);
      gguf = true;
    } else {
      continue;
    }
    if (known.contains(name) || (detector != nullptr && name == detector->filename)) continue;

    // A file named like any catalog file, from any repository, becomes that catalog entry under
    // the catalog's id and is skipped if that id is already present.
    auto [entry, file] = catalog_file(name, nullptr);
    if (entry != nullptr) {
      ModelInfo info = model_info_from_catalog(*entry, file, DownloadState{0, true, false});
      if (map.contains(info.id)) continue;
      log::info(kManagerLogTarget, "Discovered catalog quant in models dir: {} ({})", info.id, name);
      std::string id = info.id;
      map.emplace(std::move(id), std::move(info));
      continue;
    }
    // Custom entries are keyed by stem, so "x.bin" and "x.gguf" collide and whichever the listing
    // yields first is kept.
    if (map.contains(stem)) continue;
    std::string pretty = pretty_model_name(stem);
    // A size that cannot be read is logged and shown as 0 MB; the file is still added.
    std::uint64_t size_mb = 0;
    {
      std::error_code size_ec;
      auto size = fs::file_size(path, size_ec);
      if (size_ec) log::warn(kManagerLogTarget, "Failed to get metadata for {}: {}", name, size_ec.message());
      else size_mb = size / 1048576;
    }
    GgufMetadata meta;
    // Only .gguf files are read for metadata, so a .bin file keeps its pretty name and reports no
    // languages or capabilities.
    if (gguf) meta = read_gguf_metadata(path);
    ModelInfo info = disk_entry(stem, display_name(meta, pretty), "Not officially supported", name,
                                ModelSource::local(), size_mb, gguf ? &meta : nullptr);
    info.is_custom = true;
    log::info(kManagerLogTarget, "Discovered custom model: {} ({}, {} MB, streaming: {})", stem, name, size_mb,
              info.supports_streaming);
    map.emplace(stem, std::move(info));
  }
  return {};
}

// Uses hf_hub_dirs() as the hub list.
void scan_hf_cache(RegistryMap& map) { scan_hf_cache(hf_hub_dirs(), map); }

void scan_hf_cache(const std::vector<fs::path>& hub_dirs, RegistryMap& map) {
  for (const fs::path& hub : hub_dirs) {
    std::error_code ec;
    // Missing or unreadable hub folders are skipped without a log.
    if (!fs::is_directory(fs::status(hub, ec)) || ec) continue;
    // Rebuilt per hub from the map, so files added from an earlier hub count as known, and a
    // repository file present in two hubs is added once.
    std::set<std::pair<std::string, std::string>> known;
    for (const auto& [id, info] : map) {
      if (info.source.kind == ModelSource::Kind::HuggingFace) known.emplace(info.source.repo_id, info.filename);
    }
    fs::directory_iterator repos(hub, ec);
    if (ec) continue;
    for (; repos != fs::directory_iterator(); repos.increment(ec)) {
      if (ec) break;
      std::string folder = text::lossy_utf8(repos->path().filename().string());
      if (folder.size() < 8 || !folder.starts_with("models--")) continue;
      std::string repo_id;
      std::string_view rest = std::string_view(folder).substr(8);
      // Each "--" becomes "/" and single dashes stay, so "models--org--name-v2" gives
      // "org/name-v2".
      for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest.substr(i, 2) == "--") {
          repo_id.push_back('/');
          ++i;
        } else {
          repo_id.push_back(rest[i]);
        }
      }
      // Scans the snapshot folders hf_snapshot_dirs gives for this repository's "main" revision.
      for (const fs::path& snapshot : hf_snapshot_dirs({hub}, repo_id, "main")) {
        std::error_code sec;
        fs::directory_iterator files(snapshot, sec);
        if (sec) continue;
        for (; files != fs::directory_iterator(); files.increment(sec)) {
          if (sec) break;
          std::string name = text::lossy_utf8(files->path().filename().string());
          if (name.size() <= 4 || !name.ends_with(".gguf")) continue;
          const fs::path path = snapshot / files->path().filename();
          if (!is_regular_following(path)) continue;
          // Skips files that an entry from the same repository already has under that filename,
          // whatever its id.
          if (known.contains({repo_id, name})) continue;
          // Non-catalog ids are "repo/filename", e.g. "org/name/model-q8.gguf".
          std::string id = fmt::format("{}/{}", repo_id, name);
          if (map.contains(id)) continue;
          // Unlike the models-folder scan, catalog matches here must come from this same
          // repository.
          auto [entry, file] = catalog_file(name, &repo_id);
          if (entry != nullptr) {
            ModelInfo info = model_info_from_catalog(*entry, file, DownloadState{0, true, false});
            log::info(kManagerLogTarget, "Discovered catalog quant in HF cache: {} ({})", info.id, repo_id);
            std::string key = info.id;
            map.emplace(std::move(key), std::move(info));
            continue;
          }
          GgufMetadata meta = read_gguf_metadata(path);
          // Any GGUF without a known speech architecture is skipped and never listed.
          if (meta.architecture_status != ArchitectureStatus::Known) continue;
          // Every trailing ".gguf" is stripped, so "a.gguf.gguf" falls back to "a".
          std::string fallback = name;
          while (fallback.ends_with(".gguf")) fallback.resize(fallback.size() - 5);
          ModelInfo info = disk_entry(id, display_name(meta, fallback),
                                      fmt::format("From Hugging Face cache: {}", repo_id), name,
                                      ModelSource::hugging_face(repo_id, snapshot.filename().string()),
                                      size_mb_of(path), &meta);
          log::info(kManagerLogTarget, "Discovered HF cache model: {} ({})", id, repo_id);
          map.emplace(id, std::move(info));
        }
      }
    }
  }
}

}  // namespace korva::models
