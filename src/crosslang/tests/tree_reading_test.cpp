#include "crosslang/tree_reading.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "screen_test_support.h"

namespace korva::crosslang {
namespace {

using testing::Desktop;
using testing::LogCapture;
using testing::node;

UiaNode text(std::string name, Rect rect) { return node(NodeKind::Text, std::move(name), {}, rect); }
UiaNode item(std::string name, Rect rect) { return node(NodeKind::ListItem, "", {text(std::move(name), rect)}, rect); }
UiaNode document(std::vector<UiaNode> children, Rect rect, std::string name = "") {
  return node(NodeKind::Document, std::move(name), std::move(children), rect);
}
UiaNode edit(Rect rect, bool focus = false) {
  UiaNode n = node(NodeKind::Edit, "", {}, rect);
  n.has_focus = focus;
  return n;
}

TEST(TreeLooksPopulated, NeedsALargeEnoughDocumentOfMoreThanThreeNodes) {
  const Rect window{0, 0, 1000, 800};
  const Rect small{0, 0, 400, 400};  // a fifth of the window
  const auto three = [](Rect r) { return std::vector<UiaNode>{text("a", r), text("b", r), text("c", r)}; };
  struct Case {
    const char* what;
    UiaNode root;
    bool populated;
  };
  const Case cases[] = {
      {"a document of four nodes over the window", node(NodeKind::Window, "", {document(three(window), window)}, window), true},
      {"a document of three nodes", node(NodeKind::Window, "", {document({text("a", window), text("b", window)}, window)}, window), false},
      {"an empty document", node(NodeKind::Window, "", {document({}, window)}, window), false},
      {"a document over a fifth of the window", node(NodeKind::Window, "", {document(three(small), small)}, window), false},
      {"the same when the window's box is not valid", node(NodeKind::Window, "", {document(three(small), small)}, Rect{}), true},
      {"no document at all", node(NodeKind::Window, "", three(window), window), false},
  };
  for (const Case& c : cases) EXPECT_EQ(tree_looks_populated(c.root), c.populated) << c.what;
}

TEST(LargestDocument, TheLargestWithContentFirstMetOnTies) {
  const Rect big{0, 0, 800, 600};
  const Rect same{0, 0, 600, 800};
  const auto content = [](Rect r) { return std::vector<UiaNode>{text("a", r), text("b", r), text("c", r)}; };
  UiaNode root = node(NodeKind::Window, "", {document({}, Rect{0, 0, 5000, 5000}, "empty"),  // no children
                                             document(content(big), big, "first"),
                                             node(NodeKind::Group, "", {document(content(same), same, "tie")}),
                                             document({text("a", big), text("b", big)}, Rect{0, 0, 2000, 2000}, "small")});
  const UiaNode* found = largest_document(root);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->name, "first");
  EXPECT_EQ(largest_document(node(NodeKind::Window, "", {text("a", big)})), nullptr);
}

TEST(FindComposeBox, TheFocusedWideLowFieldElseTheLowest) {
  const Rect frame{0, 0, 1000, 800};
  const Rect narrow{100, 700, 150, 30};  // below a fifth of the width
  const Rect high{100, 200, 800, 30};    // centred above 40 % of the height
  const Rect low{100, 740, 800, 30};
  const Rect lower{100, 760, 800, 30};
  struct Case {
    const char* what;
    std::vector<UiaNode> fields;
    Rect frame;
    std::optional<Rect> expected;
  };
  const Case cases[] = {
      {"narrow or high fields do not qualify", {edit(narrow, true), edit(high, true)}, frame, std::nullopt},
      {"the lowest", {edit(lower), edit(low), edit(high)}, frame, lower},
      {"the first of equally low ones", {edit(low), edit(Rect{120, 740, 780, 30})}, frame, low},
      {"the focused one over a lower one", {edit(low, true), edit(lower)}, frame, low},
      {"the last focused one", {edit(low, true), edit(lower, true)}, frame, lower},
      {"any field when the frame is not valid", {edit(narrow)}, Rect{}, narrow},
      {"fields without a valid box never", {edit(Rect{0, 790, 1000, 0}, true)}, frame, std::nullopt},
  };
  for (const Case& c : cases) {
    // The tree outlives the answer, which points into it.
    const UiaNode tree = node(NodeKind::Group, "", c.fields, c.frame);
    const UiaNode* found = find_compose_box(tree, c.frame);
    if (!c.expected) {
      EXPECT_EQ(found, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(found, nullptr) << c.what;
    EXPECT_EQ(found->rect, *c.expected) << c.what;
  }
}

TEST(PickMessageContainer, ScoresByMessagesRoleAndPlaceAgainstTheComposeField) {
  const std::string thirty(30, 'x');  // two of these make 60 characters: base 1 + 2 = 3
  const auto two_long = [&](Rect r) { return std::vector<UiaNode>{item(thirty, r), item(thirty, r)}; };
  const Rect wide{0, 0, 1000, 400};
  const Rect compose{100, 500, 800, 40};
  struct Case {
    const char* what;
    UiaNode container;
    std::optional<Rect> compose;
    double score;
  };
  const Case cases[] = {
      {"two long messages", node(NodeKind::List, "", two_long(wide), wide), std::nullopt, 3.0},
      {"very short messages count 0.3", node(NodeKind::List, "", {item("ok", wide), item("yes", wide)}, wide), std::nullopt,
       0.3 * (5.0 / 60.0 + 2.0)},
      {"a feed doubles", node(NodeKind::Group, "", two_long(wide), wide, "FEED"), std::nullopt, 6.0},
      {"so does a log, short messages too", node(NodeKind::Group, "", {item("ok", wide), item("yes", wide)}, wide, "Log"),
       std::nullopt, 2.0 * 0.3 * (5.0 / 60.0 + 2.0)},
      {"a length past four units a message is capped",
       node(NodeKind::List, "", {item(std::string(600, 'y'), wide)}, wide), std::nullopt, 5.0},
      {"over the compose field", node(NodeKind::List, "", two_long(wide), wide), compose, 9.0},
      {"beside it", node(NodeKind::List, "", two_long(Rect{950, 0, 250, 400}), Rect{950, 0, 250, 400}), compose, 1.5},
      {"over a quarter of it", node(NodeKind::List, "", two_long(Rect{700, 0, 400, 400}), Rect{700, 0, 400, 400}),
       compose, 3.0},
      {"under it", node(NodeKind::List, "", two_long(Rect{0, 539, 1000, 200}), Rect{0, 539, 1000, 200}), compose, 0.9},
      {"just above its bottom edge less a pixel",
       node(NodeKind::List, "", two_long(Rect{0, 538, 1000, 200}), Rect{0, 538, 1000, 200}), compose, 9.0},
      {"no valid box: the compose field is not looked at", node(NodeKind::List, "", two_long(Rect{}), Rect{}), compose, 3.0},
  };
  for (const Case& c : cases) {
    std::optional<ContainerChoice> best;
    pick_message_container(c.container, c.compose, best);
    ASSERT_TRUE(best) << c.what;
    EXPECT_NEAR(best->score, c.score, 1e-9) << c.what;
    EXPECT_EQ(best->rect, c.container.rect) << c.what;
  }
}

TEST(PickMessageContainer, EqualScoresKeepTheOuterContainerAndHigherOnesReplaceIt) {
  const Rect outer_box{0, 0, 1000, 800};
  const Rect inner_box{10, 10, 900, 700};
  const std::string sentence = "Are you coming to the party tonight?";
  // The outer list's one message is the inner list-like group, which holds the same text.
  UiaNode inner = node(NodeKind::Group, "", {item(sentence, inner_box)}, inner_box, "list");
  UiaNode outer = node(NodeKind::List, "", {inner}, outer_box);
  std::optional<ContainerChoice> best;
  pick_message_container(outer, std::nullopt, best);
  ASSERT_TRUE(best);
  EXPECT_EQ(best->rect, outer_box);
  ASSERT_EQ(best->candidates.size(), 1u);
  EXPECT_EQ(best->candidates[0].text, sentence);

  // A role of "log" makes the inner one score higher: it wins.
  outer.children[0].aria_role = "log";
  best.reset();
  pick_message_container(outer, std::nullopt, best);
  ASSERT_TRUE(best);
  EXPECT_EQ(best->rect, inner_box);
}

TEST(CollectTextPieces, LeavesOnlyWithoutControlsChromeOrDeepNodes) {
  const Rect r{10, 10, 100, 20};
  UiaNode toolbar = node(NodeKind::Group, "", {text("Reply", r)}, r, "toolbar");
  UiaNode button = node(NodeKind::Button, "", {text("Send", r)}, r);
  UiaNode image = node(NodeKind::Image, "photo", {}, r);
  UiaNode root = node(NodeKind::Group, "ignored: it has children",
                      {text("  Hello\u200B  there ", r), edit(r), button, image, toolbar, text("no box", Rect{}),
                       text(" \u2060 ", r), node(NodeKind::Group, "", {text("nested", r)})});
  std::vector<TextPiece> pieces;
  collect_text_pieces(root, pieces, 0);
  EXPECT_EQ(pieces, (std::vector<TextPiece>{{"Hello there", r}, {"nested", r}}));

  // A leaf at depth 256 is read, one at depth 257 is not.
  const auto chain = [&](std::size_t depth) {
    UiaNode n = text("deep", r);
    for (std::size_t i = 0; i < depth; ++i) n = node(NodeKind::Group, "", {std::move(n)});
    return n;
  };
  pieces.clear();
  collect_text_pieces(chain(256), pieces, 0);
  EXPECT_EQ(pieces.size(), 1u);
  pieces.clear();
  collect_text_pieces(chain(257), pieces, 0);
  EXPECT_TRUE(pieces.empty());
}

TEST(MessagesFromTree, TheContainerInTheLargestDocumentWithTheComposeField) {
  const Rect window{0, 0, 1000, 800};
  const Rect doc{0, 40, 1000, 760};
  const Rect list{0, 60, 1000, 600};
  const Rect compose{100, 700, 800, 40};
  UiaNode root = node(NodeKind::Window, "Chat", {
      node(NodeKind::List, "side bar", {item("Alice", Rect{0, 60, 200, 20}), item("Bob", Rect{0, 80, 200, 20})},
           Rect{0, 60, 200, 600}),
      document({node(NodeKind::List, "", {item("Hello Alice, how are you?", Rect{20, 100, 400, 20}),
                                          item("Fine thanks, and you?", Rect{500, 140, 400, 20})}, list),
                edit(compose, true)},
               doc, "  Alice \u200B Smith "),
  }, window);
  TreeMessages found = messages_from_tree(root);
  EXPECT_EQ(found.node_count, 13u);
  EXPECT_EQ(found.document_title, "Alice Smith");
  EXPECT_EQ(found.document_rect, doc);
  EXPECT_EQ(found.compose_rect, compose);
  EXPECT_EQ(found.area, list);
  ASSERT_EQ(found.messages.size(), 2u);
  EXPECT_EQ(found.messages[0].text, "Hello Alice, how are you?");
  EXPECT_EQ(found.messages[1].text, "Fine thanks, and you?");

  // A name of white space and invisible characters gives no title.
  root.children[1].name = " \u200B\u2060\uFEFF ";
  EXPECT_EQ(messages_from_tree(root).document_title, std::nullopt);
}

TEST(MessagesFromTree, WithoutAContainerTheLeavesAreLaidOutInsideTheDocument) {
  const Rect window{0, 0, 1000, 800};
  const Rect doc{0, 0, 600, 800};  // the frame: a text right of it is outside the column
  UiaNode root = node(NodeKind::Window, "", {
      document({text("Alice 10:32", Rect{20, 100, 200, 20}), text("Hello there", Rect{20, 122, 300, 20}),
                node(NodeKind::Button, "Send", {}, Rect{20, 300, 80, 20}),
                node(NodeKind::Image, "\U0001F600", {}, Rect{20, 330, 20, 20}),
                node(NodeKind::Group, "", {text("Reply", Rect{20, 360, 80, 20})}, Rect{20, 360, 80, 20}, "menubar"),
                text("Right of the document", Rect{700, 400, 200, 20})},
               doc),
  }, window);
  TreeMessages found = messages_from_tree(root);
  EXPECT_EQ(found.compose_rect, std::nullopt);
  ASSERT_EQ(found.messages.size(), 1u);
  EXPECT_EQ(found.messages[0].text, "Hello there");
  EXPECT_EQ(found.messages[0].author, "Alice");
  EXPECT_EQ(found.area, doc);
}

// ---- Snapshots and the Chromium wake ----

// A window whose tree holds an empty document until its render widgets are woken.
std::string chromium_scene(std::string_view extra) {
  return fmt::format(R"({{"windows": [{{"id": 5, "title": "Chat", "exe": "C:\\chat.exe", "rect": [0, 0, 1000, 800],
    "tree": {{"type": "Window", "rect": [0, 0, 1000, 800], "children": [{{"type": "Document", "rect": [0, 0, 1000, 800]}}]}},
    "woken_tree": {{"type": "Window", "rect": [0, 0, 1000, 800], "children": [{{"type": "Document", "rect": [0, 0, 1000, 800],
      "children": [{{"type": "Text", "name": "a"}}, {{"type": "Text", "name": "b"}}, {{"type": "Text", "name": "c"}}]}}]}}
    {}}}]}})",
                     extra);
}

