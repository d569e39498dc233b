/*
 * Validates JSON values against the schema types of the IPC surface, and writes descriptors and
 * named types as JSON. check_value hands a value to a Checker that walks the SchemaType
 * recursively, following references through the TypeRegistry. It grows a path from "$" so that the
 * first mismatch is reported with its location, and every branch returns at the first failure.
 * find_named and check_unique_names look types up by bare name, the way the pages know them.
 * type_text supplies the short type words used in every to_json form.
 */
#include "surface/schema_check.h"

#include <cfloat>
#include <cstdint>
#include <limits>
#include <map>
#include <set>

#include <fmt/format.h>

namespace korva::surface {

namespace {

using ipc::EnumTagging;
using ipc::FieldsForm;
using ipc::PrimitiveKind;
using ipc::SchemaType;
using Json = nlohmann::json;
using Check = std::expected<void, std::string>;

// Dumps compactly, replacing invalid UTF-8 instead of throwing. Anything over 60 characters is cut
// to 57 plus "...", so a message stays short whatever the value.
std::string shown(const Json& v) {
  std::string text = v.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (text.size() > 60) text = text.substr(0, 57) + "...";
  return text;
}

Check wrong(const std::string& path, std::string_view expected, const Json& got) {
  return std::unexpected(fmt::format("{}: expected {}, got {}", path, expected, shown(got)));
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx), so "é", two bytes 0xC3 0xA9,
// counts as one.
std::size_t code_points(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Integer kinds by their bounds; 128-bit kinds are checked as far as JSON
// numbers reach.
Check check_integer(const Json& v, PrimitiveKind kind, const std::string& path) {
  std::string_view what = ipc::name(kind);
  std::string expected = fmt::format("an integer of kind {}", what);
  if (!v.is_number_integer()) return wrong(path, expected, v);
  // Relies on the PrimitiveKind order: every kind up to and including Ssize is treated as signed,
  // and every later kind as unsigned.
  bool is_signed = kind <= PrimitiveKind::Ssize;
  if (!is_signed) {
    // A negative JSON integer is never unsigned, so it fails here. Kinds other than Uint8, Uint16
    // and Uint32 keep the uint64 maximum, so any non-negative JSON integer passes for them.
    if (!v.is_number_unsigned()) return wrong(path, expected, v);
    std::uint64_t u = v.get<std::uint64_t>();
    std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    if (kind == PrimitiveKind::Uint8) max = UINT8_MAX;
    if (kind == PrimitiveKind::Uint16) max = UINT16_MAX;
    if (kind == PrimitiveKind::Uint32) max = UINT32_MAX;
    if (u > max) return wrong(path, expected, v);
    return {};
  }
  std::int64_t min = std::numeric_limits<std::int64_t>::min();
  std::int64_t max = std::numeric_limits<std::int64_t>::max();
  if (kind == PrimitiveKind::Int8) min = INT8_MIN, max = INT8_MAX;
  if (kind == PrimitiveKind::Int16) min = INT16_MIN, max = INT16_MAX;
  if (kind == PrimitiveKind::Int32) min = INT32_MIN, max = INT32_MAX;
  // A value parsed as unsigned may exceed int64, so it is compared as uint64 against the kind's
  // maximum; for example, 200 fails Int8, whose maximum is 127. Int128 accepts any such value.
  if (v.is_number_unsigned()) {
    if (kind != PrimitiveKind::Int128 && v.get<std::uint64_t>() > static_cast<std::uint64_t>(max)) {
      return wrong(path, expected, v);
    }
    return {};
  }
  // Negative values, and the rest, are compared against int64 bounds; for Int64 and Int128 these
  // are the full int64 limits, which every int64 meets.
  std::int64_t i = v.get<std::int64_t>();
  if (i < min || i > max) return wrong(path, expected, v);
  return {};
}

Check check_primitive(const Json& v, PrimitiveKind kind, const std::string& path) {
  switch (kind) {
    case PrimitiveKind::Bool:
      return v.is_boolean() ? Check{} : wrong(path, "a boolean", v);
    case PrimitiveKind::String:
      return v.is_string() ? Check{} : wrong(path, "a string", v);
    case PrimitiveKind::Char:
      // Needs a string of exactly one code point: "é" passes, but "" and "ab" fail.
      return v.is_string() && code_points(v.get<std::string>()) == 1 ? Check{} : wrong(path, "one character", v);
    case PrimitiveKind::Float32:
      // Accepts any JSON number, integers included, whose magnitude is at most FLT_MAX; 1e39
      // fails.
      if (v.is_number() && std::abs(v.get<double>()) <= FLT_MAX) return {};
      return wrong(path, "a number of kind float32", v);
    case PrimitiveKind::Float64:
      return v.is_number() ? Check{} : wrong(path, "a number of kind float64", v);
    default:
      return check_integer(v, kind, path);
  }
}

class Checker {
 public:
  explicit Checker(const ipc::TypeRegistry& types) : types_(types) {}

  Check value(const Json& v, const SchemaType& t, const std::string& path) {
    switch (t.kind) {
      case SchemaType::Kind::Primitive:
        return check_primitive(v, t.primitive, path);
      case SchemaType::Kind::Nullable:
        // null is accepted first, and any other value must match the inner type.
        if (v.is_null()) return {};
        return value(v, *t.items.at(0), path);
      case SchemaType::Kind::List: {
        if (!v.is_array()) return wrong(path, "an array", v);
        // A fixed length must match exactly before any item is checked.
        if (t.length && v.size() != *t.length) return wrong(path, fmt::format("{} items", *t.length), v);
        std::set<std::string> seen;
        for (std::size_t i = 0; i < v.size(); ++i) {
          if (auto r = value(v[i], *t.items.at(0), fmt::format("{}[{}]", path, i)); !r) return r;
          // Repeats are found by each item's compact dump. nlohmann::json objects keep their keys
          // sorted, so key order cannot hide a repeated object.
          if (t.unique && !seen.insert(v[i].dump()).second) {
            return wrong(fmt::format("{}[{}]", path, i), "no repeated item", v[i]);
          }
        }
        return {};
      }
      case SchemaType::Kind::Map: {
        if (!v.is_object()) return wrong(path, "an object", v);
        for (const auto& [key, item] : v.items()) {
          // JSON keys are always strings, so each key is wrapped as a JSON string and checked
          // against the key type; an enumeration key, for instance, must name a unit variant.
          if (auto r = value(Json(key), *t.items.at(0), fmt::format("{} key {}", path, key)); !r) return r;
          if (auto r = value(item, *t.items.at(1), fmt::format("{}.{}", path, key)); !r) return r;
        }
        return {};
      }
      case SchemaType::Kind::Tuple: {
        // A tuple with no items is the unit type, which travels as null.
        if (t.items.empty()) return v.is_null() ? Check{} : wrong(path, "null", v);
        if (!v.is_array() || v.size() != t.items.size()) {
          return wrong(path, fmt::format("an array of {}", t.items.size()), v);
        }
        for (std::size_t i = 0; i < v.size(); ++i) {
          if (auto r = value(v[i], *t.items[i], fmt::format("{}[{}]", path, i)); !r) return r;
        }
        return {};
      }
      case SchemaType::Kind::Reference: {
        // References resolve by identity, not by name. A reference with no identity, or one whose
        // identity the registry lacks, is reported under the reference's name.
        const ipc::NamedType* named = t.identity ? types_.find(*t.identity) : nullptr;
        if (named == nullptr) return std::unexpected(fmt::format("{}: type {} is not defined", path, t.name));
        return value(v, named->definition, path);
      }
      case SchemaType::Kind::Struct:
        if (t.form == FieldsForm::Unit) return v.is_null() ? Check{} : wrong(path, "null", v);
        if (t.form == FieldsForm::Unnamed) return unnamed(v, t.unnamed, path);
        return fields(v, t.fields, std::nullopt, path);
      case SchemaType::Kind::Enum:
        return enumeration(v, t, path);
    }
    // Reached only for a kind value outside the enumerators handled above.
    return std::unexpected(fmt::format("{}: unknown type kind", path));
  }

 private:
  Check unnamed(const Json& v, const std::vector<ipc::TypePtr>& items, const std::string& path) {
    // A single unnamed item is a newtype and travels as the item itself. Two or more are checked
    // as an array, through a temporary tuple of the same items.
    if (items.size() == 1) return value(v, *items[0], path);
    SchemaType tuple;
    tuple.kind = SchemaType::Kind::Tuple;
    tuple.items = items;
    return value(v, tuple, path);
  }

  // An object of named fields; `tag` is a key that stands beside them (an
  // internally tagged variant's).
  Check fields(const Json& v, const std::vector<ipc::SchemaField>& list, const std::optional<std::string>& tag,
               const std::string& path) {
    if (!v.is_object()) return wrong(path, "an object", v);
    bool flattened = false;
    std::set<std::string> known;
    for (const auto& f : list) {
      // A flattened field is not checked itself. Once one is seen, the unknown-key pass is skipped
      // entirely, since any extra key could belong to it.
      if (f.flatten) {
        flattened = true;
        continue;
      }
      known.insert(f.name);
      auto it = v.find(f.name);
      if (it == v.end()) {
        // A missing key is allowed only for an optional field or one with no type. For example, {}
        // against a required field id reports "missing key id".
        if (f.optional || f.type == nullptr) continue;
        return std::unexpected(fmt::format("{}: missing key {}", path, f.name));
      }
      if (f.type == nullptr) continue;
      if (auto r = value(*it, *f.type, fmt::format("{}.{}", path, f.name)); !r) return r;
    }
    if (flattened) return {};
    for (const auto& [key, item] : v.items()) {
      // Beyond the declared fields, only the tag key of an internally tagged variant may appear.
      if (!known.contains(key) && key != tag) return std::unexpected(fmt::format("{}: unknown key {}", path, key));
    }
    return {};
  }

  Check payload(const Json& v, const ipc::SchemaVariant& variant, const std::string& path) {
    switch (variant.form) {
      case FieldsForm::Unit:
        return v.is_null() ? Check{} : wrong(path, "null", v);
      case FieldsForm::Named:
        return fields(v, variant.fields, std::nullopt, path);
      case FieldsForm::Unnamed:
        return unnamed(v, variant.unnamed, path);
    }
    return {};
  }

  // Skipped variants never match, so their names are refused in a value.
  const ipc::SchemaVariant* variant_named(const SchemaType& t, std::string_view name) {
    for (const auto& variant : t.variants) {
      if (!variant.skip && variant.name == name) return &variant;
    }
    return nullptr;
  }

  // Lists every variant name in declaration order for the error text, e.g. "one of Mode (on,
  // off)".
  std::string words(const SchemaType& t) {
    std::string out;
    for (const auto& variant : t.variants) out += (out.empty() ? "" : ", ") + variant.name;
    return fmt::format("one of {} ({})", t.name, out);
  }

  Check enumeration(const Json& v, const SchemaType& t, const std::string& path) {
    switch (t.tagging) {
      case EnumTagging::External: {
        // External tagging: a unit variant travels as its bare name, and any other as a one-key
        // object named for the variant that holds its payload. A string naming a non-unit variant
        // fails, and so does an object naming a unit one.
        if (v.is_string()) {
          const auto* variant = variant_named(t, v.get<std::string>());
          if (variant == nullptr || variant->form != FieldsForm::Unit) return wrong(path, words(t), v);
          return {};
        }
        if (!v.is_object() || v.size() != 1) return wrong(path, words(t), v);
        const auto* variant = variant_named(t, v.begin().key());
        if (variant == nullptr || variant->form == FieldsForm::Unit) return wrong(path, words(t), v);
        return payload(v.begin().value(), *variant, fmt::format("{}.{}", path, variant->name));
      }
      case EnumTagging::Internal: {
        // Internal tagging puts the tag, "type" by default, beside the variant's fields in one
        // object. Unnamed payloads cannot share that object and are refused. A unit variant has no
        // fields, so only the tag key may appear.
        const std::string& tag = t.tag.value_or("type");
        if (!v.is_object()) return wrong(path, fmt::format("an object tagged by {}", tag), v);
        auto it = v.find(tag);
        if (it == v.end() || !it->is_string()) return std::unexpected(fmt::format("{}: missing key {}", path, tag));
        const auto* variant = variant_named(t, it->get<std::string>());
        if (variant == nullptr) return wrong(path + "." + tag, words(t), *it);
        if (variant->form == FieldsForm::Unnamed) {
          return std::unexpected(fmt::format("{}: an internally tagged variant needs named fields", path));
        }
        return fields(v, variant->fields, tag, path);
      }
      case EnumTagging::Adjacent: {
        // Adjacent tagging defaults to the keys "t" and "c". A unit variant must be the tag alone,
        // e.g. {"t":"dot"}; any other variant needs its payload under the content key, e.g.
        // {"t":"box","c":{"w":1}}.
        const std::string& tag = t.tag.value_or("t");
        const std::string& content = t.content.value_or("c");
        if (!v.is_object() || !v.contains(tag) || !v[tag].is_string()) {
          return wrong(path, fmt::format("an object tagged by {}", tag), v);
        }
        const auto* variant = variant_named(t, v[tag].get<std::string>());
        if (variant == nullptr) return wrong(path + "." + tag, words(t), v[tag]);
        if (variant->form == FieldsForm::Unit) return v.size() == 1 ? Check{} : wrong(path, "the tag alone", v);
        if (!v.contains(content)) return std::unexpected(fmt::format("{}: missing key {}", path, content));
        return payload(v[content], *variant, fmt::format("{}.{}", path, content));
      }
      case EnumTagging::Untagged:
        // Each non-skipped variant is tried in order and the first match wins. The errors of the
        // failed tries are discarded, and only the overall mismatch is reported.
        for (const auto& variant : t.variants) {
          if (!variant.skip && payload(v, variant, path)) return {};
        }
        return wrong(path, words(t), v);
    }
    return {};
  }

  const ipc::TypeRegistry& types_;
};

}  // namespace

Check check_value(const Json& value, const SchemaType& type, const ipc::TypeRegistry& types) {
  // Each call uses a fresh Checker, and every path starts at "$".
  return Checker(types).value(value, type, "$");
}

const ipc::NamedType* find_named(const ipc::TypeRegistry& types, std::string_view name) {
  // Scans every named type and returns null at a second match. A null result therefore means
  // either no type or several types of that name.
  const ipc::NamedType* found = nullptr;
  for (const ipc::NamedType* t : types.all()) {
    if (t->name != name) continue;
    if (found != nullptr) return nullptr;
    found = t;
  }
  return found;
}

Check check_named(const Json& value, std::string_view name, const ipc::TypeRegistry& types) {
  const ipc::NamedType* t = find_named(types, name);
  if (t == nullptr) return std::unexpected(fmt::format("no single named type {}", name));
  // Checks through a reference to the found identity, so the type is resolved via the registry
  // like any nested reference.
  return check_value(value, SchemaType::reference(t->identity), types);
}

Check check_unique_names(const ipc::TypeRegistry& types) {
  std::map<std::string, std::vector<const ipc::NamedType*>> by_name;
  // std::map keeps the names sorted, so clashing names are listed alphabetically, each with its
  // types' locations, and joined by "; ".
  for (const ipc::NamedType* t : types.all()) by_name[t->name].push_back(t);
  std::string out;
  for (const auto& [name, list] : by_name) {
    if (list.size() < 2) continue;
    std::string places;
    for (const auto* t : list) places += (places.empty() ? "" : ", ") + t->location;
    out += fmt::format("{}two named types are called {} ({})", out.empty() ? "" : "; ", name, places);
  }
  if (!out.empty()) return std::unexpected(out);
  return {};
}

std::string type_text(const SchemaType& t) {
  switch (t.kind) {
    case SchemaType::Kind::Primitive:
      return std::string(ipc::name(t.primitive));
    case SchemaType::Kind::Nullable:
      return fmt::format("nullable<{}>", type_text(*t.items.at(0)));
    case SchemaType::Kind::List:
      return fmt::format("list<{}>", type_text(*t.items.at(0)));
    case SchemaType::Kind::Map:
      return fmt::format("map<{}, {}>", type_text(*t.items.at(0)), type_text(*t.items.at(1)));
    case SchemaType::Kind::Tuple: {
      // An empty tuple prints "unit"; references, structs and enumerations print only their name.
      if (t.items.empty()) return "unit";
      std::string out;
      for (const auto& item : t.items) out += (out.empty() ? "" : ", ") + type_text(*item);
      return fmt::format("tuple<{}>", out);
    }
    case SchemaType::Kind::Reference:
    case SchemaType::Kind::Struct:
    case SchemaType::Kind::Enum:
      return t.name;
  }
  return "?";
}

namespace {

std::string_view form_name(ipc::CommandResult::Form f) {
  switch (f) {
    case ipc::CommandResult::Form::None: return "none";
    case ipc::CommandResult::Form::Value: return "value";
    case ipc::CommandResult::Form::Fallible: return "fallible";
  }
  return "";
}

std::string_view tagging_name(EnumTagging t) {
  switch (t) {
    case EnumTagging::External: return "external";
    case EnumTagging::Internal: return "internal";
    case EnumTagging::Adjacent: return "adjacent";
    case EnumTagging::Untagged: return "untagged";
  }
  return "";
}

nlohmann::ordered_json field_json(const ipc::SchemaField& f) {
  nlohmann::ordered_json out;
  out["name"] = f.name;
  // A field without a type is written with a null type.
  out["type"] = f.type ? nlohmann::ordered_json(type_text(*f.type)) : nlohmann::ordered_json(nullptr);
  out["doc"] = f.doc;
  out["optional"] = f.optional;
  return out;
}

nlohmann::ordered_json fields_json(const std::vector<ipc::SchemaField>& fields) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& f : fields) out.push_back(field_json(f));
  return out;
}

}  // namespace

