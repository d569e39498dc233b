/*
 * Turns declared names into their wire spellings, gives each named type a hashed identity, builds
 * schema values through small factory functions and keeps the named types in a registry. Command
 * and event descriptions call the factories while walking their argument and result types. Each
 * `TypeRegistry::define` runs `begin`, then the caller's build, then `finish`. The placeholder
 * left by `begin` lets a recursive or repeated definition of the same identity return a reference
 * instead of building again.
 */
#include "ipc/schema.h"

#include <cctype>

#include <fmt/format.h>

namespace korva::ipc {

// Each underscore is dropped and only sets a flag, so runs of underscores act as one and a
// trailing underscore leaves nothing behind. "model_manager" becomes "modelManager", and "_a"
// becomes "A".
std::string camel_case(std::string_view snake) {
  std::string out;
  out.reserve(snake.size());
  bool upper = false;
  for (char c : snake) {
    if (c == '_') {
      upper = true;
      continue;
    }
    // The cast to unsigned char keeps bytes above 127 out of the negative range that `toupper`
    // does not accept.
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

// A dash goes in only where a lower-case letter is followed by an upper-case one. "ModelManager"
// gives "model-manager", but "HTTPServer" gives "httpserver" because no lower-case letter comes
// before any of its capitals. Digits never start a new part.
std::string kebab_case(std::string_view camel) {
  std::string out;
  for (std::size_t i = 0; i < camel.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(camel[i]);
    if (std::isupper(c) && i > 0 && std::islower(static_cast<unsigned char>(camel[i - 1]))) {
      out += '-';
    }
    out += static_cast<char>(std::tolower(c));
  }
  return out;
}

std::string_view name(PrimitiveKind kind) {
  // The array is indexed by the enumerator's position, so its order has to follow the order in
  // which `PrimitiveKind` is declared.
  static constexpr std::string_view names[] = {
      "int8", "int16", "int32", "int64", "int128", "ssize", "uint8", "uint16", "uint32",
      "uint64", "uint128", "size", "float32", "float64", "bool", "char", "string"};
  return names[static_cast<int>(kind)];
}

TypeIdentity TypeIdentity::of(std::string_view module, std::string_view type_name) {
  // FNV-1a over "module::name": fixed for a type, different for same-named types
  // of different modules.
  std::uint64_t h = 0xcbf29ce484222325ull;
  auto mix = [&](std::string_view s) {
    for (unsigned char c : s) {
      h ^= c;
      h *= 0x100000001b3ull;
    }
  };
  // The separator is hashed between the module and the name, so the hash covers the joined text.
  // Only the bare name is kept as the identity's name.
  mix(module);
  mix("::");
  mix(type_name);
  return TypeIdentity{std::string(type_name), h};
}

SchemaType SchemaType::prim(PrimitiveKind k) {
  SchemaType t;
  t.kind = Kind::Primitive;
  t.primitive = k;
  return t;
}

SchemaType SchemaType::nullable(SchemaType inner) {
  SchemaType t;
  t.kind = Kind::Nullable;
  t.items.push_back(ptr(std::move(inner)));
  return t;
}

SchemaType SchemaType::list(SchemaType element) {
  SchemaType t;
  t.kind = Kind::List;
  t.items.push_back(ptr(std::move(element)));
  return t;
}

SchemaType SchemaType::map(SchemaType key, SchemaType value) {
  SchemaType t;
  t.kind = Kind::Map;
  t.items.push_back(ptr(std::move(key)));
  t.items.push_back(ptr(std::move(value)));
  return t;
}

// A default `SchemaType` is the empty tuple, which `is_unit` recognises.
SchemaType SchemaType::unit() { return SchemaType{}; }

// A reference carries only the name and identity. Its definition is looked up in the
// `TypeRegistry`.
SchemaType SchemaType::reference(const TypeIdentity& id) {
  SchemaType t;
  t.kind = Kind::Reference;
  t.name = id.name;
  t.identity = id;
  return t;
}

TypePtr ptr(SchemaType t) { return std::make_shared<const SchemaType>(std::move(t)); }

std::string declaration_place(const std::source_location& where) {
  std::string_view file = where.file_name();
  // The last "/src/" in the path wins, and "/tools/" is only tried when there is no "/src/". A
  // path with neither root is kept whole. For example "/build/src/ipc/schema.cpp" becomes
  // "src/ipc/schema.cpp".
  for (std::string_view root : {"/src/", "/tools/"}) {
    if (auto at = file.rfind(root); at != std::string_view::npos) {
      file.remove_prefix(at + 1);
      break;
    }
  }
  return fmt::format("{}:{}:{}", file, where.line(), where.column());
}

bool TypeRegistry::begin(const TypeIdentity& id) {
  // `try_emplace` leaves an existing entry alone, whether it is finished or still a placeholder.
  // That makes `define` return a reference for a type it is already building.
  auto [it, inserted] = types_.try_emplace(id, std::nullopt);
  return inserted;
}

void TypeRegistry::finish(NamedType type) {
  // The identity is copied out first because `type` is moved into the map on the next line.
  TypeIdentity id = type.identity;
  types_[id] = std::move(type);
}

const NamedType* TypeRegistry::find(const TypeIdentity& id) const {
  auto it = types_.find(id);
  // A placeholder counts as absent, so a type that is still being built cannot be found.
  if (it == types_.end() || !it->second) return nullptr;
  return &*it->second;
}

std::vector<const NamedType*> TypeRegistry::all() const {
  std::vector<const NamedType*> out;
  for (auto& [id, t] : types_) {
    // Placeholders are skipped. Entries come out in the map's key order, which is the identity
    // order.
    if (t) out.push_back(&*t);
  }
  return out;
}

SchemaField field(std::string name, SchemaType type, std::string doc) {
  SchemaField f;
  f.name = std::move(name);
  f.doc = std::move(doc);
  f.type = ptr(std::move(type));
  return f;
}

SchemaType structure(const TypeIdentity& id, std::vector<SchemaField> fields) {
  SchemaType t;
  t.kind = SchemaType::Kind::Struct;
  t.name = id.name;
  t.identity = id;
  t.form = FieldsForm::Named;
  t.fields = std::move(fields);
  return t;
}

SchemaType tagged_enum(const TypeIdentity& id, std::string tag, std::vector<TaggedVariant> variants) {
  SchemaType t;
  t.kind = SchemaType::Kind::Enum;
  t.name = id.name;
  t.identity = id;
  t.tagging = EnumTagging::Internal;
  t.tag = std::move(tag);
  for (auto& v : variants) {
    SchemaVariant sv;
    sv.name = std::move(v.name);
    sv.doc = std::move(v.doc);
    // A variant with no fields gets the Unit form, so it is written as the tag alone.
    sv.form = v.fields.empty() ? FieldsForm::Unit : FieldsForm::Named;
    sv.fields = std::move(v.fields);
    t.variants.push_back(std::move(sv));
  }
  return t;
}

SchemaType plain_enum(const TypeIdentity& id,
                      std::vector<std::pair<std::string, std::string>> words_and_docs) {
  SchemaType t;
  t.kind = SchemaType::Kind::Enum;
  t.name = id.name;
  t.identity = id;
  t.tagging = EnumTagging::External;
  for (auto& [word, doc] : words_and_docs) {
    SchemaVariant v;
    // No tag or form is set, so each word keeps the default Unit form inside an externally tagged
    // enum.
    v.name = word;
    v.doc = doc;
    t.variants.push_back(std::move(v));
  }
  return t;
}

}  // namespace korva::ipc
