#include "surface/bindings.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "surface/schema_check.h"

namespace korva::surface {

namespace {

using ipc::EnumTagging;
using ipc::FieldsForm;
using ipc::PrimitiveKind;
using ipc::SchemaType;
using Json = nlohmann::ordered_json;

constexpr std::string_view kHeader =
    "// Made by korva-schema-export from the command registry and the typed events: do not edit.\n"
    "// After changing the surface: cmake --build build/dev --target update_bindings\n";

// ---- Checks -----------------------------------------------------------------

// Collects the named types that are referred to but not defined, with the
// places that refer to them.
class ReferenceWalk {
 public:
  explicit ReferenceWalk(const ipc::TypeRegistry& types) : types_(types) {}

  void type(const SchemaType& t, const std::string& place) {
    for (const auto& item : t.items) type(*item, place);
    for (const auto& item : t.unnamed) type(*item, place);
    if (t.kind == SchemaType::Kind::Reference && (!t.identity || types_.find(*t.identity) == nullptr)) {
      missing_[t.name].push_back(place);
    }
    fields(t.fields, place);
    for (const auto& v : t.variants) {
      std::string at = fmt::format("{} variant `{}`", place, v.name);
      fields(v.fields, at);
      for (const auto& item : v.unnamed) type(*item, at);
    }
  }

  void missing_payload(const std::string& name, const std::string& place) { missing_[name].push_back(place); }

  std::string report() const {
    std::string out;
    for (const auto& [name, places] : missing_) {
      std::string where;
      for (const auto& p : places) where += (where.empty() ? "" : ", ") + p;
      out += fmt::format("{}type {} is not defined (used by {})", out.empty() ? "" : "; ", name, where);
    }
    return out;
  }

 private:
  void fields(const std::vector<ipc::SchemaField>& list, const std::string& place) {
    for (const auto& f : list) {
      if (f.type) type(*f.type, fmt::format("{} field `{}`", place, f.name));
    }
  }

  const ipc::TypeRegistry& types_;
  std::map<std::string, std::vector<std::string>> missing_;
};

// ---- TypeScript text ----------------------------------------------------------

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  auto head = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$'; };
  if (!head(s[0])) return false;
  return std::all_of(s.begin(), s.end(),
                     [&](char c) { return head(c) || std::isdigit(static_cast<unsigned char>(c)); });
}

std::string json_text(std::string_view s) { return nlohmann::json(std::string(s)).dump(); }

std::string property(std::string_view name) { return is_identifier(name) ? std::string(name) : json_text(name); }

// A parameter name may not be a reserved word of the language.
std::string parameter(std::string_view name) {
  static const std::set<std::string_view> reserved = {
      "break",   "case",   "catch", "class",   "const",     "continue", "debugger", "default", "delete",
      "do",      "else",   "enum",  "export",  "extends",   "false",    "finally",  "for",     "function",
      "if",      "import", "in",    "instanceof", "new",    "null",     "return",   "super",   "switch",
      "this",    "throw",  "true",  "try",     "typeof",    "var",      "void",     "while",   "with",
      "let",     "static", "yield", "await",   "implements", "interface", "package", "private", "protected",
      "public",  "arguments", "eval"};
  std::string p = ipc::camel_case(name);
  if (reserved.contains(p)) p += '_';
  return p;
}

// Schema docs carry one blank at the start of each line; a comment shows them
// without it.
std::string doc_comment(std::string_view doc, const std::string& indent) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= doc.size()) {
    auto end = doc.find('\n', start);
    if (end == std::string_view::npos) end = doc.size();
    std::string line(doc.substr(start, end - start));
    if (!line.empty() && line[0] == ' ') line.erase(0, 1);
    for (std::size_t at = line.find("*/"); at != std::string::npos; at = line.find("*/", at)) line.replace(at, 2, "*\\/");
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  while (!lines.empty() && lines.front().empty()) lines.erase(lines.begin());
  if (lines.empty()) return {};
  if (lines.size() == 1) return fmt::format("{}/** {} */\n", indent, lines[0]);
  std::string out = indent + "/**\n";
  for (const auto& l : lines) out += l.empty() ? indent + " *\n" : fmt::format("{} * {}\n", indent, l);
  return out + indent + " */\n";
}

