// The front end carried inside the executable: a table of files, each stored as
// its own Brotli stream, and the provider that the page protocol reads them
// through. Nothing of the front end is read from disk at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "webui/perfect_hash.h"

namespace korva::webui {

// One file: its path below the front-end folder ("/index.html"), its stored
// Brotli stream and the length of the file it decodes to.
struct AssetEntry {
  std::string_view key;
  const std::uint8_t* stored = nullptr;
  std::size_t stored_size = 0;
  std::size_t size = 0;

  std::span<const std::uint8_t> stream() const { return {stored, stored_size}; }
};

// A hash in content-security-policy source form ("'sha256-…'") and the kind
// of element it admits.
enum class HashKind { Script, Style };
struct CspHash {
  HashKind kind = HashKind::Script;
  std::string_view source;
  friend bool operator==(const CspHash&, const CspHash&) = default;
};

// The hashes that admit one page's inline elements.
struct PageHashes {
  std::string_view page;  // the page's key
  std::span<const CspHash> hashes;
};

// The table as the build generates it: the entries in slot order under a
// perfect hash, hashes that apply to every page, and each page's own.
struct AssetTable {
  std::uint64_t seed = 0;
  std::span<const Displacement> displacements;
  std::span<const AssetEntry> entries;
  std::span<const CspHash> global_hashes;
  std::span<const PageHashes> page_hashes;
};

// The entry stored under `key`, compared in full after the hash lookup; null
// when the table is empty or does not hold the key.
const AssetEntry* find_entry(const AssetTable& table, std::string_view key);

// Decodes one stored stream that must give exactly `size` bytes. A stream that
// is malformed, truncated, followed by extra bytes or of another length is
// undecodable: nullopt.
std::optional<std::string> decode_stream(std::span<const std::uint8_t> stored, std::size_t size);

// The provider's operations, in the order the window layer calls them: set-up,
// get, iterate, page hashes. Any number of threads may call them at once.
class Assets {
 public:
  virtual ~Assets() = default;
  virtual void setup() {}
  // The decoded bytes of `key` (a new buffer each call), or nullopt when there
  // is no such file or its stream does not decode.
  virtual std::optional<std::string> get(std::string_view key) const = 0;
  // Every entry in table order with its stored stream as it is.
  virtual std::span<const AssetEntry> iterate() const = 0;
  // The hashes for `page`: the global ones, then the page's own.
  virtual std::vector<CspHash> page_hashes(std::string_view page) const = 0;
};

class TableAssets final : public Assets {
 public:
  explicit TableAssets(AssetTable table) : table_(table) {}
  std::optional<std::string> get(std::string_view key) const override;
  std::span<const AssetEntry> iterate() const override { return table_.entries; }
  std::vector<CspHash> page_hashes(std::string_view page) const override;
  const AssetTable& table() const { return table_; }

 private:
  AssetTable table_;
};

}  // namespace korva::webui
