/*
 * Builds the bytes of a GGUF file from a File and writes them out. The header (magic, version,
 * tensor count, key count) comes first, then each metadata key with its type tag and payload, then
 * the tensor descriptions, padding and zero-filled tensor data. The Value factories store a number
 * in one wide field (u, i or f), and put_payload picks that field by type and narrows it to the
 * written width, always little-endian. Header counts, array counts and the magic use their
 * overrides when set. parse_value turns command-line "TYPE:VALUE" text into a Value by reading the
 * value part as JSON.
 */
#include "gguf_write.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>

namespace korva::gguf_write {

// Each factory only sets the type and the wide field for its kind; the width is applied when
// writing, by the cast in put_payload. boolean_byte keeps the raw byte, so a Bool of 2 can be
// written.
Value Value::u8(uint8_t v) { Value x; x.type = Type::U8; x.u = v; return x; }
Value Value::i8(int8_t v) { Value x; x.type = Type::I8; x.i = v; return x; }
Value Value::u16(uint16_t v) { Value x; x.type = Type::U16; x.u = v; return x; }
Value Value::i16(int16_t v) { Value x; x.type = Type::I16; x.i = v; return x; }
Value Value::u32(uint32_t v) { Value x; x.type = Type::U32; x.u = v; return x; }
Value Value::i32(int32_t v) { Value x; x.type = Type::I32; x.i = v; return x; }
Value Value::f32(float v) { Value x; x.type = Type::F32; x.f = v; return x; }
Value Value::boolean(bool v) { Value x; x.type = Type::Bool; x.u = v ? 1 : 0; return x; }
Value Value::boolean_byte(uint8_t raw) { Value x; x.type = Type::Bool; x.u = raw; return x; }
Value Value::string(std::string v) { Value x; x.type = Type::String; x.s = std::move(v); return x; }
Value Value::u64(uint64_t v) { Value x; x.type = Type::U64; x.u = v; return x; }
Value Value::i64(int64_t v) { Value x; x.type = Type::I64; x.i = v; return x; }
Value Value::f64(double v) { Value x; x.type = Type::F64; x.f = v; return x; }

// Nothing checks that the items' own types match element_type: put_payload writes every item as
// element_type, so an item's own type field is ignored.
Value Value::array(Type element_type, std::vector<Value> items) {
  Value x;
  x.type = Type::Array;
  x.element_type = element_type;
  x.items = std::move(items);
  return x;
}

Value Value::strings(const std::vector<std::string>& items) {
  std::vector<Value> v;
  v.reserve(items.size());
  for (const auto& s : items) v.push_back(string(s));
  return array(Type::String, std::move(v));
}

Value Value::u32s(const std::vector<uint32_t>& items) {
  std::vector<Value> v;
  v.reserve(items.size());
  for (auto n : items) v.push_back(u32(n));
  return array(Type::U32, std::move(v));
}

// A linear search keeps insertion order, and a repeated key is replaced where it stands. For
// example, set a=1, set b=2, then set a=3 gives [a=3, b=2]: the key keeps its first place and
// takes its last value.
File& File::set(std::string key, Value value) {
  for (auto& kv : metadata) {
    if (kv.first == key) {
      kv.second = std::move(value);
      return *this;
    }
  }
  metadata.emplace_back(std::move(key), std::move(value));
  return *this;
}

namespace {

// Copies the object bytes of v and reverses them on big-endian hosts, so the output is
// little-endian on every host; a uint32_t 1 becomes 01 00 00 00.
template <typename T>
void put(std::string& out, T v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) std::reverse(b, b + sizeof(T));
  out.append(b, sizeof(T));
}

// A u64 byte length followed by the raw bytes, with no terminator; a 3-byte key takes 8 + 3 = 11
// bytes.
void put_string(std::string& out, const std::string& s) {
  put<uint64_t>(out, s.size());
  out += s;
}

// Writes the payload of a value of type `type` (no type tag).
void put_payload(std::string& out, Type type, const Value& v) {
  // Narrowing casts keep only the low bytes: a U8 Value with u = 300 writes 44. An array writes
  // its element type tag, its count (declared_count if set, which may differ from items.size()),
  // then each item's payload with no tag of its own; nested arrays recurse through this same
  // switch.
  switch (type) {
    case Type::U8: put<uint8_t>(out, static_cast<uint8_t>(v.u)); break;
    case Type::I8: put<int8_t>(out, static_cast<int8_t>(v.i)); break;
    case Type::U16: put<uint16_t>(out, static_cast<uint16_t>(v.u)); break;
    case Type::I16: put<int16_t>(out, static_cast<int16_t>(v.i)); break;
    case Type::U32: put<uint32_t>(out, static_cast<uint32_t>(v.u)); break;
    case Type::I32: put<int32_t>(out, static_cast<int32_t>(v.i)); break;
    case Type::F32: put<float>(out, static_cast<float>(v.f)); break;
    case Type::Bool: put<uint8_t>(out, static_cast<uint8_t>(v.u)); break;
    case Type::String: put_string(out, v.s); break;
    case Type::Array:
      put<uint32_t>(out, static_cast<uint32_t>(v.element_type));
      put<uint64_t>(out, v.declared_count.value_or(v.items.size()));
      for (const auto& item : v.items) put_payload(out, v.element_type, item);
      break;
    case Type::U64: put<uint64_t>(out, v.u); break;
    case Type::I64: put<int64_t>(out, v.i); break;
    case Type::F64: put<double>(out, v.f); break;
  }
}

// The element count is the product of dims, times 2 for ggml_type 1 and 4 for anything else. Dims
// {16, 4} at F32 give 64 * 4 = 256 bytes; empty dims give one element, so 4 bytes.
uint64_t default_bytes(const Tensor& t) {
  uint64_t n = 1;
  for (auto d : t.dims) n *= d;
  return n * (t.ggml_type == 1 ? 2 : 4);
}

}  // namespace