class TypeText {
 public:
  explicit TypeText(std::set<std::string>& used) : used_(used) {}

  std::string type(const SchemaType& t, const std::string& indent) {
    switch (t.kind) {
      case SchemaType::Kind::Primitive:
        return primitive(t.primitive);
      case SchemaType::Kind::Nullable:
        return type(*t.items.at(0), indent) + " | null";
      case SchemaType::Kind::List: {
        std::string element = type(*t.items.at(0), indent);
        if (t.length) {
          std::string out;
          for (std::size_t i = 0; i < *t.length; ++i) out += (i ? ", " : "") + element;
          return "[" + out + "]";
        }
        if (element.find_first_of("|&") != std::string::npos) element = "(" + element + ")";
        return element + "[]";
      }
      case SchemaType::Kind::Map:
        return fmt::format("Partial<Record<{}, {}>>", type(*t.items.at(0), indent), type(*t.items.at(1), indent));
      case SchemaType::Kind::Tuple:
        return tuple(t.items, indent);
      case SchemaType::Kind::Reference:
        used_.insert(t.name);
        return t.name;
      case SchemaType::Kind::Struct:
        if (t.form == FieldsForm::Unit) return "null";
        if (t.form == FieldsForm::Unnamed) return unnamed(t.unnamed, indent);
        return object({}, t.fields, indent);
      case SchemaType::Kind::Enum:
        return enumeration(t, indent);
    }
    return "unknown";
  }

 private:
  static std::string primitive(PrimitiveKind k) {
    switch (k) {
      case PrimitiveKind::Bool: return "boolean";
      case PrimitiveKind::Char:
      case PrimitiveKind::String: return "string";
      default: return "number";  // every integer and float kind travels as a JSON number
    }
  }

  std::string tuple(const std::vector<ipc::TypePtr>& items, const std::string& indent) {
    if (items.empty()) return "null";
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + type(*item, indent);
    return "[" + out + "]";
  }

  std::string unnamed(const std::vector<ipc::TypePtr>& items, const std::string& indent) {
    return items.size() == 1 ? type(*items[0], indent) : tuple(items, indent);
  }

  // An object type: the leading members (a tag) and the fields; flattened
  // fields join as an intersection. Short objects without docs stay on one line.
  std::string object(const std::vector<std::string>& leading, const std::vector<ipc::SchemaField>& fields,
                     const std::string& indent) {
    std::string inner = indent + "  ";
    std::vector<std::string> members = leading;
    std::vector<std::string> docs(leading.size());
    std::vector<std::string> flattened;
    for (const auto& f : fields) {
      if (!f.type) continue;  // never sent
      if (f.flatten) {
        flattened.push_back(type(*f.type, indent));
        continue;
      }
      members.push_back(fmt::format("{}{}: {}", property(f.name), f.optional ? "?" : "", type(*f.type, inner)));
      docs.push_back(doc_comment(f.doc, inner));
    }
    std::string out;
    bool has_docs = std::any_of(docs.begin(), docs.end(), [](const std::string& d) { return !d.empty(); });
    std::string one_line;
    for (const auto& m : members) one_line += (one_line.empty() ? "" : "; ") + m;
    if (members.empty()) {
      out = "Record<string, never>";
    } else if (!has_docs && one_line.find('\n') == std::string::npos && one_line.size() + indent.size() <= 80) {
      out = "{ " + one_line + " }";
    } else {
      out = "{\n";
      for (std::size_t i = 0; i < members.size(); ++i) out += docs[i] + inner + members[i] + ";\n";
      out += indent + "}";
    }
    for (const auto& f : flattened) out += " & " + f;
    return out;
  }

