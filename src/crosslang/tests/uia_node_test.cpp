#include "crosslang/uia_node.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korva::crosslang {
namespace {

using platform::ControlType;
using platform::ElementBounds;

// ---- Snapshots of fake cached elements ----

struct FakeData {
  std::optional<ControlType> type = ControlType::Group;
  std::optional<ElementBounds> bounds = ElementBounds{0, 0, 10, 10};
  std::optional<bool> focus = false;
  std::optional<std::string> name = "";
  std::optional<std::string> class_name = "";
  std::optional<std::string> role = "";
  std::vector<std::shared_ptr<FakeData>> children;  // null: that fetch fails
  bool list_fails = false;
};

// What the snapshot asked of the fake tree.
struct Reads {
  int elements = 0;  // control types read, one per element visited
  int texts_of_edits = 0;
  int children_of_edits = 0;
};

class FakeElement final : public platform::CachedElement {
 public:
  FakeElement(std::shared_ptr<const FakeData> data, std::shared_ptr<Reads> reads)
      : data_(std::move(data)), reads_(std::move(reads)) {}
  std::optional<ControlType> control_type() const override {
    ++reads_->elements;
    return data_->type;
  }
  std::optional<ElementBounds> bounding_rectangle() const override { return data_->bounds; }
  std::optional<bool> has_keyboard_focus() const override { return data_->focus; }
  std::optional<std::string> name() const override { return text(data_->name); }
  std::optional<std::string> class_name() const override { return text(data_->class_name); }
  std::optional<std::string> aria_role() const override { return text(data_->role); }
  std::optional<std::size_t> cached_child_count() const override {
    if (is_edit()) ++reads_->children_of_edits;
    if (data_->list_fails) return std::nullopt;
    return data_->children.size();
  }
  std::unique_ptr<platform::CachedElement> cached_child(std::size_t i) const override {
    if (!data_->children.at(i)) return nullptr;
    return std::make_unique<FakeElement>(data_->children[i], reads_);
  }

 private:
  bool is_edit() const { return data_->type == ControlType::Edit; }
  std::optional<std::string> text(const std::optional<std::string>& t) const {
    if (is_edit()) ++reads_->texts_of_edits;
    return t;
  }
  std::shared_ptr<const FakeData> data_;
  std::shared_ptr<Reads> reads_;
};

// A fake element generated on demand: fan_outs[level] children per element of `level`.
class GeneratedElement final : public platform::CachedElement {
 public:
  GeneratedElement(std::shared_ptr<const std::vector<std::size_t>> fan_outs, std::size_t level, std::shared_ptr<int> visits)
      : fan_outs_(std::move(fan_outs)), level_(level), visits_(std::move(visits)) {}
  std::optional<ControlType> control_type() const override {
    ++*visits_;
    return ControlType::Group;
  }
  std::optional<ElementBounds> bounding_rectangle() const override { return ElementBounds{0, 0, 1, 1}; }
  std::optional<bool> has_keyboard_focus() const override { return false; }
  std::optional<std::string> name() const override { return "n"; }
  std::optional<std::string> class_name() const override { return ""; }
  std::optional<std::string> aria_role() const override { return ""; }
  std::optional<std::size_t> cached_child_count() const override {
    return level_ < fan_outs_->size() ? (*fan_outs_)[level_] : 0;
  }
  std::unique_ptr<platform::CachedElement> cached_child(std::size_t) const override {
    return std::make_unique<GeneratedElement>(fan_outs_, level_ + 1, visits_);
  }

