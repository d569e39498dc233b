// The built-in catalog of speech models.
//
// The catalog is the text of catalog.json, compiled into the executable and
// parsed once, on first use, into immutable records shared by every thread.
// The web front end compiles the same file into its script and reads keys that
// this reader skips.
//
// Placeholders: digests and commit ids that could not be taken from the model
// repositories are written in their valid form (64 or 40 lower-case hex
// digits) but begin with 32 zero digits and end with a counter, for example
// "0000…0001". No file hashes to such a digest, so a download checked against
// one always fails verification; it is never read as "no checksum".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"

namespace korva::catalog {

struct CatalogFile {
  std::string filename;
  std::uint64_t size = 0;
  std::string sha256;
  friend bool operator==(const CatalogFile&, const CatalogFile&) = default;
};

struct CatalogCaps {
  bool streaming = false;
  bool translate = false;
  bool language_detection = false;
  bool timestamps = false;
  friend bool operator==(const CatalogCaps&, const CatalogCaps&) = default;
};

struct CatalogModel {
  std::string id;
  std::string name;
  std::string description;
  std::string repository;
  std::string revision;
  std::string family;
  std::vector<std::string> languages;
  CatalogCaps capabilities;
  std::string quant;
  std::string role;
  std::optional<std::string> min_engine;
  std::unordered_map<std::string, CatalogFile> files;

  // The file stored under `quant`; none when `files` has no such key (no
  // fallback to another quantization).
  const CatalogFile* default_file() const;
};

struct AccuracyCell {
  double error = 0.0;
};

struct Performance {
  std::optional<double> accelerated;
  std::optional<double> cpu;
};

struct ModelResults {
  std::unordered_map<std::string, AccuracyCell> accuracy;
  Performance performance;
};

struct Catalog {
  std::uint32_t schema = 0;
  std::string transcribe_cpp;
  std::vector<CatalogModel> models;
  std::optional<std::string> language_detector;
  std::unordered_map<std::string, ModelResults> results;

  // Linear scan in catalog order; nullptr when absent.
  const CatalogModel* find_model(std::string_view id) const;
  const ModelResults* find_results(std::string_view id) const;
};

struct LanguageDetectorModel {
  std::string id;
  std::string repository;
  std::string revision;
  std::string filename;
  std::string sha256;
  std::vector<std::string> languages;
  std::uint64_t size = 0;
  friend bool operator==(const LanguageDetectorModel&, const LanguageDetectorModel&) = default;
};

// A defective compiled-in catalog: the load stops with this. It can only come
// from a broken build.
class CatalogLoadError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// The compiled-in text of catalog.json.
std::string_view catalog_text();

// Strict reading of a catalog text: skipped unknown keys, refused repeats of
// listed keys, the first missing field in field order, `null` only where the
// field allows it, and the reader's position in every error.
json::Result<Catalog> parse_catalog(std::string_view text);

// Parsing followed by the schema check, with the texts of a failed load:
// "bundled catalog.json is valid JSON matching the catalog schema: <error>",
// or the equality-assertion text for a schema other than 2.
std::expected<Catalog, std::string> load_catalog(std::string_view text);

// The derived detector record of a catalog (see language_detector_model()).
std::optional<LanguageDetectorModel> derive_language_detector(const Catalog& catalog);

// The process's catalog, loaded from catalog_text() on the first call; every
// later call returns the same object. A failed load throws CatalogLoadError
// now and on every later call; it is not attempted again.
const Catalog& catalog();

// The language-detector record of catalog(), derived once; nullptr when the
// catalog names none that qualifies.
const LanguageDetectorModel* language_detector_model();

}  // namespace korva::catalog