  std::string payload(const ipc::SchemaVariant& v, const std::string& indent) {
    if (v.form == FieldsForm::Named) return object({}, v.fields, indent);
    if (v.form == FieldsForm::Unnamed) return unnamed(v.unnamed, indent);
    return "null";
  }

  std::string variant(const SchemaType& t, const ipc::SchemaVariant& v, const std::string& indent) {
    std::string word = json_text(v.name);
    switch (t.tagging) {
      case EnumTagging::External:
        if (v.form == FieldsForm::Unit) return word;
        return fmt::format("{{ {}: {} }}", property(v.name), payload(v, indent));
      case EnumTagging::Internal: {
        std::string tag = fmt::format("{}: {}", property(t.tag.value_or("type")), word);
        if (v.form == FieldsForm::Unnamed) return fmt::format("({{ {} }} & {})", tag, unnamed(v.unnamed, indent));
        return object({tag}, v.fields, indent);
      }
      case EnumTagging::Adjacent: {
        std::string tag = fmt::format("{}: {}", property(t.tag.value_or("t")), word);
        if (v.form == FieldsForm::Unit) return "{ " + tag + " }";
        return fmt::format("{{ {}; {}: {} }}", tag, property(t.content.value_or("c")), payload(v, indent));
      }
      case EnumTagging::Untagged:
        return payload(v, indent);
    }
    return "never";
  }

  std::string enumeration(const SchemaType& t, const std::string& indent) {
    std::string out;
    std::string inner = indent + "  ";
    for (const auto& v : t.variants) {
      if (v.skip) continue;
      out += "\n" + doc_comment(v.doc, inner);
      if (out.back() == '\n') out.pop_back();
      out += fmt::format("\n{}| {}", inner, variant(t, v, inner));
    }
    if (out.empty()) return "never";
    // No blank line before the first member.
    return out.substr(out.front() == '\n' ? 1 : 0);
  }

  std::set<std::string>& used_;
};

std::string named_type_text(const ipc::NamedType& t, std::set<std::string>& used) {
  TypeText text(used);
  std::string body = text.type(t.definition, "");
  if (!body.empty() && body.front() == '\n') body.erase(0, 1);
  return fmt::format("{}export type {} ={}{};\n", doc_comment(t.doc, ""), t.name,
                     body.starts_with("\n") || body.starts_with("  ") ? "\n" : " ", body);
}

std::string render_types(const ipc::TypeRegistry& types) {
  std::string out(kHeader);
  out += "\n/** The outcome of a fallible command: its value, or the error the core answered. */\n"
         "export type Result<T, E> = { status: \"ok\"; data: T } | { status: \"error\"; error: E };\n";
  std::set<std::string> used;
  for (const ipc::NamedType* t : types.all()) out += "\n" + named_type_text(*t, used);
  return out;
}

std::string imports(const std::set<std::string>& names, std::string_view from) {
  if (names.empty()) return {};
  std::string line = "import type {";
  std::string all;
  for (const auto& n : names) all += (all.empty() ? " " : ", ") + n;
  line += all + " } from \"" + std::string(from) + "\";\n";
  if (line.size() <= 100) return line;
  std::string out = "import type {\n";
  for (const auto& n : names) out += "  " + n + ",\n";
  return out + "} from \"" + std::string(from) + "\";\n";
}