 private:
  std::shared_ptr<const std::vector<std::size_t>> fan_outs_;
  std::size_t level_;
  std::shared_ptr<int> visits_;
};

std::size_t count_nodes(const UiaNode& n) {
  std::size_t total = 1;
  for (const UiaNode& c : n.children) total += count_nodes(c);
  return total;
}

std::size_t depth_of(const UiaNode& n) {
  std::size_t deepest = 0;
  for (const UiaNode& c : n.children) deepest = std::max(deepest, 1 + depth_of(c));
  return deepest;
}

TEST(BuildNode, ReadsTheCachedPropertiesAndTakesDefaultsOnFailure) {
  auto leaf = std::make_shared<FakeData>();
  leaf->type = ControlType::SplitButton;
  leaf->bounds = ElementBounds{10, 20, 110, 45};
  leaf->focus = true;
  leaf->name = "Send \xED\xA0\x80";  // a lone surrogate from a careless back-end
  leaf->class_name = "btn";
  leaf->role = "button";
  auto broken = std::make_shared<FakeData>();
  broken->type = std::nullopt;
  broken->bounds = std::nullopt;
  broken->focus = std::nullopt;
  broken->name = std::nullopt;
  broken->class_name = std::nullopt;
  broken->role = std::nullopt;
  broken->list_fails = true;
  auto root = std::make_shared<FakeData>();
  root->type = ControlType::TitleBar;
  root->children = {leaf, nullptr, broken};

  SnapshotCounter counter;
  UiaNode node = build_node(FakeElement(root, std::make_shared<Reads>()), 0, counter);
  EXPECT_EQ(counter.nodes, 3u);
  EXPECT_EQ(node.kind, NodeKind::Other);
  ASSERT_EQ(node.children.size(), 2u);  // the child that could not be fetched is skipped
  const UiaNode& button = node.children[0];
  EXPECT_EQ(button.kind, NodeKind::Button);
  EXPECT_EQ(button.rect, (Rect{10, 20, 100, 25}));
  EXPECT_TRUE(button.has_focus);
  EXPECT_EQ(button.name, "Send \uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(button.class_name, "btn");
  EXPECT_EQ(button.aria_role, "button");
  EXPECT_EQ(node.children[1], UiaNode{});
}

TEST(BuildNode, EditFieldsKeepOnlyBoxFocusAndKind) {
  auto typed = std::make_shared<FakeData>();
  typed->type = ControlType::Text;
  typed->name = "draft the user is typing";
  auto edit = std::make_shared<FakeData>();
  edit->type = ControlType::Edit;
  edit->bounds = ElementBounds{5, 5, 55, 25};
  edit->focus = true;
  edit->name = "draft the user is typing";
  edit->class_name = "composer";
  edit->children = {typed};
  auto reads = std::make_shared<Reads>();
  SnapshotCounter counter;
  UiaNode node = build_node(FakeElement(edit, reads), 0, counter);
  EXPECT_EQ(node, (UiaNode{"", "", "", {}, Rect{5, 5, 50, 20}, true, NodeKind::Edit}));
  EXPECT_EQ(reads->texts_of_edits, 0);
  EXPECT_EQ(reads->children_of_edits, 0);
  EXPECT_EQ(counter.nodes, 1u);
}

TEST(BuildNode, TwentyThousandElementsGiveExactlyTwelveThousandNodes) {
  // 1 + 7 + 7 x 2856 = 20000 elements, two levels below the root.
  auto visits = std::make_shared<int>(0);
  auto fan_outs = std::make_shared<const std::vector<std::size_t>>(std::vector<std::size_t>{7, 2856});
  SnapshotCounter counter;
  UiaNode root = build_node(GeneratedElement(fan_outs, 0, visits), 0, counter);
  EXPECT_EQ(counter.nodes, 12000u);
  EXPECT_EQ(count_nodes(root), 12000u);
  EXPECT_EQ(*visits, 12000);  // nothing beyond the limit is read
}

TEST(BuildNode, ChildrenAreReadDownToDepthTwoHundred) {
  auto visits = std::make_shared<int>(0);
  SnapshotCounter counter;
  auto chain = std::make_shared<const std::vector<std::size_t>>(std::vector<std::size_t>(5000, 1));
  UiaNode root = build_node(GeneratedElement(chain, 0, visits), 0, counter);
  EXPECT_EQ(depth_of(root), 200u);
  EXPECT_EQ(counter.nodes, 201u);
  EXPECT_EQ(*visits, 201);
}

// Claims `claimed` children of which only the first `fetchable` can be fetched
// (each an element claiming `child_claims` children of its own, none fetchable).
class ClaimingElement final : public platform::CachedElement {
 public:
  ClaimingElement(std::size_t claimed, std::size_t fetchable, std::size_t child_claims, std::shared_ptr<std::size_t> fetches)
      : claimed_(claimed), fetchable_(fetchable), child_claims_(child_claims), fetches_(std::move(fetches)) {}
  std::optional<ControlType> control_type() const override { return ControlType::Group; }
  std::optional<ElementBounds> bounding_rectangle() const override { return ElementBounds{0, 0, 1, 1}; }
  std::optional<bool> has_keyboard_focus() const override { return false; }
  std::optional<std::string> name() const override { return ""; }
  std::optional<std::string> class_name() const override { return ""; }
  std::optional<std::string> aria_role() const override { return ""; }
  std::optional<std::size_t> cached_child_count() const override { return claimed_; }
  std::unique_ptr<platform::CachedElement> cached_child(std::size_t i) const override {
    ++*fetches_;
    if (i >= fetchable_) return nullptr;
    return std::make_unique<ClaimingElement>(child_claims_, 0, 0, fetches_);
  }

 private:
  std::size_t claimed_, fetchable_, child_claims_;
  std::shared_ptr<std::size_t> fetches_;
};

TEST(BuildNode, FailingChildFetchesAreBoundedAcrossTheSnapshot) {
  // An element that claims more children than memory could hold, none of them fetchable.
  auto fetches = std::make_shared<std::size_t>(0);
  SnapshotCounter counter;
  UiaNode root = build_node(ClaimingElement(SIZE_MAX, 0, 0, fetches), 0, counter);
  EXPECT_EQ(*fetches, kMaxFailedChildFetches);
  EXPECT_TRUE(root.children.empty());

  // Three fetchable children each claiming 5000 unfetchable ones: the limit is
  // shared, so the third child is cut after 2000 failures and nothing more is asked.
  *fetches = 0;
  counter = {};
  root = build_node(ClaimingElement(3, 3, 5000, fetches), 0, counter);
  EXPECT_EQ(root.children.size(), 3u);
  EXPECT_EQ(counter.nodes, 4u);
  EXPECT_EQ(counter.failed_fetches, kMaxFailedChildFetches);
  EXPECT_EQ(*fetches, 3u + kMaxFailedChildFetches);
}

// ---- Message nodes ----

UiaNode make(NodeKind kind, std::string name = "", std::vector<UiaNode> children = {}, Rect rect = {}) {
  UiaNode n;
  n.kind = kind;
  n.name = std::move(name);
  n.children = std::move(children);
  n.rect = rect;
  return n;
}

UiaNode with_role(UiaNode n, std::string role) {
  n.aria_role = std::move(role);
  return n;
}

UiaNode with_class(UiaNode n, std::string class_name) {
  n.class_name = std::move(class_name);
  return n;
}

Rect line(double y, double x = 0, double width = 100) { return Rect{x, y, width, 20}; }

TEST(IsMessageNode, ItemsRolesAndChildrenOfListLikeContainers) {
  const UiaNode plain = make(NodeKind::Group);
  const UiaNode list = make(NodeKind::List);
  const UiaNode feed = with_role(make(NodeKind::Group), "Feed");
  struct Case {
    UiaNode child;
    const UiaNode* container;
    bool message;
  };
  const Case cases[] = {
      {make(NodeKind::ListItem), &plain, true},
      {make(NodeKind::DataItem), &plain, true},
      {with_role(make(NodeKind::Button), "ARTICLE"), &plain, true},
      {with_role(make(NodeKind::Group), "row"), &plain, true},
      {make(NodeKind::Group), &plain, false},
      {make(NodeKind::Group), &list, true},
      {make(NodeKind::Text), &feed, true},
      {make(NodeKind::Other), &feed, true},
      {make(NodeKind::Button), &list, false},
      {make(NodeKind::Image), &feed, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(is_message_node(cases[i].child, *cases[i].container), cases[i].message) << "case " << i;
}

TEST(IsChromeContainer, MenusToolbarsAndRowsOfButtons) {
  auto row = [](int buttons, int others) {
    UiaNode n = make(NodeKind::Group);
    for (int i = 0; i < buttons; ++i) n.children.push_back(make(NodeKind::Button, "b"));
    for (int i = 0; i < others; ++i) n.children.push_back(make(NodeKind::Text, "t"));
    return n;
  };
  UiaNode wrapped = make(NodeKind::Group);
  for (int i = 0; i < 3; ++i) wrapped.children.push_back(make(NodeKind::Other, "", {make(NodeKind::Button, "b")}));
  EXPECT_TRUE(is_chrome_container(make(NodeKind::Menu)));
  EXPECT_TRUE(is_chrome_container(with_role(make(NodeKind::Group), "ToolBar")));
  EXPECT_TRUE(is_chrome_container(row(3, 6)));
  EXPECT_FALSE(is_chrome_container(row(3, 7)));
  EXPECT_FALSE(is_chrome_container(row(2, 0)));
  EXPECT_TRUE(is_chrome_container(wrapped));
}

TEST(HasEditLabel, TrimmedAndLowerCasedLabelsInAnyKnownLanguage) {
  struct Case {
    std::string label;
    bool edit;
  };
  const Case cases[] = {
      {"Edit", true},
      {"Edit message ", true},
      {"Modifier le message", true},
      {"NACHRICHT BEARBEITEN", true},
      {"Редактировать", true},
      {"編集", true},
      {"Edited", false},
      {"Reply", false},
  };
  for (const Case& c : cases) {
    UiaNode bar = make(NodeKind::Menu, "", {make(NodeKind::Group, "", {make(NodeKind::Button, c.label)})});
    EXPECT_EQ(has_edit_label(bar), c.edit) << c.label;
  }
  // A text, not a button, saying "Edit" is no edit action.
  EXPECT_FALSE(has_edit_label(make(NodeKind::Group, "", {make(NodeKind::Text, "Edit")})));
}

TEST(MessageFromNode, NameButtonTextAndTime) {
  UiaNode row = make(NodeKind::ListItem, "",
                     {make(NodeKind::Button, "Alice", {}, line(0)), make(NodeKind::Text, "Hello", {}, line(20)),
                      make(NodeKind::Text, "10:32", {}, line(20, 200, 40))});
  std::optional<MessageCandidate> m = message_from_node(row);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (MessageCandidate{"Hello", "Alice", line(20), false}));

  // An edit action in the row's tool bar: the user's own, and no word of the bar in the text.
  row.children.push_back(with_role(make(NodeKind::Group, "", {make(NodeKind::Button, "Edit"), make(NodeKind::Button, "Reply")}),
                                   "toolbar"));
  m = message_from_node(row);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (MessageCandidate{"Hello", "Alice", line(20), true}));
}

TEST(MessageFromNode, FragmentsOfOneLineAndOfSeveralLines) {
  UiaNode one_line = make(NodeKind::ListItem, "",
                          {make(NodeKind::Text, "Hello", {}, line(0, 0, 40)), make(NodeKind::Text, ",", {}, line(2, 40, 5)),
                           make(NodeKind::Text, "world", {}, line(0, 50, 40)), make(NodeKind::Text, "(", {}, line(0, 95, 5)),
                           make(NodeKind::Text, "yes", {}, line(0, 100, 20)), make(NodeKind::Text, ")", {}, line(0, 120, 5))});
  EXPECT_EQ(message_from_node(one_line)->text, "Hello, world (yes)");

  UiaNode three_lines = make(NodeKind::ListItem, "",
                             {make(NodeKind::Text, "Hello", {}, line(0)), make(NodeKind::Text, ",", {}, line(20)),
                              make(NodeKind::Text, "world", {}, line(40))});
  std::optional<MessageCandidate> m = message_from_node(three_lines);
  EXPECT_EQ(m->text, "Hello\n,\nworld");
  EXPECT_EQ(m->rect, (Rect{0, 0, 100, 60}));

  // Fragments without a valid box count as being on the same line.
  EXPECT_EQ(message_from_node(make(NodeKind::ListItem, "", {make(NodeKind::Text, "a"), make(NodeKind::Text, "b", {}, line(90))}))->text,
            "a b");
}

TEST(MessageFromNode, ChromeReactionsImagesAndEditsStayOut) {
  const std::string thumbs = "\U0001F44D";
  UiaNode row = make(
      NodeKind::ListItem, "",
      {make(NodeKind::Text, "Look", {}, line(0)),
       make(NodeKind::Image, thumbs, {}, line(20)),
       make(NodeKind::Image, "photo.jpg", {}, line(40)),
       with_class(make(NodeKind::Group, "", {make(NodeKind::Button, "\u2764\uFE0F"), make(NodeKind::Text, "3")}),
                  "msg-REACTION-bar"),
       with_class(make(NodeKind::Text, "quoted reply"), "RepliedTextPreview"),
       make(NodeKind::Edit, "half-typed answer", {}, line(60)),
       make(NodeKind::Button, "\U0001F602", {}, line(60))});
  std::optional<MessageCandidate> m = message_from_node(row);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, "Look\n" + thumbs + "\n\U0001F602");
  EXPECT_FALSE(m->author);
}

TEST(MessageFromNode, PlainButtonAfterTheTextClosesTheBody) {
  UiaNode row = make(NodeKind::ListItem, "",
                     {make(NodeKind::Text, "Hello", {}, line(0)), make(NodeKind::Button, "Reply", {}, line(20)),
                      make(NodeKind::Text, "Reply to this message", {}, line(40))});
  EXPECT_EQ(message_from_node(row)->text, "Hello");
}

TEST(MessageFromNode, HeadingsAndSenderLinksNameTheAuthor) {
  UiaNode heading_row = make(NodeKind::ListItem, "",
                             {with_role(make(NodeKind::Group, "Alice, 10:32"), "heading"), make(NodeKind::Text, "Hi", {}, line(20))});
  EXPECT_EQ(message_from_node(heading_row), (MessageCandidate{"Hi", "Alice", line(20), false}));

  // A heading after the text is text.
  UiaNode late_heading = make(NodeKind::ListItem, "",
                              {make(NodeKind::Text, "Hi", {}, line(0)), with_role(make(NodeKind::Group, "Topic", {}, line(20)), "Heading")});
  EXPECT_EQ(message_from_node(late_heading)->text, "Hi\nTopic");

  UiaNode linked = make(NodeKind::ListItem, "",
                        {make(NodeKind::Text, "Bob: see you", {make(NodeKind::Hyperlink, " Bob "), make(NodeKind::Text, ": see you")}),
                         make(NodeKind::Text, "later", {}, line(20))});
  EXPECT_EQ(message_from_node(linked), (MessageCandidate{"later", "Bob", line(20), false}));
}

TEST(MessageFromNode, NothingButATimeIsNoMessage) {
  EXPECT_FALSE(message_from_node(make(NodeKind::ListItem, "", {make(NodeKind::Text, "10:32", {}, line(0))})));
  EXPECT_FALSE(message_from_node(make(NodeKind::ListItem, "10:32")));
  EXPECT_EQ(message_from_node(make(NodeKind::ListItem, " Hi  there ", {}, line(0)))->text, "Hi there");
}

TEST(MessageFromNode, DeepAndWideNodesEndWithinTheirLimits) {
  // Text deeper than the walk goes is not collected.
  UiaNode deep = make(NodeKind::Text, "too deep");
  for (int i = 0; i < 300; ++i) deep = make(NodeKind::Group, "", {std::move(deep)});
  UiaNode row = make(NodeKind::ListItem, "", {make(NodeKind::Text, "shallow"), std::move(deep)});
  EXPECT_EQ(message_from_node(row)->text, "shallow");

  // A megabyte of text ends at the message limit.
  std::optional<MessageCandidate> big = message_from_node(make(NodeKind::ListItem, std::string(1 << 20, 'x')));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->text.size(), 1200u + std::string("\u2026").size());
}

}  // namespace
}  // namespace korva::crosslang
