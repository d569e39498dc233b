// Writer of GGUF model files (versions 2 and 3) with chosen metadata, for tests and for the build's
// stand-in models. Writes every GGUF value type, arrays included, and optionally tensor descriptions
// with zero-filled, aligned tensor data so that a file looks like a real model.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korva::gguf_write {

// GGUF value type numbers.
enum class Type : uint32_t {
  U8 = 0, I8 = 1, U16 = 2, I16 = 3, U32 = 4, I32 = 5, F32 = 6, Bool = 7,
  String = 8, Array = 9, U64 = 10, I64 = 11, F64 = 12,
};

// One metadata value. Numbers keep their GGUF type; arrays hold elements of `element_type`
// (the writer does not check that the elements agree, so malformed files can be made on purpose).
struct Value {
  Type type = Type::U8;
  uint64_t u = 0;         // unsigned integers and Bool (0/1, any byte value may be written)
  int64_t i = 0;          // signed integers
  double f = 0;           // F32 and F64
  std::string s;          // String
  Type element_type = Type::U8;
  std::vector<Value> items;
  // Overrides the element count written for an array (to make files that lie about it).
  std::optional<uint64_t> declared_count;

  static Value u8(uint8_t v);
  static Value i8(int8_t v);
  static Value u16(uint16_t v);
  static Value i16(int16_t v);
  static Value u32(uint32_t v);
  static Value i32(int32_t v);
  static Value f32(float v);
  static Value boolean(bool v);
  static Value boolean_byte(uint8_t raw);
  static Value string(std::string v);
  static Value u64(uint64_t v);
  static Value i64(int64_t v);
  static Value f64(double v);
  static Value array(Type element_type, std::vector<Value> items);
  static Value strings(const std::vector<std::string>& items);
  static Value u32s(const std::vector<uint32_t>& items);
};

struct Tensor {
  std::string name;
  std::vector<uint64_t> dims;  // innermost first, as GGUF stores them
  uint32_t ggml_type = 0;      // 0 = F32, 1 = F16
  // Bytes of data written for the tensor (zeros); by default the element count times the width of
  // F32 (4) or F16 (2), else 4.
  std::optional<uint64_t> data_bytes;
};

struct File {
  uint32_t version = 3;
  std::vector<std::pair<std::string, Value>> metadata;
  std::vector<Tensor> tensors;
  uint32_t alignment = 32;
  // Header overrides, to make files that lie about their contents.
  std::optional<uint64_t> declared_tensor_count;
  std::optional<uint64_t> declared_kv_count;
  std::optional<std::string> magic;  // default "GGUF"

  File& set(std::string key, Value value);
};

// The bytes of the file.
std::string encode(const File& file);

// Writes the file (creating parent folders); the error is a readable text.
std::expected<void, std::string> write_file(const std::filesystem::path& path, const File& file);

// Parses a command-line value "TYPE:VALUE": u8 i8 u16 i16 u32 i32 u64 i64 f32 f64 bool str, or
// "arr:TYPE:JSON-ARRAY" (for example arr:str:["a","b"] or arr:u32:[1,2]).
std::expected<Value, std::string> parse_value(const std::string& text);

}  // namespace korva::gguf_write