std::string render_commands(const std::vector<ipc::CommandDescriptor>& commands) {
  std::set<std::string> used;
  TypeText text(used);
  std::string body;
  for (const auto& c : commands) {
    std::string params, keys;
    for (const auto& a : c.arguments) {
      std::string key = ipc::camel_case(a.name);
      std::string p = parameter(a.name);
      params += fmt::format("{}{}: {}", params.empty() ? "" : ", ", p, text.type(a.type, "    "));
      keys += fmt::format("{}{}", keys.empty() ? "" : ", ", key == p ? key : fmt::format("{}: {}", property(key), p));
    }
    std::string call = json_text(c.name);
    if (!c.arguments.empty()) call += ", { " + keys + " }";
    std::string method = ipc::camel_case(c.name);
    body += "\n" + doc_comment(c.doc, "  ");
    switch (c.result.form) {
      case ipc::CommandResult::Form::Fallible: {
        std::string ok = text.type(*c.result.ok, "    ");
        std::string error = text.type(*c.result.error, "    ");
        used.insert("Result");
        body += fmt::format(
            "  async {}({}): Promise<Result<{}, {}>> {{\n"
            "    try {{\n"
            "      return {{ status: \"ok\", data: await invoke<{}>({}) }};\n"
            "    }} catch (e) {{\n"
            "      if (e instanceof Error) throw e;\n"
            "      return {{ status: \"error\", error: e as {} }};\n"
            "    }}\n"
            "  }},\n",
            method, params, ok, error, ok, call, error);
        break;
      }
      case ipc::CommandResult::Form::Value: {
        std::string value = text.type(*c.result.ok, "    ");
        body += fmt::format("  async {}({}): Promise<{}> {{\n    return await invoke<{}>({});\n  }},\n", method, params,
                            value, value, call);
        break;
      }
      case ipc::CommandResult::Form::None:
        body += fmt::format("  async {}({}): Promise<void> {{\n    await invoke<null>({});\n  }},\n", method, params,
                            call);
        break;
    }
  }
  std::string out(kHeader);
  out += "\nimport { invoke } from \"./runtime\";\n" + imports(used, "./types");
  out += "\n/** One method per command, in registry order; arguments travel under their camelCase keys. */\n";
  out += "export const commands = {" + body + "};\n";
  return out;
}

std::string render_events(const ipc::EventRegistry& events, const ipc::TypeRegistry& types) {
  std::set<std::string> used;
  std::string table;
  for (const auto& e : events.events()) {
    used.insert(e.payload.name);
    const ipc::NamedType* payload = types.find(e.payload);
    table += doc_comment(payload != nullptr ? payload->doc : "", "  ");
    table += fmt::format("  {}: typedEvent<{}>({}),\n", property(e.binding), e.payload.name, json_text(e.name));
  }
  std::string out(kHeader);
  out += "\nimport { appEvents, windowEvents, type EventScope, type Unlisten } from \"./runtime\";\n";
  out += imports(used, "./types");
  out += R"(
/** Listen to, listen once to, or emit one event, for the application or one window. */
export interface EventChannel<T> {
  listen(handler: (payload: T) => void): Promise<Unlisten>;
  once(handler: (payload: T) => void): Promise<Unlisten>;
  emit(payload: T): Promise<void>;
}

/** A typed event: its name on the wire, the application's channel and one window's. */
export interface TypedEvent<T> extends EventChannel<T> {
  readonly name: string;
  window(label: string): EventChannel<T>;
}

function channel<T>(scope: EventScope, name: string): EventChannel<T> {
  return {
    listen: (handler) => scope.listen<T>(name, handler),
    once: (handler) => scope.once<T>(name, handler),
    emit: (payload) => scope.emit(name, payload),
  };
}

function typedEvent<T>(name: string): TypedEvent<T> {
  return { name, ...channel<T>(appEvents, name), window: (label) => channel<T>(windowEvents(label), name) };
}

/** The typed events, keyed by their payload type's name in lower camel case. */
export const events = {
)";
  return out + table + "} as const;\n";
}

std::string render_index() {
  return std::string(kHeader) +
         "\nexport * from \"./types\";\n"
         "export { commands } from \"./commands\";\n"
         "export { events, type EventChannel, type TypedEvent } from \"./events\";\n";
}

