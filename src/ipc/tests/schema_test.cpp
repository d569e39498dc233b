/*
 * Tests schema building. Wire<T>::schema defines each named type once in a TypeRegistry and hands
 * back references to it. The name helpers turn snake_case into camelCase and PascalCase into
 * kebab-case. Registry::command_metadata turns added commands into descriptors, in a fixed order.
 * The Node specialization supplies a record that refers to itself, which exercises the recursion
 * case.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/registry.h"
#include "ipc/schema.h"

namespace ipc = korva::ipc;
using ipc::Kind;
using ipc::SchemaType;
using ipc::TypeIdentity;
using ipc::TypeRegistry;

namespace {

// A record that refers to itself through a list, to show the placeholder at work.
struct Node {
  std::string label;
  // children holds Node itself, so Node's schema must refer back to Node while Node is still being
  // defined.
  std::vector<Node> children;
};

}  // namespace

template <>
struct korva::ipc::Wire<Node> {
  static SchemaType schema(TypeRegistry& r) {
    auto id = TypeIdentity::of("src/test", "Node");
    // The builder runs only for an identity not yet defined. Inside it, the list schema meets Node
    // again and gets a reference instead of recursing without end.
    return r.define(id, " A tree node.", [&](TypeRegistry& reg) {
      return ipc::structure(id, {ipc::field("label", Wire<std::string>::schema(reg)),
                                 ipc::field("children", Wire<std::vector<Node>>::schema(reg))});
    });
  }
  // Recurses once per child, so the call depth follows the depth of the tree.
  static nlohmann::json encode(const Node& n) {
    nlohmann::json kids = nlohmann::json::array();
    for (auto& c : n.children) kids.push_back(encode(c));
    return {{"label", n.label}, {"children", kids}};
  }
};

TEST(Names, CamelAndKebabCase) {
  const std::pair<std::string, std::string> camel[] = {
      {"provider_id", "providerId"}, {"duration_secs", "durationSecs"}, {"binding_id", "bindingId"},
      {"ms", "ms"}, {"change_binding", "changeBinding"},
      {"initialize_input_simulator", "initializeInputSimulator"}, {"target_language", "targetLanguage"}};
  // camel_case removes each underscore and uppercases the letter after it. A word without
  // underscores, such as ms, comes back unchanged.
  for (auto& [in, out] : camel) EXPECT_EQ(ipc::camel_case(in), out);
  EXPECT_EQ(ipc::kebab_case("HistoryUpdatePayload"), "history-update-payload");
  EXPECT_EQ(ipc::kebab_case("NoticesChanged"), "notices-changed");
  EXPECT_EQ(ipc::kebab_case("StreamTextEvent"), "stream-text-event");
}

TEST(TypeRegistry, DefinesEachNamedTypeOnceAndEndsRecursion) {
  TypeRegistry reg;
  // The second call finds Node already defined, so the size stays 1 and both results are
  // references with one identity.
  SchemaType a = korva::ipc::Wire<Node>::schema(reg);
  SchemaType b = korva::ipc::Wire<Node>::schema(reg);
  EXPECT_EQ(reg.size(), 1u);
  EXPECT_EQ(a.kind, SchemaType::Kind::Reference);
  EXPECT_EQ(a.identity, b.identity);
  const ipc::NamedType* node = reg.find(*a.identity);
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(node->definition.fields.size(), 2u);
  const SchemaType& kids = *node->definition.fields[1].type;
  EXPECT_EQ(kids.kind, SchemaType::Kind::List);
  // items[0] is the list's element type.
  EXPECT_EQ(kids.items[0]->kind, SchemaType::Kind::Reference) << "the self reference is a reference";
}

TEST(TypeRegistry, SameNameDifferentModulesAreTwoEntriesOrderedByHash) {
  TypeRegistry reg;
  auto x = TypeIdentity::of("src/a", "Same");
  auto y = TypeIdentity::of("src/b", "Same");
  // The module path takes part in the identity hash, so equal names from src/a and src/b get
  // different hashes.
  ASSERT_NE(x.hash, y.hash);
  reg.define(x, "", [&](TypeRegistry&) { return ipc::structure(x, {}); });
  reg.define(y, "", [&](TypeRegistry&) { return ipc::structure(y, {}); });
  auto all = reg.all();
  ASSERT_EQ(all.size(), 2u);
  // all() returns entries ordered by hash, not by the order in which they were defined.
  EXPECT_LT(all[0]->identity.hash, all[1]->identity.hash);
  EXPECT_EQ(TypeIdentity::of("src/a", "Same"), x) << "the hash is fixed for a type";
}

TEST(Descriptors, ListWireArgumentsResultsAndRegistryOrder) {
  ipc::Registry reg;
  struct Manager {};
  // The commands are added out of the expected order, so the assertions below show
  // command_metadata reordering them.
  reg.add({"test_tree", Kind::Sync, " Returns a tree."}, ipc::params(), [] { return Node{"root", {}}; });
  reg.add({"change_binding", Kind::Sync, ""},
          ipc::params(ipc::app(), ipc::arg<std::string>("id"), ipc::arg<std::string>("binding")),
          [](korva::shell::App, std::string, std::string) -> ipc::Fallible<Node> { return Node{}; });
  reg.add({"set_active_model", Kind::Async, ""},
          ipc::params(ipc::app(), ipc::state<Manager>("model_manager"), ipc::arg<std::string>("model_id")),
          [](korva::shell::App, std::shared_ptr<Manager>, std::string) -> ipc::Fallible<ipc::Unit> {
            return ipc::Unit{};
          });
  reg.add({"cancel_operation", Kind::Sync, ""}, ipc::params(ipc::app()), [](korva::shell::App) {});
  TypeRegistry types;
  auto d = reg.command_metadata(types);
  ASSERT_EQ(d.size(), 4u);
  // The fixed table's order first, then other commands.
  EXPECT_EQ(d[0].name, "change_binding");
  EXPECT_EQ(d[1].name, "cancel_operation");
  EXPECT_EQ(d[2].name, "set_active_model");
  // test_tree is not in the fixed table, so it comes after the three commands that are.
  EXPECT_EQ(d[3].name, "test_tree");

  ASSERT_EQ(d[0].arguments.size(), 2u);
  EXPECT_EQ(d[0].arguments[0].name, "id");
  EXPECT_EQ(d[0].arguments[1].name, "binding");
  // Fallible<Node> gives form Fallible, with Node as a reference and String as the error type.
  EXPECT_EQ(d[0].result.form, ipc::CommandResult::Form::Fallible);
  EXPECT_EQ(d[0].result.ok->kind, SchemaType::Kind::Reference);
  EXPECT_EQ(d[0].result.error->primitive, ipc::PrimitiveKind::String);

  EXPECT_TRUE(d[1].arguments.empty());
  // A lambda returning void gives form None.
  EXPECT_EQ(d[1].result.form, ipc::CommandResult::Form::None);

  EXPECT_TRUE(d[2].asynchronous);
  ASSERT_EQ(d[2].arguments.size(), 1u) << "managed state is not a wire argument";
  EXPECT_EQ(d[2].arguments[0].name, "model_id");
  // Fallible<Unit> keeps a unit ok type.
  EXPECT_TRUE(d[2].result.ok->is_unit());

  EXPECT_EQ(d[3].doc, " Returns a tree.");
  EXPECT_EQ(d[3].result.form, ipc::CommandResult::Form::Value);
  // The Node of test_tree and the Node of change_binding share one registry entry.
  EXPECT_EQ(types.size(), 1u) << "Node is stored once for two commands";
}