std::string encode(const File& file) {
  std::string out;
  out += file.magic.value_or("GGUF");
  put<uint32_t>(out, file.version);
  put<uint64_t>(out, file.declared_tensor_count.value_or(file.tensors.size()));
  put<uint64_t>(out, file.declared_kv_count.value_or(file.metadata.size()));
  for (const auto& [key, value] : file.metadata) {
    put_string(out, key);
    put<uint32_t>(out, static_cast<uint32_t>(value.type));
    put_payload(out, value.type, value);
  }
  // With no tensors the output ends right after the metadata, with no padding.
  if (file.tensors.empty()) return out;

  // An alignment of 0 falls back to 32, so the rounding divisions below never divide by zero.
  const uint64_t align = file.alignment == 0 ? 32 : file.alignment;
  uint64_t offset = 0;
  std::vector<uint64_t> sizes;
  for (const auto& t : file.tensors) {
    put_string(out, t.name);
    put<uint32_t>(out, static_cast<uint32_t>(t.dims.size()));
    for (auto d : t.dims) put<uint64_t>(out, d);
    put<uint32_t>(out, t.ggml_type);
    // Offsets count from the start of the data section, and each tensor's size is rounded up to
    // the alignment. With align 32 and sizes 256 and 10, the offsets are 0 and 256, and the data
    // section ends at 288.
    put<uint64_t>(out, offset);
    const uint64_t bytes = t.data_bytes.value_or(default_bytes(t));
    sizes.push_back(bytes);
    offset += (bytes + align - 1) / align * align;
  }
  // Pads the header to a multiple of align; the outer % makes this 0 when the size is already
  // aligned (e.g. size 64, align 32: (32 - 0) % 32 = 0).
  out.append((align - out.size() % align) % align, '\0');
  // The zeros are written with the same rounded sizes used for the offsets, so every offset lands
  // where its data starts.
  for (auto bytes : sizes) out.append((bytes + align - 1) / align * align, '\0');
  return out;
}

std::expected<void, std::string> write_file(const std::filesystem::path& path, const File& file) {
  std::error_code ec;
  // A failure to create the folders is kept in ec and not returned; it shows up as the open
  // failing below.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  // Encoding happens before the stream opens, so the target is only truncated once the bytes are
  // ready.
  const std::string bytes = encode(file);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return std::unexpected("cannot open " + path.string() + " for writing");
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so checking the stream after close also catches write errors that
  // only appear on the flush.
  f.close();
  if (!f) return std::unexpected("cannot write " + path.string());
  return {};
}

