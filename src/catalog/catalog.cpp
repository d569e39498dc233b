/*
 * Reads the bundled catalog JSON into Catalog records, with one reader per record type, and loads
 * it once per process. Each object reader gets from json::for_each_field the index in kFields and
 * the member. It marks the field seen and stores the value through store, then reports the first
 * required field that was absent. Nested readers pass their errors up unchanged. load_catalog adds
 * the schema check and turns errors into messages, and catalog() caches that outcome behind a once
 * flag and throws on failure. language_detector_model derives its record once from the cached
 * catalog.
 */
#include "catalog/catalog.h"

#include <array>
#include <mutex>

#include <fmt/format.h>

// g++ 12 reports a freed non-heap object inside std::expected's destructor
// when it inlines the map reader into the model reader; a known false positive.
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"

namespace korva::catalog {

namespace {

using json::Error;
using json::Member;
using json::Node;
using json::Result;

// Prefix of the message when the text fails to parse or does not match the record shapes; the
// parser's displayed error follows after a colon.
constexpr std::string_view kParseFailure =
    "bundled catalog.json is valid JSON matching the catalog schema";
constexpr std::string_view kSchemaFailure = "bundled catalog.json has an unsupported schema";
// Only this schema number is accepted; any other fails in load_catalog even when the text parses.
constexpr std::uint32_t kSchema = 2;

Error missing(const Node& object, std::string_view field) {
  // The error points at the object's end, since an absent field has no position of its own.
  return Error{json::missing_field(field), object.end};
}

// The first field in field order that is required and was not seen.
template <std::size_t N>
Result<void> check_required(const Node& object, const std::array<std::string_view, N>& fields,
                            const std::array<bool, N>& required, const std::array<bool, N>& seen) {
  // Example: read_caps given only streaming and timestamps reports translate, the first required
  // field in kFields order.
  for (std::size_t k = 0; k < N; ++k) {
    if (required[k] && !seen[k]) return std::unexpected(missing(object, fields[k]));
  }
  return {};
}

Result<void> expect_object(const Node& v, std::string_view expected) {
  if (v.kind != json::Kind::Object) return std::unexpected(json::type_error(v, expected));
  return {};
}

// Maps keep the later of two equal keys.
template <class T, class Read>
Result<std::unordered_map<std::string, T>> read_map(const Node& v, Read&& read) {
  if (v.kind != json::Kind::Object) return std::unexpected(json::type_error(v, "a map"));
  std::unordered_map<std::string, T> out;
  // The first item that fails stops the map, and its error is returned.
  for (const Member& m : v.members) {
    Result<T> item = read(m.value);
    if (!item) return std::unexpected(std::move(item.error()));
    out.insert_or_assign(m.name, std::move(*item));
  }
  return out;
}

Result<std::optional<double>> read_optional_f64(const Node& v) {
  // A JSON null reads as an empty optional rather than a type error.
  if (v.is_null()) return std::optional<double>{};
  auto r = json::read_f64(v);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<double>{*r};
}

// Assigns a read value or passes its error on.
template <class T, class U>
Result<void> store(Result<U> r, T& into) {
  if (!r) return std::unexpected(std::move(r.error()));
  into = std::move(*r);
  return {};
}

Result<CatalogFile> read_file(const Node& v) {
  static constexpr std::array<std::string_view, 3> kFields{"filename", "size", "sha256"};
  static constexpr std::array<bool, 3> kRequired{true, true, true};
  if (auto ok = expect_object(v, "struct CatalogFile"); !ok) return std::unexpected(ok.error());
  CatalogFile out;
  std::array<bool, 3> seen{};
  auto walked = json::for_each_field(v, kFields, [&](std::size_t k, const Member& m) -> Result<void> {
    // seen is set before the value is read; a value that fails to read still returns its error
    // through walked.
    seen[k] = true;
    switch (k) {
      case 0: return store(json::read_string(m.value), out.filename);
      case 1: return store(json::read_u64(m.value), out.size);
      default: return store(json::read_string(m.value), out.sha256);
    }
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  if (auto ok = check_required(v, kFields, kRequired, seen); !ok) return std::unexpected(ok.error());
  return out;
}

Result<CatalogCaps> read_caps(const Node& v) {
  static constexpr std::array<std::string_view, 4> kFields{"streaming", "translate",
                                                            "languageDetection", "timestamps"};
  // timestamps is the only optional capability; when it is absent, out.timestamps keeps
  // CatalogCaps' default.
  static constexpr std::array<bool, 4> kRequired{true, true, true, false};
  if (auto ok = expect_object(v, "struct CatalogCaps"); !ok) return std::unexpected(ok.error());
  CatalogCaps out;
  std::array<bool, 4> seen{};
  auto walked = json::for_each_field(v, kFields, [&](std::size_t k, const Member& m) -> Result<void> {
    seen[k] = true;
    switch (k) {
      case 0: return store(json::read_bool(m.value), out.streaming);
      case 1: return store(json::read_bool(m.value), out.translate);
      case 2: return store(json::read_bool(m.value), out.language_detection);
      default: return store(json::read_bool(m.value), out.timestamps);
    }
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  if (auto ok = check_required(v, kFields, kRequired, seen); !ok) return std::unexpected(ok.error());
  return out;
}

Result<CatalogModel> read_model(const Node& v) {
  static constexpr std::array<std::string_view, 12> kFields{
      "id",           "name",  "description", "repository", "revision",  "family",
      "languages", "capabilities", "quant", "role",        "minEngine",  "files"};
  // minEngine, index 10, is the only optional model field. The flags line up with kFields by
  // position, so adding a field means extending both arrays and the switch.
  static constexpr std::array<bool, 12> kRequired{true, true, true, true, true,  true,
                                                   true, true, true, true, false, true};
  if (auto ok = expect_object(v, "struct CatalogModel"); !ok) return std::unexpected(ok.error());
  CatalogModel out;
  std::array<bool, 12> seen{};
  auto walked = json::for_each_field(v, kFields, [&](std::size_t k, const Member& m) -> Result<void> {
    seen[k] = true;
    const Node& x = m.value;
    switch (k) {
      case 0: return store(json::read_string(x), out.id);
      case 1: return store(json::read_string(x), out.name);
      case 2: return store(json::read_string(x), out.description);
      case 3: return store(json::read_string(x), out.repository);
      case 4: return store(json::read_string(x), out.revision);
      case 5: return store(json::read_string(x), out.family);
      case 6: return store(json::read_string_list(x), out.languages);
      case 7: return store(read_caps(x), out.capabilities);
      case 8: return store(json::read_string(x), out.quant);
      case 9: return store(json::read_string(x), out.role);
      case 10: return store(json::read_optional_string(x), out.min_engine);
      // default_file later looks a file up in this map by the model's quant.
      default: return store(read_map<CatalogFile>(x, read_file), out.files);
    }
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  if (auto ok = check_required(v, kFields, kRequired, seen); !ok) return std::unexpected(ok.error());
  return out;
}

Result<AccuracyCell> read_cell(const Node& v) {
  static constexpr std::array<std::string_view, 1> kFields{"error"};
  static constexpr std::array<bool, 1> kRequired{true};
  if (auto ok = expect_object(v, "struct AccuracyCell"); !ok) return std::unexpected(ok.error());
  AccuracyCell out;
  std::array<bool, 1> seen{};
  // The index is ignored because error is the only field.
  auto walked = json::for_each_field(v, kFields, [&](std::size_t, const Member& m) -> Result<void> {
    seen[0] = true;
    return store(json::read_f64(m.value), out.error);
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  if (auto ok = check_required(v, kFields, kRequired, seen); !ok) return std::unexpected(ok.error());
  return out;
}

Result<Performance> read_performance(const Node& v) {
  static constexpr std::array<std::string_view, 2> kFields{"accelerated", "cpu"};
  if (auto ok = expect_object(v, "struct Performance"); !ok) return std::unexpected(ok.error());
  Performance out;
  auto walked = json::for_each_field(v, kFields, [&](std::size_t k, const Member& m) -> Result<void> {
    // Neither field is required and both may be null; index 0 fills accelerated and any other
    // index fills cpu.
    return store(read_optional_f64(m.value), k == 0 ? out.accelerated : out.cpu);
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return out;
}

Result<ModelResults> read_results(const Node& v) {
  // There is no required-field check here, so an absent section keeps ModelResults' default.
  static constexpr std::array<std::string_view, 2> kFields{"accuracy", "performance"};
  if (auto ok = expect_object(v, "struct ModelResults"); !ok) return std::unexpected(ok.error());
  ModelResults out;
  auto walked = json::for_each_field(v, kFields, [&](std::size_t k, const Member& m) -> Result<void> {
    if (k == 0) return store(read_map<AccuracyCell>(m.value, read_cell), out.accuracy);
    return store(read_performance(m.value), out.performance);
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return out;
}

Result<std::vector<CatalogModel>> read_models(const Node& v) {
  if (v.kind != json::Kind::Array) return std::unexpected(json::type_error(v, "a sequence"));
  std::vector<CatalogModel> out;
  out.reserve(v.items.size());
  // A model that fails stops the whole list; no partial list is returned.
  for (const Node& item : v.items) {
    Result<CatalogModel> m = read_model(item);
    if (!m) return std::unexpected(std::move(m.error()));
    out.push_back(std::move(*m));
  }
  return out;
}

Result<Catalog> read_catalog(const Node& v) {
  static constexpr std::array<std::string_view, 5> kFields{"schema", "transcribeCpp", "models",
                                                            "languageDetector", "results"};
  // schema, transcribeCpp and models are required; languageDetector and results may be absent.
  static constexpr std::array<bool, 5> kRequired{true, true, true, false, false};
  if (auto ok = expect_object(v, "struct Catalog"); !ok) return std::unexpected(ok.error());
  Catalog out;
  std::array<bool, 5> seen{};
  auto walked = json::for_each_field(v, kFields, [&](std::size_t k, const Member& m) -> Result<void> {
    seen[k] = true;
    const Node& x = m.value;
    switch (k) {
      case 0: return store(json::read_u32(x), out.schema);
      case 1: return store(json::read_string(x), out.transcribe_cpp);
      case 2: return store(read_models(x), out.models);
      case 3: return store(json::read_optional_string(x), out.language_detector);
      default: return store(read_map<ModelResults>(x, read_results), out.results);
    }
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  if (auto ok = check_required(v, kFields, kRequired, seen); !ok) return std::unexpected(ok.error());
  return out;
}

// The one load of the process, kept with its outcome: a failed load is not
// attempted again.
struct Loaded {
  std::once_flag once;
  // Starts as an error so the state never holds an empty catalog; call_once replaces it with the
  // real outcome.
  std::expected<Catalog, std::string> catalog = std::unexpected(std::string("catalog not loaded"));
};

Loaded& loaded() {
  static Loaded state;
  return state;
}

struct Detector {
  std::once_flag once;
  std::optional<LanguageDetectorModel> record;
};

Detector& detector() {
  static Detector state;
  return state;
}

}  // namespace

const CatalogFile* CatalogModel::default_file() const {
  // Null when the model's quant has no entry in files.
  auto it = files.find(quant);
  return it == files.end() ? nullptr : &it->second;
}

const CatalogModel* Catalog::find_model(std::string_view id) const {
  // Linear scan; with duplicate ids, the first in catalog order wins.
  for (const CatalogModel& m : models) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

const ModelResults* Catalog::find_results(std::string_view id) const {
  // The id is copied because the map is keyed by std::string.
  auto it = results.find(std::string(id));
  return it == results.end() ? nullptr : &it->second;
}

json::Result<Catalog> parse_catalog(std::string_view text) {
  // Checks shape only; the schema number is checked by load_catalog.
  Result<Node> doc = json::parse(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return read_catalog(*doc);
}

std::expected<Catalog, std::string> load_catalog(std::string_view text) {
  Result<Catalog> parsed = parse_catalog(text);
  if (!parsed) return std::unexpected(fmt::format("{}: {}", kParseFailure, parsed.error().display()));
  // The schema is checked after the whole document is read, so a shape error is reported before a
  // schema mismatch.
  if (parsed->schema != kSchema) {
    return std::unexpected(fmt::format("assertion `left == right` failed: {}\n  left: {}\n right: {}",
                                       kSchemaFailure, parsed->schema, kSchema));
  }
  return std::move(*parsed);
}

std::optional<LanguageDetectorModel> derive_language_detector(const Catalog& catalog) {
  if (!catalog.language_detector) return std::nullopt;
  const std::string& wanted = *catalog.language_detector;
  for (const CatalogModel& m : catalog.models) {
    // Entries with the wanted id but another role are skipped. The first langid match decides: if
    // its quant has no file, the result is empty and no later entry is tried.
    if (m.id != wanted || m.role != "langid") continue;
    const CatalogFile* file = m.default_file();
    if (file == nullptr) return std::nullopt;
    return LanguageDetectorModel{m.id,           m.repository, m.revision, file->filename,
                                 file->sha256, m.languages,  file->size};
  }
  return std::nullopt;
}

const Catalog& catalog() {
  Loaded& state = loaded();
  std::call_once(state.once, [&state] { state.catalog = load_catalog(catalog_text()); });
  // After a failed load, every call throws CatalogLoadError with the same message.
  if (!state.catalog) throw CatalogLoadError(state.catalog.error());
  return *state.catalog;
}

const LanguageDetectorModel* language_detector_model() {
  // Calling catalog() first means a failed catalog load throws here, before the detector is
  // derived.
  const Catalog& c = catalog();
  Detector& state = detector();
  std::call_once(state.once, [&] { state.record = derive_language_detector(c); });
  // The record lives in static storage for the rest of the process, so the pointer stays valid; it
  // is null when the catalog names no usable detector.
  return state.record ? &*state.record : nullptr;
}

}  // namespace korva::catalog
