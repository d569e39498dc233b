// Reader of a GGUF file's key/value section, for choosing and configuring the engine.
#include "internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace standin {

namespace {

// These caps bound what declared sizes can allocate: strings of 64 MiB, arrays of 16M items and 1M
// key/value pairs.
constexpr uint64_t kMaxString = 64ull << 20;
constexpr uint64_t kMaxArray = 16ull << 20;
constexpr uint64_t kMaxPairs = 1000000;

// ok is sticky: after the first failed read every later read is skipped and yields zero or empty
// values, so callers may check once at the end.
struct Reader {
  std::FILE* f;
  bool ok = true;

  bool bytes(void* out, std::size_t n) {
    if (!ok) return false;
    if (n == 0) return true;
    if (std::fread(out, 1, n, f) != n) ok = false;
    return ok;
  }
  template <typename T>
  T num() {
    // Zero-initialised, so a failed or skipped read returns 0. Bytes are taken in host order.
    T v{};
    bytes(&v, sizeof v);
    return v;
  }
  std::string str() {
    const auto n = num<uint64_t>();
    if (!ok || n > kMaxString) {
      ok = false;
      return {};
    }
    std::string s(n, '\0');
    bytes(s.data(), n);
    return s;
  }
  // The codes follow the GGUF value types: 0–5 are 8/16/32-bit unsigned and signed integers, 6 is
  // float32, 7 bool, 8 string, 9 array, 10/11 are 64-bit integers and 12 is float64. Unsigned
  // values go to u, signed to i, floats to f.
  bool value(uint32_t type, GValue& v, int depth) {
    v.type = type;
    switch (type) {
      case 0: v.u = num<uint8_t>(); break;
      case 1: v.i = num<int8_t>(); break;
      case 2: v.u = num<uint16_t>(); break;
      case 3: v.i = num<int16_t>(); break;
      case 4: v.u = num<uint32_t>(); break;
      case 5: v.i = num<int32_t>(); break;
      case 6: v.f = num<float>(); break;
      case 7: v.u = num<uint8_t>() != 0 ? 1 : 0; break;
      case 8: v.s = str(); break;
      case 9: {
        // Arrays may not nest; an array item whose type is array fails here at depth 1.
        if (depth > 0) return ok = false;
        v.element_type = num<uint32_t>();
        const auto n = num<uint64_t>();
        if (!ok || n > kMaxArray || v.element_type > 12) return ok = false;
        // The reservation is capped so a large declared count cannot allocate before its items are
        // actually read.
        v.items.reserve(std::min<uint64_t>(n, 4096));
        for (uint64_t k = 0; k < n && ok; ++k) {
          GValue item;
          value(v.element_type, item, depth + 1);
          v.items.push_back(std::move(item));
        }
        break;
      }
      case 10: v.u = num<uint64_t>(); break;
      case 11: v.i = num<int64_t>(); break;
      case 12: v.f = num<double>(); break;
      default: return ok = false;
    }
    return ok;
  }
};

}  // namespace

std::expected<Metadata, GgufError> read_gguf(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::unexpected(GgufError::NotFound);
  Reader r{f};
  char magic[4] = {};
  r.bytes(magic, 4);
  const auto version = r.num<uint32_t>();
  // A short file, a wrong magic or a version other than 2 or 3 all report NotGguf.
  if (!r.ok || std::memcmp(magic, "GGUF", 4) != 0 || (version != 2 && version != 3)) {
    std::fclose(f);
    return std::unexpected(GgufError::NotGguf);
  }
  // The tensor count is skipped; only the key/value section that follows is read.
  r.num<uint64_t>();  // tensor count
  const auto pairs = r.num<uint64_t>();
  if (!r.ok || pairs > kMaxPairs) {
    std::fclose(f);
    return std::unexpected(GgufError::Invalid);
  }
  Metadata m;
  for (uint64_t k = 0; k < pairs && r.ok; ++k) {
    std::string key = r.str();
    const auto type = r.num<uint32_t>();
    GValue v;
    if (!r.ok || !r.value(type, v, 0)) break;
    // A key that appears twice keeps its later value.
    m[std::move(key)] = std::move(v);
  }
  std::fclose(f);
  // Any read failure discards the partial map; the file is closed on every path after it opens.
  if (!r.ok) return std::unexpected(GgufError::Invalid);
  return m;
}

namespace {

std::optional<int64_t> as_int(const GValue& v) {
  switch (v.type) {
    // Bool (7) counts as an integer 0 or 1; floats, strings and arrays give nullopt.
    case 0: case 2: case 4: case 10: case 7: return static_cast<int64_t>(v.u);
    case 1: case 3: case 5: case 11: return v.i;
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> meta_string(const Metadata& m, const std::string& key) {
  auto it = m.find(key);
  if (it == m.end() || it->second.type != 8) return std::nullopt;
  return it->second.s;
}

std::optional<int64_t> meta_int(const Metadata& m, const std::string& key) {
  auto it = m.find(key);
  if (it == m.end()) return std::nullopt;
  return as_int(it->second);
}

std::optional<double> meta_float(const Metadata& m, const std::string& key) {
  auto it = m.find(key);
  if (it == m.end()) return std::nullopt;
  // Float types are returned directly and integer types are converted; strings and arrays give
  // nullopt.
  if (it->second.type == 6 || it->second.type == 12) return it->second.f;
  if (auto i = as_int(it->second)) return static_cast<double>(*i);
  return std::nullopt;
}

std::optional<bool> meta_bool(const Metadata& m, const std::string& key) {
  auto it = m.find(key);
  if (it == m.end()) return std::nullopt;
  // Any integer type, bool included, is true when nonzero; floats are not accepted.
  if (auto i = as_int(it->second)) return *i != 0;
  return std::nullopt;
}

std::optional<std::vector<std::string>> meta_strings(const Metadata& m, const std::string& key) {
  auto it = m.find(key);
  if (it == m.end() || it->second.type != 9) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : it->second.items) {
    // One non-string item rejects the whole array, while an empty array yields an empty vector.
    if (item.type != 8) return std::nullopt;
    out.push_back(item.s);
  }
  return out;
}

std::optional<std::vector<int64_t>> meta_ints(const Metadata& m, const std::string& key) {
  auto it = m.find(key);
  if (it == m.end() || it->second.type != 9) return std::nullopt;
  std::vector<int64_t> out;
  for (const auto& item : it->second.items) {
    auto i = as_int(item);
    // As with strings, one item of a non-integer type rejects the whole array.
    if (!i) return std::nullopt;
    out.push_back(*i);
  }
  return out;
}

}  // namespace standin