nlohmann::ordered_json to_json(const ipc::CommandDescriptor& c) {
  nlohmann::ordered_json out;
  out["name"] = c.name;
  out["asynchronous"] = c.asynchronous;
  nlohmann::ordered_json args = nlohmann::ordered_json::array();
  for (const auto& a : c.arguments) {
    // Each argument carries its own name and, as "key", the camel_case form of that name.
    args.push_back({{"name", a.name}, {"key", ipc::camel_case(a.name)}, {"type", type_text(a.type)}});
  }
  out["arguments"] = std::move(args);
  nlohmann::ordered_json result;
  result["form"] = form_name(c.result.form);
  // Absent schemas are written as null; a None result, for example, gives
  // {"form":"none","ok":null,"error":null}.
  result["ok"] = c.result.ok ? nlohmann::ordered_json(type_text(*c.result.ok)) : nlohmann::ordered_json(nullptr);
  result["error"] =
      c.result.error ? nlohmann::ordered_json(type_text(*c.result.error)) : nlohmann::ordered_json(nullptr);
  out["result"] = std::move(result);
  out["doc"] = c.doc;
  return out;
}

nlohmann::ordered_json to_json(const ipc::NamedType& t) {
  nlohmann::ordered_json out;
  out["name"] = t.name;
  out["doc"] = t.doc;
  out["location"] = t.location;
  const SchemaType& d = t.definition;
  if (d.kind == SchemaType::Kind::Enum) {
    out["kind"] = "enum";
    out["tagging"] = tagging_name(d.tagging);
    out["tag"] = d.tag ? nlohmann::ordered_json(*d.tag) : nlohmann::ordered_json(nullptr);
    nlohmann::ordered_json variants = nlohmann::ordered_json::array();
    // Each variant is written with its name, doc and named fields.
    for (const auto& v : d.variants) {
      nlohmann::ordered_json one;
      one["name"] = v.name;
      one["doc"] = v.doc;
      one["fields"] = fields_json(v.fields);
      variants.push_back(std::move(one));
    }
    out["variants"] = std::move(variants);
  } else if (d.kind == SchemaType::Kind::Struct) {
    out["kind"] = "struct";
    out["fields"] = fields_json(d.fields);
  } else {
    // A name for another type (the map of secrets).
    out["kind"] = "alias";
    out["type"] = type_text(d);
  }
  return out;
}

nlohmann::ordered_json to_json(const std::vector<ipc::CommandDescriptor>& commands, const ipc::TypeRegistry& types) {
  nlohmann::ordered_json out;
  out["commands"] = nlohmann::ordered_json::array();
  for (const auto& c : commands) out["commands"].push_back(to_json(c));
  out["types"] = nlohmann::ordered_json::array();
  // Types follow the order of types.all().
  for (const ipc::NamedType* t : types.all()) out["types"].push_back(to_json(*t));
  return out;
}

}  // namespace korva::surface
