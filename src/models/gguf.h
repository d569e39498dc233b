// Reader of the few metadata keys the model manager wants from a GGUF model
// file: display name, architecture, variant, languages and three capability
// flags. Only a prefix of the file is read (64 KiB first, growing up to
// 16 MiB), values of other keys are stepped over without copying, and nothing
// is ever allocated by a count the file declares. The reader never fails: any
// problem gives the Unread result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korva::models {

enum class ArchitectureStatus { Known, Unlisted, Unread };

struct GgufMetadata {
  std::optional<std::string> name;
  std::optional<std::string> architecture;
  std::optional<std::string> variant;
  std::optional<std::vector<std::string>> languages;
  std::optional<bool> streaming;
  std::optional<bool> translate;
  std::optional<bool> lang_detect;
  ArchitectureStatus architecture_status = ArchitectureStatus::Unread;
  friend bool operator==(const GgufMetadata&, const GgufMetadata&) = default;
};

inline constexpr std::size_t kGgufFirstWindow = 65'536;
inline constexpr std::size_t kGgufLargestWindow = 16'777'216;
inline constexpr std::uint64_t kGgufMaxKeyValues = 1'000'000;
inline constexpr std::uint64_t kGgufMaxString = 67'108'864;
inline constexpr std::uint64_t kGgufMaxArray = 16'777'216;
inline constexpr std::uint64_t kGgufMaxKeptArray = 4'096;

// The value of one kept key.
struct GgufValue {
  enum class Kind { U8, I8, U16, I16, U32, I32, U64, I64, F32, F64, Bool, String, Array };
  Kind kind = Kind::U8;
  std::uint64_t u = 0;  // unsigned integers
  std::int64_t i = 0;   // signed integers
  double f = 0;         // floats
  bool b = false;
  std::string s;
  std::vector<GgufValue> items;
};

struct GgufParseError {
  enum class Kind { NeedMore, Invalid };
  Kind kind = Kind::Invalid;
  std::uint64_t end = 0;  // NeedMore: end offset of the field that did not fit
  std::string message;    // Invalid: empty for a header refusal
};

using GgufMap = std::map<std::string, GgufValue>;

// Parses the header and key/value pairs of a file prefix, keeping only the
// seven keys of GgufMetadata.
std::variant<GgufMap, GgufParseError> parse_gguf_metadata(std::string_view prefix);

// true, false or none for a capability key (8- and 32-bit integers and
// booleans only).
std::optional<bool> gguf_flag(const GgufMap& map, const std::string& key);

// The metadata of a parsed map.
GgufMetadata gguf_metadata_from_map(const GgufMap& map);

// Reads the metadata of the file at `path`; never fails.
GgufMetadata read_gguf_metadata(const std::filesystem::path& path);

bool is_known_stt_architecture(std::string_view name);

}  // namespace korva::models