std::string render_schema(const std::vector<ipc::CommandDescriptor>& commands, const ipc::EventRegistry& events,
                          const ipc::TypeRegistry& types) {
  Json out;
  out["commands"] = Json::array();
  for (const auto& c : commands) out["commands"].push_back(to_json(c));
  out["types"] = Json::array();
  for (const ipc::NamedType* t : types.all()) {
    Json one = to_json(*t);
    // The declaration place is for diagnostics; kept out so that editing a
    // source file above a type does not change the bindings.
    one.erase("location");
    out["types"].push_back(std::move(one));
  }
  out["events"] = Json::array();
  for (const auto& e : events.events()) {
    out["events"].push_back({{"name", e.name}, {"payload", e.payload.name}, {"binding", e.binding}});
  }
  return out.dump(2, ' ', false) + "\n";
}

// ---- Differences --------------------------------------------------------------

std::string brief(const Json& v) {
  std::string text = v.dump();
  if (text.size() > 160) text = text.substr(0, 157) + "...";
  return text;
}

// The names of the entries of one schema.json section, in order.
std::vector<std::string> names_of(const Json& section) {
  std::vector<std::string> out;
  if (!section.is_array()) return out;
  for (const auto& item : section) {
    if (item.is_object() && item.contains("name") && item["name"].is_string()) out.push_back(item["name"]);
  }
  return out;
}

const Json* entry(const Json& section, const std::string& name) {
  for (const auto& item : section) {
    auto it = item.is_object() ? item.find("name") : item.end();
    if (it != item.end() && it->is_string() && it->get_ref<const std::string&>() == name) return &item;
  }
  return nullptr;
}

// The members of the longest common order of `a` and `b`; the others moved.
std::set<std::string> kept_in_order(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::vector<std::size_t>> len(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
  for (std::size_t i = a.size(); i-- > 0;) {
    for (std::size_t j = b.size(); j-- > 0;) {
      len[i][j] = a[i] == b[j] ? len[i + 1][j + 1] + 1 : std::max(len[i + 1][j], len[i][j + 1]);
    }
  }
  std::set<std::string> kept;
  for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i] == b[j]) {
      kept.insert(a[i]);
      ++i, ++j;
    } else if (len[i + 1][j] >= len[i][j + 1]) {
      ++i;
    } else {
      ++j;
    }
  }
  return kept;
}

void section_differences(const Json& generated, const Json& committed, std::string_view key, std::string_view what,
                         std::vector<std::string>& out) {
  const Json empty = Json::array();
  const Json& now = generated.contains(key) ? generated[std::string(key)] : empty;
  const Json& old = committed.contains(key) && committed[std::string(key)].is_array() ? committed[std::string(key)]
                                                                                       : empty;
  auto now_names = names_of(now);
  auto old_names = names_of(old);
  std::set<std::string> now_set(now_names.begin(), now_names.end());
  std::set<std::string> old_set(old_names.begin(), old_names.end());
  std::vector<std::string> now_common, old_common;
  for (const auto& n : now_names) {
    if (old_set.contains(n)) now_common.push_back(n);
  }
  for (const auto& n : old_names) {
    if (now_set.contains(n)) old_common.push_back(n);
  }
  auto kept = kept_in_order(now_common, old_common);
  for (std::size_t i = 0; i < now_names.size(); ++i) {
    const std::string& n = now_names[i];
    if (!old_set.contains(n)) {
      out.push_back(fmt::format("{} `{}` is not in the committed bindings", what, n));
      continue;
    }
    if (!kept.contains(n)) {
      auto at = std::find(old_names.begin(), old_names.end(), n) - old_names.begin();
      out.push_back(fmt::format("{} `{}` moved: position {} now, {} in the committed bindings", what, n, i + 1, at + 1));
    }
    const Json& a = *entry(now, n);
    const Json& b = *entry(old, n);
    if (a == b) continue;
    std::set<std::string> members;
    for (const auto& [k, v] : a.items()) members.insert(k);
    if (b.is_object()) {
      for (const auto& [k, v] : b.items()) members.insert(k);
    }
    for (const auto& m : members) {
      Json va = a.contains(m) ? a[m] : Json();
      Json vb = b.is_object() && b.contains(m) ? b[m] : Json();
      if (va == vb) continue;
      out.push_back(fmt::format("{} `{}` changed its {}: now {}, committed {}", what, n, m, brief(va), brief(vb)));
    }
  }
  for (const auto& n : old_names) {
    if (!now_set.contains(n)) out.push_back(fmt::format("{} `{}` is in the committed bindings but no longer exists", what, n));
  }
}