namespace {

// Maps the command-line type names to types. "arr" is not in the table; parse_value handles it
// before calling here.
std::optional<Type> type_from_name(const std::string& n) {
  static const std::pair<const char*, Type> names[] = {
      {"u8", Type::U8},   {"i8", Type::I8},   {"u16", Type::U16}, {"i16", Type::I16},
      {"u32", Type::U32}, {"i32", Type::I32}, {"f32", Type::F32}, {"bool", Type::Bool},
      {"str", Type::String}, {"u64", Type::U64}, {"i64", Type::I64}, {"f64", Type::F64}};
  for (const auto& [name, t] : names)
    if (n == name) return t;
  return std::nullopt;
}

// Checks that the JSON kind suits t, then stores the value in the wide field with no range check:
// u8 with 300 is accepted here and truncated when written. Float types also accept integer JSON.
// Exceptions from get are turned into the error text.
std::expected<Value, std::string> from_json(Type t, const nlohmann::json& j) {
  Value v;
  v.type = t;
  try {
    switch (t) {
      case Type::String:
        if (!j.is_string()) return std::unexpected("expected a string");
        v.s = j.get<std::string>();
        break;
      case Type::Bool:
        if (!j.is_boolean()) return std::unexpected("expected true or false");
        v.u = j.get<bool>() ? 1 : 0;
        break;
      case Type::F32:
      case Type::F64:
        if (!j.is_number()) return std::unexpected("expected a number");
        v.f = j.get<double>();
        break;
      case Type::U8: case Type::U16: case Type::U32: case Type::U64:
        if (!j.is_number_integer()) return std::unexpected("expected an integer");
        v.u = j.get<uint64_t>();
        break;
      case Type::I8: case Type::I16: case Type::I32: case Type::I64:
        if (!j.is_number_integer()) return std::unexpected("expected an integer");
        v.i = j.get<int64_t>();
        break;
      case Type::Array:
        return std::unexpected("nested arrays are not written from the command line");
    }
  } catch (const std::exception& e) {
    return std::unexpected(e.what());
  }
  return v;
}

}  // namespace

// Splits at the first colon. A str value is the rest taken verbatim, so "str:a:b" gives "a:b".
// Every other type reads the rest as JSON, as in "u32:7", "f32:1.5" or "bool:true". parse with
// allow_exceptions false returns a discarded value instead of throwing.
std::expected<Value, std::string> parse_value(const std::string& text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) return std::unexpected("value \"" + text + "\" has no TYPE: prefix");
  const std::string tname = text.substr(0, colon);
  const std::string rest = text.substr(colon + 1);
  if (tname == "arr") {
    // For arr the second colon separates the element type from the JSON array. Elements go through
    // from_json, so str items must be quoted JSON strings, and the first bad element's error is
    // returned.
    const auto c2 = rest.find(':');
    if (c2 == std::string::npos) return std::unexpected("array value needs arr:TYPE:[...]");
    auto et = type_from_name(rest.substr(0, c2));
    if (!et) return std::unexpected("unknown element type \"" + rest.substr(0, c2) + "\"");
    auto j = nlohmann::json::parse(rest.substr(c2 + 1), nullptr, false);
    if (j.is_discarded() || !j.is_array()) return std::unexpected("array value is not a JSON array");
    std::vector<Value> items;
    for (const auto& e : j) {
      auto v = from_json(*et, e);
      if (!v) return std::unexpected(v.error());
      items.push_back(std::move(*v));
    }
    return Value::array(*et, std::move(items));
  }
  auto t = type_from_name(tname);
  if (!t) return std::unexpected("unknown type \"" + tname + "\"");
  if (*t == Type::String) return Value::string(rest);
  auto j = nlohmann::json::parse(rest, nullptr, false);
  if (j.is_discarded()) return std::unexpected("cannot read \"" + rest + "\" as " + tname);
  return from_json(*t, j);
}

}  // namespace korva::gguf_write
