// How a C++ type crosses the IPC boundary: read from a call's arguments, written
// into an answer, and described in the schema. A type that travels specialises
// Wire<T> with
//   static json::Result<T> decode(const json::Node&);     (arguments)
//   static nlohmann::json encode(const T&);               (results)
//   static SchemaType schema(TypeRegistry&);              (descriptors)
// Primitive kinds, text, nullable values, lists and text-keyed maps are given here.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "ipc/schema.h"

namespace korva::ipc {

template <class T>
struct Wire;  // no default: a type without a specialisation cannot be used

// Success without a value: answered as JSON null, described as the empty tuple.
struct Unit {};

// A result whose JSON text is already written, kept byte for byte (e.g. a
// record whose 32-bit floats must keep their shortest form); described in the
// schema as `Described`.
template <class Described>
struct Prewritten {
  std::string text;
};

template <class T>
struct is_prewritten : std::false_type {};
template <class D>
struct is_prewritten<Prewritten<D>> : std::true_type {};

// The answer text of a result value.
template <class T>
std::string encode_text(const T& value) {
  if constexpr (is_prewritten<T>::value) {
    return value.text;
  } else {
    return Wire<T>::encode(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

namespace detail {
json::Result<std::vector<const json::Node*>> read_array(const json::Node& v);
json::Result<std::vector<const json::Member*>> read_object(const json::Node& v);
double encode_f32(float v);
}  // namespace detail

#define KORVA_IPC_PRIMITIVE(T, KIND, READ)                                  \
  template <>                                                               \
  struct Wire<T> {                                                          \
    static json::Result<T> decode(const json::Node& v) { return READ; }    \
    static nlohmann::json encode(const T& v) { return v; }                  \
    static SchemaType schema(TypeRegistry&) { return SchemaType::prim(PrimitiveKind::KIND); } \
  };

KORVA_IPC_PRIMITIVE(bool, Bool, json::read_bool(v))
KORVA_IPC_PRIMITIVE(std::string, String, json::read_string(v))
KORVA_IPC_PRIMITIVE(std::uint8_t, Uint8, json::read_u8(v))
KORVA_IPC_PRIMITIVE(std::uint16_t, Uint16, json::read_u16(v))
KORVA_IPC_PRIMITIVE(std::uint32_t, Uint32, json::read_u32(v))
KORVA_IPC_PRIMITIVE(std::uint64_t, Uint64, json::read_u64(v))
KORVA_IPC_PRIMITIVE(std::int32_t, Int32, json::read_i32(v))
KORVA_IPC_PRIMITIVE(std::int64_t, Int64, json::read_i64(v))
KORVA_IPC_PRIMITIVE(double, Float64, json::read_f64(v))
#undef KORVA_IPC_PRIMITIVE

template <>
struct Wire<std::int8_t> {
  static json::Result<std::int8_t> decode(const json::Node& v) {
    auto r = json::read_signed(v, INT8_MIN, INT8_MAX, "i8");
    if (!r) return std::unexpected(r.error());
    return static_cast<std::int8_t>(*r);
  }
  static nlohmann::json encode(const std::int8_t& v) { return v; }
  static SchemaType schema(TypeRegistry&) { return SchemaType::prim(PrimitiveKind::Int8); }
};

template <>
struct Wire<std::int16_t> {
  static json::Result<std::int16_t> decode(const json::Node& v) {
    auto r = json::read_signed(v, INT16_MIN, INT16_MAX, "i16");
    if (!r) return std::unexpected(r.error());
    return static_cast<std::int16_t>(*r);
  }
  static nlohmann::json encode(const std::int16_t& v) { return v; }
  static SchemaType schema(TypeRegistry&) { return SchemaType::prim(PrimitiveKind::Int16); }
};

// An unsigned integer of the platform's size width (`size` in the schema). A
// type of its own, since std::size_t and std::uint64_t are one C++ type here.
struct Size {
  std::uint64_t value = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

template <>
struct Wire<Size> {
  static json::Result<Size> decode(const json::Node& v) {
    auto r = json::read_usize(v);
    if (!r) return std::unexpected(r.error());
    return Size{*r};
  }
  static nlohmann::json encode(const Size& v) { return v.value; }
  static SchemaType schema(TypeRegistry&) { return SchemaType::prim(PrimitiveKind::Size); }
};

template <>
struct Wire<float> {
  static json::Result<float> decode(const json::Node& v) { return json::read_f32(v); }
  static nlohmann::json encode(const float& v) { return detail::encode_f32(v); }
  static SchemaType schema(TypeRegistry&) { return SchemaType::prim(PrimitiveKind::Float32); }
};

template <class D>
struct Wire<Prewritten<D>> {
  static SchemaType schema(TypeRegistry& r) { return Wire<D>::schema(r); }
};

template <>
struct Wire<Unit> {
  static nlohmann::json encode(const Unit&) { return nullptr; }
  static SchemaType schema(TypeRegistry&) { return SchemaType::unit(); }
};

// Nullable: JSON null reads as none. (An absent argument key is none as well;
// the dispatcher handles that.)
template <class T>
struct Wire<std::optional<T>> {
  static json::Result<std::optional<T>> decode(const json::Node& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = Wire<T>::decode(v);
    if (!r) return std::unexpected(r.error());
    return std::optional<T>(std::move(*r));
  }
  static nlohmann::json encode(const std::optional<T>& v) {
    return v ? Wire<T>::encode(*v) : nlohmann::json(nullptr);
  }
  static SchemaType schema(TypeRegistry& r) { return SchemaType::nullable(Wire<T>::schema(r)); }
};

template <class T>
struct Wire<std::vector<T>> {
  static json::Result<std::vector<T>> decode(const json::Node& v) {
    auto items = detail::read_array(v);
    if (!items) return std::unexpected(items.error());
    std::vector<T> out;
    out.reserve(items->size());
    for (const json::Node* item : *items) {
      auto r = Wire<T>::decode(*item);
      if (!r) return std::unexpected(r.error());
      out.push_back(std::move(*r));
    }
    return out;
  }
  static nlohmann::json encode(const std::vector<T>& v) {
    nlohmann::json out = nlohmann::json::array();
    for (const T& item : v) out.push_back(Wire<T>::encode(item));
    return out;
  }
  static SchemaType schema(TypeRegistry& r) { return SchemaType::list(Wire<T>::schema(r)); }
};

template <class T>
struct Wire<std::map<std::string, T>> {
  static json::Result<std::map<std::string, T>> decode(const json::Node& v) {
    auto members = detail::read_object(v);
    if (!members) return std::unexpected(members.error());
    std::map<std::string, T> out;
    for (const json::Member* m : *members) {
      auto r = Wire<T>::decode(m->value);
      if (!r) return std::unexpected(r.error());
      out.insert_or_assign(m->name, std::move(*r));
    }
    return out;
  }
  static nlohmann::json encode(const std::map<std::string, T>& v) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [k, item] : v) out[k] = Wire<T>::encode(item);
    return out;
  }
  static SchemaType schema(TypeRegistry& r) {
    return SchemaType::map(SchemaType::prim(PrimitiveKind::String), Wire<T>::schema(r));
  }
};

}  // namespace korva::ipc