TEST(TakeAccessibilitySnapshot, WakesChromiumAndRetakesEverySixtyMillisecondsUntilPopulatedOrOutOfTime) {
  using namespace std::chrono_literals;
  struct Case {
    const char* what;
    std::string window;            // more members of the window
    std::chrono::milliseconds deadline;
    std::size_t widgets;
    std::size_t snapshots;
    std::chrono::milliseconds took;
    bool populated;
  };
  const Case cases[] = {
      {"populated 180 ms after the wake", R"(, "render_widgets": 2, "woken_after_ms": 180)", 1500ms, 2, 4, 180ms, true},
      {"never populated: the 800 ms are used", R"(, "render_widgets": 1, "woken_after_ms": 100000)", 1500ms, 1, 14, 780ms,
       false},
      {"the read's deadline comes first", R"(, "render_widgets": 1, "woken_after_ms": 100000)", 300ms, 1, 5, 240ms, false},
      {"no render widget: no wait", R"(, "woken_after_ms": 0)", 1500ms, 0, 1, 0ms, false},
  };
  for (const Case& c : cases) {
    Desktop desktop(chromium_scene(c.window));
    LogCapture logs;
    const SteadyTime start = desktop.clock->now();
    auto snapshot = take_accessibility_snapshot(*desktop.sim.accessibility, *desktop.clock, 5, start + c.deadline);
    ASSERT_TRUE(snapshot) << c.what << ": " << snapshot.error().display();
    EXPECT_EQ(desktop.sim.accessibility->snapshots(), c.snapshots) << c.what;
    EXPECT_EQ(desktop.clock->now() - start, c.took) << c.what;
    EXPECT_EQ(tree_looks_populated(snapshot->root), c.populated) << c.what;
    EXPECT_EQ(snapshot->started, start) << c.what;
    std::vector<std::string> expected_log;
    EXPECT_EQ(desktop.sim.accessibility->wakes(), c.widgets) << c.what;
    if (c.widgets > 0) {
      expected_log.push_back(fmt::format("korva context: woke Chromium accessibility on {} widget(s)", c.widgets));
      if (c.populated) expected_log.push_back("korva context: Chromium accessibility on after 180 ms");
    }
    EXPECT_EQ(logs.messages(kContextWindowsTarget), expected_log) << c.what;
  }
}

