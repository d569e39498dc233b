// The page bindings made from the surface: what schema.json lists, that a run
// gives the same bytes, the surfaces that cannot be exported, the TypeScript
// forms of the schema vocabulary, and the names of what moved when a committed
// copy no longer matches.
#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/command_table.h"
#include "surface/bindings.h"
#include "surface/command_metadata.h"

namespace korva::surface {
namespace {

using ipc::CommandDescriptor;
using ipc::PrimitiveKind;
using ipc::SchemaType;
using ipc::TypeIdentity;
using ipc::TypeRegistry;
using Files = std::vector<BindingFile>;

// Looks a file up by name and throws when it is absent, so a test fails loudly instead of reading
// nothing.
const std::string& text_of(const Files& files, std::string_view name) {
  auto it = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.name == name; });
  if (it == files.end()) throw std::runtime_error("no file " + std::string(name));
  return it->text;
}

// Turns a refusal into an exception that carries check_exportable's message.
Files render(const Surface& s) {
  auto files = render_bindings(s.commands, s.events, s.types);
  if (!files) throw std::runtime_error(files.error());
  return *files;
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Renders two independently built surfaces and compares every file byte for byte. It then checks
// that schema.json lists the same 153 names as ipc::command_table, in the same order, with none
// repeated.
TEST(Bindings, SchemaListsTheSurfaceAndTwoRunsWriteTheSameBytes) {
  Surface first = describe_surface();
  Files a = render(first);
  Files b = render(describe_surface());
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].name, b[i].name);
    EXPECT_EQ(a[i].text, b[i].text) << a[i].name;
  }

  auto schema = nlohmann::json::parse(text_of(a, "schema.json"));
  auto table = ipc::command_table();
  ASSERT_EQ(schema["commands"].size(), 153u);
  ASSERT_EQ(table.size(), 153u);
  std::set<std::string> unique;
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(schema["commands"][i]["name"], table[i].name) << "registry order at " << i;
    unique.insert(schema["commands"][i]["name"]);
  }
  EXPECT_EQ(unique.size(), 153u);

  // Every named type the commands and events reach, once, without the
  // declaration places that move with unrelated edits.
  std::vector<std::string> type_names;
  // The schema's types must follow types.all() exactly, and none may carry a location.
  for (const auto* t : first.types.all()) type_names.push_back(t->name);
  std::vector<std::string> listed;
  for (const auto& t : schema["types"]) {
    listed.push_back(t["name"]);
    EXPECT_FALSE(t.contains("location")) << t["name"];
  }
  EXPECT_EQ(listed, type_names);
  // A sample of named types reached from different owners, including the SecretMap alias.
  for (std::string_view name : {"AppSettings", "ShortcutBinding", "LanguageStatus", "NoticeCode", "ModelSource",
                                "HistoryUpdatePayload", "TranscriptionJobStatus", "SecretMap"}) {
    EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
  }

  // There are seven typed events. The first pairs its name with its payload type and a camel-case
  // binding, and the last is notices-changed.
  ASSERT_EQ(schema["events"].size(), 7u);
  EXPECT_EQ(schema["events"][0], (nlohmann::json{{"name", "history-update-payload"},
                                                 {"payload", "HistoryUpdatePayload"},
                                                 {"binding", "historyUpdatePayload"}}));
  EXPECT_EQ(schema["events"][6]["name"], "notices-changed");

  // Wrappers in registry order, one per command.
  const std::string& commands = text_of(a, "commands.ts");
  // Each search starts where the previous wrapper was found, so a wrapper out of registry order is
  // not found and fails the assertion.
  std::size_t at = 0;
  for (const auto& line : table) {
    std::string method = "  async " + ipc::camel_case(line.name) + "(";
    std::size_t found = commands.find(method, at);
    ASSERT_NE(found, std::string::npos) << method << " missing or out of order";
    at = found;
  }
}

// A command with one argument of `type`, result none.
CommandDescriptor command_taking(std::string name, std::string argument, SchemaType type) {
  CommandDescriptor c;
  c.name = std::move(name);
  c.arguments.push_back({std::move(argument), std::move(type)});
  return c;
}