std::size_t first_different_line(const std::string& a, const std::string& b) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] != b[i]) return line;
    if (a[i] == '\n') ++line;
  }
  return line;
}

}  // namespace

std::expected<void, std::string> check_exportable(const std::vector<ipc::CommandDescriptor>& commands,
                                                  const ipc::EventRegistry& events, const ipc::TypeRegistry& types) {
  std::string faults;
  if (auto unique = check_unique_names(types); !unique) faults = unique.error();
  ReferenceWalk walk(types);
  for (const auto& c : commands) {
    for (const auto& a : c.arguments) walk.type(a.type, fmt::format("command `{}` argument `{}`", c.name, a.name));
    if (c.result.ok) walk.type(*c.result.ok, fmt::format("command `{}` result", c.name));
    if (c.result.error) walk.type(*c.result.error, fmt::format("command `{}` error", c.name));
  }
  for (const auto& e : events.events()) {
    if (types.find(e.payload) == nullptr) walk.missing_payload(e.payload.name, fmt::format("event `{}`", e.name));
  }
  for (const ipc::NamedType* t : types.all()) walk.type(t->definition, fmt::format("type `{}`", t->name));
  if (std::string missing = walk.report(); !missing.empty()) faults += (faults.empty() ? "" : "; ") + missing;
  if (!faults.empty()) return std::unexpected(faults);
  return {};
}

std::expected<std::vector<BindingFile>, std::string> render_bindings(
    const std::vector<ipc::CommandDescriptor>& commands, const ipc::EventRegistry& events,
    const ipc::TypeRegistry& types) {
  if (auto ok = check_exportable(commands, events, types); !ok) return std::unexpected(ok.error());
  return std::vector<BindingFile>{
      {"schema.json", render_schema(commands, events, types)},
      {"types.ts", render_types(types)},
      {"commands.ts", render_commands(commands)},
      {"events.ts", render_events(events, types)},
      {"index.ts", render_index()},
  };
}

std::vector<std::string> describe_differences(const std::vector<BindingFile>& generated,
                                              const std::vector<BindingFile>& committed) {
  std::vector<std::string> out;
  auto find = [](const std::vector<BindingFile>& files, std::string_view name) -> const BindingFile* {
    for (const auto& f : files) {
      if (f.name == name) return &f;
    }
    return nullptr;
  };
  for (const auto& g : generated) {
    const BindingFile* c = find(committed, g.name);
    if (c == nullptr) {
      out.push_back(fmt::format("{} is missing from the committed bindings", g.name));
      continue;
    }
    if (c->text == g.text) continue;
    if (g.name == "schema.json") {
      Json now = Json::parse(g.text);
      Json old = Json::parse(c->text, nullptr, false);
      if (old.is_discarded() || !old.is_object()) {
        out.push_back("the committed schema.json is not a JSON object");
        continue;
      }
      std::size_t before = out.size();
      section_differences(now, old, "commands", "command", out);
      section_differences(now, old, "types", "type", out);
      section_differences(now, old, "events", "event", out);
      if (out.size() > before) continue;
    }
    out.push_back(fmt::format("{} differs from the generated file from line {}", g.name,
                              first_different_line(g.text, c->text)));
  }
  return out;
}

}  // namespace korva::surface
