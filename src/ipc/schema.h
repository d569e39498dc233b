// The schema vocabulary of the IPC surface: the types that cross the boundary
// between the pages and the core, the registry of named types, and the command
// descriptors the page bindings are generated from.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace korva::ipc {

// "provider_id" -> "providerId": every underscore removed, the letter after it
// upper-cased.
std::string camel_case(std::string_view snake);
// "HistoryUpdatePayload" -> "history-update-payload": split before an upper-case
// letter that follows a lower-case one, lower-cased, joined with "-".
std::string kebab_case(std::string_view camel);

enum class PrimitiveKind {
  Int8, Int16, Int32, Int64, Int128, Ssize,
  Uint8, Uint16, Uint32, Uint64, Uint128, Size,
  Float32, Float64, Bool, Char, String,
};
std::string_view name(PrimitiveKind kind);  // "int8", ..., "string"

struct Deprecation {
  bool deprecated = false;
  std::optional<std::string> note;
  std::optional<std::string> since;
  friend bool operator==(const Deprecation&, const Deprecation&) = default;
};

// A named type's identity: its name and a hash that tells apart types of the
// same name. Ordered by name (bytes), then hash.
struct TypeIdentity {
  std::string name;
  std::uint64_t hash = 0;
  // The identity of a type declared in `module` (e.g. "src/notices").
  static TypeIdentity of(std::string_view module, std::string_view name);
  friend auto operator<=>(const TypeIdentity&, const TypeIdentity&) = default;
  friend bool operator==(const TypeIdentity&, const TypeIdentity&) = default;
};

struct SchemaType;
using TypePtr = std::shared_ptr<const SchemaType>;

struct SchemaField {
  std::string name;  // the wire key
  std::string doc;
  Deprecation deprecation;
  bool optional = false;  // the key may be absent
  bool flatten = false;
  TypePtr type;  // null: never sent
};

enum class FieldsForm { Unit, Named, Unnamed };

struct SchemaVariant {
  std::string name;  // wire name
  std::string doc;
  Deprecation deprecation;
  bool skip = false;
  FieldsForm form = FieldsForm::Unit;
  std::vector<SchemaField> fields;  // Named
  std::vector<TypePtr> unnamed;     // Unnamed
};

enum class EnumTagging { External, Internal, Adjacent, Untagged };

struct SchemaType {
  enum class Kind { Primitive, Nullable, List, Map, Tuple, Reference, Struct, Enum };
  Kind kind = Kind::Tuple;  // the empty tuple (unit) by default
  PrimitiveKind primitive = PrimitiveKind::String;
  std::vector<TypePtr> items;  // Nullable: inner; List: element; Map: key, value; Tuple: elements
  std::optional<std::size_t> length;  // List
  bool unique = false;                // List
  std::string name;                   // Reference, Struct, Enum
  std::optional<TypeIdentity> identity;
  // Struct
  FieldsForm form = FieldsForm::Named;
  std::vector<SchemaField> fields;
  std::vector<TypePtr> unnamed;
  // Struct and Enum (Internal, Adjacent)
  std::optional<std::string> tag;
  std::optional<std::string> content;  // Adjacent
  EnumTagging tagging = EnumTagging::External;
  std::vector<SchemaVariant> variants;

  static SchemaType prim(PrimitiveKind k);
  static SchemaType nullable(SchemaType inner);
  static SchemaType list(SchemaType element);
  static SchemaType map(SchemaType key, SchemaType value);
  static SchemaType unit();
  static SchemaType reference(const TypeIdentity& id);
  bool is_unit() const { return kind == Kind::Tuple && items.empty(); }
};

TypePtr ptr(SchemaType t);

struct NamedType {
  std::string name;
  std::string doc;
  Deprecation deprecation;
  TypeIdentity identity;
  std::string location;  // "src/…/file.cpp:line:column" of its definition, for diagnostics
  SchemaType definition;  // Struct or Enum
};

// "src/…/file.cpp:12:5": the place's file from its "src/" (or "tools/") folder
// on, its line and column.
std::string declaration_place(const std::source_location& where);

// Every named type reachable from the registered commands and events, each
// stored once under its identity.
class TypeRegistry {
 public:
  // Defines the named type `id` unless it is already there (defined or being
  // defined), and returns a reference to it. `build` may define further named
  // types, the type itself included: the placeholder ends the recursion. The
  // type's declaration place is the file, line and column of the call.
  template <class Build>
  SchemaType define(const TypeIdentity& id, std::string_view doc, Build&& build,
                    std::source_location where = std::source_location::current()) {
    if (!begin(id)) return SchemaType::reference(id);
    finish(NamedType{id.name, std::string(doc), {}, id, declaration_place(where), build(*this)});
    return SchemaType::reference(id);
  }
  const NamedType* find(const TypeIdentity& id) const;
  std::size_t size() const { return types_.size(); }
  // In identity order.
  std::vector<const NamedType*> all() const;

 private:
  bool begin(const TypeIdentity& id);  // false when present
  void finish(NamedType type);
  std::map<TypeIdentity, std::optional<NamedType>> types_;  // nullopt: placeholder
};

// Helpers for definitions.
SchemaField field(std::string name, SchemaType type, std::string doc = {});
SchemaType structure(const TypeIdentity& id, std::vector<SchemaField> fields);
// An enumeration of plain words (externally tagged, no payloads).
SchemaType plain_enum(const TypeIdentity& id,
                      std::vector<std::pair<std::string, std::string>> words_and_docs);

// An internally tagged enumeration: the tag key holds the variant's name and
// the variant's named fields (none for a unit variant) stand beside it.
struct TaggedVariant {
  std::string name;
  std::vector<SchemaField> fields;
  std::string doc;
};
SchemaType tagged_enum(const TypeIdentity& id, std::string tag, std::vector<TaggedVariant> variants);

struct CommandArgument {
  std::string name;  // snake_case, as declared
  SchemaType type;
};

struct CommandResult {
  enum class Form { None, Value, Fallible };
  Form form = Form::None;
  std::optional<SchemaType> ok;     // Value, Fallible
  std::optional<SchemaType> error;  // Fallible
};

struct CommandDescriptor {
  std::string name;
  bool asynchronous = false;
  std::vector<CommandArgument> arguments;
  CommandResult result;
  std::string doc;
  Deprecation deprecation;
};

}  // namespace korva::ipc