TEST(TakeAccessibilitySnapshot, APopulatedFirstSnapshotWakesNothing) {
  Desktop desktop(R"({"windows": [{"id": 5, "render_widgets": 1, "tree": {"type": "Document", "rect": [0, 0, 10, 10],
    "children": [{"type": "Text"}, {"type": "Text"}, {"type": "Text"}]}}]})");
  auto snapshot = take_accessibility_snapshot(*desktop.sim.accessibility, *desktop.clock, 5, desktop.clock->now());
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(desktop.sim.accessibility->snapshots(), 1u);
  EXPECT_EQ(desktop.sim.accessibility->wakes(), 0u);
}

TEST(TakeAccessibilitySnapshot, FailuresOfTheFrameworkBecomeTheReadsErrors) {
  struct Case {
    const char* scene;
    std::string error;
  };
  const Case cases[] = {
      {R"js({"windows": [{"id": 5, "tree": {}}], "accessibility": {"open_error": {"operation": "CUIAutomation",
          "message": "Class not registered (0x80040154)"}}})js",
       "CUIAutomation: Class not registered (0x80040154)"},
      {R"js({"windows": [{"id": 5}]})js", "target window not found"},
      {R"js({"windows": [{"id": 5, "tree": {}, "tree_error": {"operation": "ElementFromHandleBuildCache",
          "message": "Operation timed out. (0x80131505)"}}]})js",
       "ElementFromHandleBuildCache: Operation timed out. (0x80131505)"},
  };
  for (const Case& c : cases) {
    Desktop desktop(c.scene);
    auto snapshot = take_accessibility_snapshot(*desktop.sim.accessibility, *desktop.clock, 5, desktop.clock->now());
    ASSERT_FALSE(snapshot) << c.scene;
    EXPECT_EQ(snapshot.error().display(), c.error);
  }
}

}  // namespace
}  // namespace korva::crosslang