TEST(Bindings, RefusesASurfaceThatCannotBeExported) {
  struct Case {
    const char* what;
    std::function<void(std::vector<CommandDescriptor>&, ipc::EventRegistry&, TypeRegistry&)> build;
    std::vector<std::string> message_parts;
  };
  // Ghost is defined in no case, so every reference to it is dangling.
  auto ghost = TypeIdentity::of("src/nowhere", "Ghost");
  const std::vector<Case> cases = {
      {"two named types of one name",
       [](auto& commands, auto&, TypeRegistry& types) {
         // Two identities share the name Mode. The message must name the clash and the place of
         // the definitions, which contains this test's file name.
         auto a = TypeIdentity::of("src/a", "Mode");
         auto b = TypeIdentity::of("src/b", "Mode");
         commands.push_back(command_taking("set_a", "mode", types.define(a, "", [&](TypeRegistry&) {
           return ipc::plain_enum(a, {{"on", ""}});
         })));
         commands.push_back(command_taking("set_b", "mode", types.define(b, "", [&](TypeRegistry&) {
           return ipc::plain_enum(b, {{"off", ""}});
         })));
       },
       {"two named types are called Mode", "bindings_test.cpp"}},
      {"an argument of a type the registry lacks",
       [&](auto& commands, auto&, TypeRegistry&) {
         // The dangling reference sits inside a nullable, so the check has to look through
         // wrappers and still name the command and the argument.
         commands.push_back(command_taking("haunt", "spirit", SchemaType::nullable(SchemaType::reference(ghost))));
       },
       {"type Ghost is not defined", "command `haunt` argument `spirit`"}},
      {"a field of a type the registry lacks, and a result",
       [&](auto& commands, auto&, TypeRegistry& types) {
         auto outer = TypeIdentity::of("src/a", "Outer");
         // Outer is defined, but its field reaches Ghost through a list, and a command also
         // returns Ghost; one error must name both places.
         types.define(outer, "", [&](TypeRegistry&) {
           return ipc::structure(outer, {ipc::field("inner", SchemaType::list(SchemaType::reference(ghost)))});
         });
         CommandDescriptor c;
         c.name = "get_ghost";
         c.result.form = ipc::CommandResult::Form::Value;
         c.result.ok = SchemaType::reference(ghost);
         commands.push_back(c);
       },
       {"type Ghost is not defined", "type `Outer` field `inner`", "command `get_ghost` result"}},
      {"an event whose payload type is not defined",
       [&](auto&, ipc::EventRegistry& events, TypeRegistry& types) {
         // An event payload that is a bare dangling reference must be reported by the event's
         // name.
         events.add("ghost", [&](TypeRegistry&) { return SchemaType::reference(ghost); }, types);
       },
       {"type Ghost is not defined", "event `ghost`"}},
  };
  for (const auto& c : cases) {
    std::vector<CommandDescriptor> commands;
    ipc::EventRegistry events;
    TypeRegistry types;
    // Each case starts from empty commands, events and types, so cases cannot affect one another.
    c.build(commands, events, types);
    auto files = render_bindings(commands, events, types);
    ASSERT_FALSE(files) << c.what;
    for (const auto& part : c.message_parts) EXPECT_TRUE(contains(files.error(), part)) << c.what << ": " << files.error();
  }
}

// The forms of the vocabulary, the registry's own types among them, as their
// TypeScript types; tsc checks the real bindings, this the text of each form.
TEST(Bindings, RendersEachFormOfTheVocabulary) {
  TypeRegistry types;
  auto prim = [](PrimitiveKind k) { return SchemaType::prim(k); };
  auto word = TypeIdentity::of("src/t", "Word");
  auto word_ref = types.define(word, " Two words.", [&](TypeRegistry&) {
    return ipc::plain_enum(word, {{"first", " The */ first."}, {"second", ""}});
  });
  auto record = TypeIdentity::of("src/t", "Record2");
  types.define(record, "", [&](TypeRegistry&) {
    // A two-line doc becomes a multi-line JSDoc block, and an optional nullable field becomes
    // "note?: string | null".
    auto optional = ipc::field("note", SchemaType::nullable(prim(PrimitiveKind::String)), " A line.\n Another.");
    optional.optional = true;
    SchemaType fixed = SchemaType::list(prim(PrimitiveKind::Uint8));
    fixed.length = 2;
    SchemaType pair;
    pair.kind = SchemaType::Kind::Tuple;
    pair.items = {ipc::ptr(prim(PrimitiveKind::Int64)), ipc::ptr(prim(PrimitiveKind::Bool))};
    // The flattened field is rendered as an intersection, "& Word", not as a key.
    auto flat = ipc::field("rest", SchemaType::reference(TypeIdentity::of("src/t", "Word")));
    flat.flatten = true;
    return ipc::structure(record, {
        ipc::field("by_word", SchemaType::map(word_ref, prim(PrimitiveKind::Float32))),
        optional,
        ipc::field("rgb", fixed),
        ipc::field("pair", pair),
        ipc::field("maybe_words", SchemaType::list(SchemaType::nullable(SchemaType::reference(word)))),
        ipc::field("two-part", SchemaType::unit()),
        flat,
    });
  });
  // Each shape has a unit variant dot, a named-field variant box and a skipped variant hidden. The
  // unnamed variant pair is left out of the internal shape, because internal tagging cannot hold
  // an unnamed payload.
  auto shape = [&](std::string name, ipc::EnumTagging tagging) {
    auto id = TypeIdentity::of("src/t", name);
    types.define(id, "", [&](TypeRegistry&) {
      SchemaType t = ipc::tagged_enum(id, "t", {{"dot", {}, ""}, {"box", {ipc::field("w", prim(PrimitiveKind::Uint32))}, ""}});
      t.tagging = tagging;
      t.content = "c";
      ipc::SchemaVariant pair;
      pair.name = "pair";
      pair.form = ipc::FieldsForm::Unnamed;
      pair.unnamed = {ipc::ptr(prim(PrimitiveKind::Char)), ipc::ptr(prim(PrimitiveKind::Float64))};
      if (tagging != ipc::EnumTagging::Internal) t.variants.push_back(pair);
      ipc::SchemaVariant hidden;
      hidden.name = "hidden";
      hidden.skip = true;
      t.variants.push_back(hidden);
      return t;
    });
  };
  shape("External", ipc::EnumTagging::External);
  shape("Internal", ipc::EnumTagging::Internal);
  shape("Adjacent", ipc::EnumTagging::Adjacent);
  shape("Untagged", ipc::EnumTagging::Untagged);

  // Among the expected texts: enumeration-keyed maps become Partial<Record<...>>, fixed-length
  // lists become tuples, a non-identifier key such as two-part is quoted, and an untagged unit
  // variant renders as null.
  auto files = render_bindings({}, ipc::EventRegistry{}, types);
  ASSERT_TRUE(files) << files.error();
  const std::string& ts = text_of(*files, "types.ts");
  const std::vector<std::string> expected = {
      "export type Adjacent =\n  | { t: \"dot\" }\n  | { t: \"box\"; c: { w: number } }\n"
      "  | { t: \"pair\"; c: [string, number] };\n",
      "export type External =\n  | \"dot\"\n  | { box: { w: number } }\n  | { pair: [string, number] };\n",
      "export type Internal =\n  | { t: \"dot\" }\n  | { t: \"box\"; w: number };\n",
      "export type Record2 = {\n"
      "  by_word: Partial<Record<Word, number>>;\n"
      "  /**\n   * A line.\n   * Another.\n   */\n"
      "  note?: string | null;\n"
      "  rgb: [number, number];\n"
      "  pair: [number, boolean];\n"
      "  maybe_words: (Word | null)[];\n"
      "  \"two-part\": null;\n"
      "} & Word;\n",
      "export type Untagged =\n  | null\n  | { w: number }\n  | [string, number];\n",
      "/** Two words. */\nexport type Word =\n  /** The *\\/ first. */\n  | \"first\"\n  | \"second\";\n",
  };
  for (const auto& part : expected) EXPECT_TRUE(contains(ts, part)) << "missing:\n" << part << "\nin:\n" << ts;
  EXPECT_FALSE(contains(ts, "hidden")) << "a skipped variant is not sent";
}

TEST(Bindings, WrappersSendCamelCaseKeysUnderSafeParameterNames) {
  // The parameter default becomes default_ while the sent key stays default, and model_id is sent
  // as the shorthand modelId.
  CommandDescriptor with_default = command_taking("set_default_mode", "default", SchemaType::prim(PrimitiveKind::Bool));
  with_default.arguments.push_back({"model_id", SchemaType::prim(PrimitiveKind::String)});
  CommandDescriptor bare;
  bare.name = "ping";
  // A fallible unit result renders as Promise<Result<null, string>>. A none result gives
  // Promise<void> after awaiting invoke<null>.
  bare.result.form = ipc::CommandResult::Form::Fallible;
  bare.result.ok = SchemaType::unit();
  bare.result.error = SchemaType::prim(PrimitiveKind::String);
  auto files = render_bindings({with_default, bare}, ipc::EventRegistry{}, TypeRegistry{});
  ASSERT_TRUE(files) << files.error();
  const std::string& ts = text_of(*files, "commands.ts");
  EXPECT_TRUE(contains(ts, "async setDefaultMode(default_: boolean, modelId: string): Promise<void> {\n"
                           "    await invoke<null>(\"set_default_mode\", { default: default_, modelId });"))
      << ts;
  EXPECT_TRUE(contains(ts, "async ping(): Promise<Result<null, string>> {")) << ts;
  EXPECT_TRUE(contains(ts, "await invoke<null>(\"ping\") }")) << ts;
  // Only Result is imported, because these wrappers use no other named type.
  EXPECT_TRUE(contains(ts, "import type { Result } from \"./types\";\n")) << "only the types used are imported";
}

// The committed copy is made from a changed surface; the differences name it.
TEST(Bindings, DifferencesNameTheCommandOrTypeThatMoved) {
  // The files rendered from the current surface; each case renders a changed surface to stand as
  // the committed copy.
  const Files now = render(describe_surface());
  struct Case {
    const char* what;
    std::function<void(Surface&)> change;
    std::vector<std::string> lines;
  };
  // Finds a command by name. A name that is not there yields the end iterator, which the cases
  // never pass.
  auto position = [](Surface& s, std::string_view name) {
    return std::find_if(s.commands.begin(), s.commands.end(), [&](const auto& c) { return c.name == name; });
  };
  const std::vector<Case> cases = {
      {"an argument renamed in the committed copy",
       [&](Surface& s) { position(s, "change_binding")->arguments[1].name = "shortcut"; },
       {"command `change_binding` changed its arguments"}},
      {"a command moved",
       [&](Surface& s) { std::rotate(position(s, "is_portable"), position(s, "is_portable") + 1, position(s, "get_app_settings")); },
       {"command `is_portable` moved: position 71 now, 74 in the committed bindings"}},
      {"a command the committed copy lacks, and one it still has",
       [&](Surface& s) {
         // One rename in the committed copy yields two lines: one for the command it lacks and one
         // for the command that no longer exists.
         position(s, "is_laptop")->name = "is_desktop";
       },
       {"command `is_laptop` is not in the committed bindings",
        "command `is_desktop` is in the committed bindings but no longer exists"}},
      {"a type's field",
       [&](Surface& s) {
         const ipc::NamedType* t = nullptr;
         for (const auto* n : s.types.all()) {
           if (n->name == "BindingResponse") t = n;
         }
         // The registry hands out const pointers. The cast edits the committed surface's type in
         // place, so that its first field's name differs.
         const_cast<ipc::NamedType*>(t)->definition.fields[0].name = "ok";
       },
       {"type `BindingResponse` changed its fields"}},
  };
  for (const auto& c : cases) {
    Surface old = describe_surface();
    c.change(old);
    auto differences = describe_differences(now, render(old));
    for (const auto& line : c.lines) {
      EXPECT_TRUE(std::any_of(differences.begin(), differences.end(), [&](const auto& d) { return contains(d, line); }))
          << c.what << ": no line with " << line << "; got:\n" << fmt::format("{}", fmt::join(differences, "\n"));
    }
    // Only the change itself is named in schema.json, plus the TypeScript file.
    std::size_t schema_lines = std::count_if(differences.begin(), differences.end(), [](const auto& d) {
      return d.starts_with("command `") || d.starts_with("type `") || d.starts_with("event `");
    });
    EXPECT_EQ(schema_lines, c.lines.size()) << c.what << ":\n" << fmt::format("{}", fmt::join(differences, "\n"));
  }

  // Files compared with themselves produce no differences.
  EXPECT_TRUE(describe_differences(now, now).empty());
  Files edited = now;
  // Files follow render_bindings' fixed order, so index 2 is commands.ts, and a hand-written line
  // is inserted before the commands export.
  edited[2].text.insert(edited[2].text.find("\nexport const commands"), "\n// edited by hand\n");
  edited.erase(edited.begin() + 3);  // events.ts
  // Once schema.json is an array, it is reported as one line instead of per-entry differences.
  edited[0].text = "[]";
  auto differences = describe_differences(now, edited);
  // The first differing line of commands.ts is 1 plus the newlines before the inserted comment,
  // which is the comment's own line. The lines come in file order: schema.json, then commands.ts,
  // then the missing events.ts.
  EXPECT_EQ(differences, (std::vector<std::string>{"the committed schema.json is not a JSON object",
                                                    fmt::format("commands.ts differs from the generated file from line {}",
                                                                1 + std::count(edited[2].text.begin(),
                                                                           edited[2].text.begin() +
                                                                               edited[2].text.find("// edited"),
                                                                           '\n')),
                                                    "events.ts is missing from the committed bindings"}));
}

}  // namespace
}  // namespace korva::surface
