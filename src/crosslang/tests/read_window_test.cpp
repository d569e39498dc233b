/*
 * Tests read_window_messages against simulated desktops built from scene JSON. Each test loads a
 * scene, reads the window named by kTarget in a ReadMode before a deadline on the Desktop's clock,
 * which is a SleepDrivenClock by default. It then checks the reading's method, titles, rects and
 * messages, and counts the accessibility snapshots and screen captures taken. Together the tests
 * show when the tree is enough, when capture takes over inside the document or the whole window,
 * and which error wins when nothing is found.
 */
#include "crosslang/read_window.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "screen_test_support.h"

namespace korva::crosslang {
namespace {

using namespace std::chrono_literals;
using testing::Desktop;
using testing::LogCapture;

// Executable name, title and full path all match window 3 in every scene below, so a mismatch in
// any one field is what makes the target disappear in NoTargetNoRead.
const ReadTarget kTarget{"Chat.exe", "Alice - Chat", "C:\\Apps\\Chat.exe"};

// The chat window 3 in front, with `window` members added and `ocr` as the recogniser's script.
std::string scene(std::string_view window, std::string_view ocr = "{}") {
  // Doubled braces are literal braces for fmt. `window` is spliced in right after the window's
  // rect, so each tree constant starts with a comma, and `ocr` becomes the whole "ocr" value.
  return fmt::format(R"js({{"foreground": 3, "windows": [{{"id": 3, "title": "Alice - Chat", "exe": "C:\\Apps\\Chat.exe",
                           "rect": [0, 0, 1000, 800]{}}}], "ocr": {}}})js",
                     window, ocr);
}

// A document with a message list and a compose field.
constexpr std::string_view kChatTree = R"js(, "tree": {"type": "Window", "rect": [0, 0, 1000, 800], "children": [
    {"type": "Document", "name": "Alice", "rect": [0, 0, 1000, 800], "children": [
      {"type": "List", "rect": [0, 50, 1000, 600], "children": [
        {"type": "ListItem", "rect": [20, 100, 400, 20], "children": [{"type": "Text", "name": "Are you coming tonight?", "rect": [20, 100, 400, 20]}]},
        {"type": "ListItem", "rect": [500, 140, 400, 20], "children": [{"type": "Text", "name": "Yes, see you at eight", "rect": [500, 140, 400, 20]}]}]},
      {"type": "Edit", "rect": [100, 700, 800, 40], "focus": true}]}]})js";

// A document of only chrome and controls over the left half of the window, and a compose field.
constexpr std::string_view kEmptyDocumentTree = R"js(, "tree": {"type": "Window", "rect": [0, 0, 1000, 800], "children": [
    {"type": "Document", "name": "Alice", "rect": [0, 0, 500, 800], "children": [
      {"type": "Button", "name": "Call", "rect": [10, 10, 50, 20]},
      {"type": "Image", "name": "avatar", "rect": [70, 10, 20, 20]},
      {"type": "Edit", "rect": [20, 700, 460, 40]}]}]})js";

// One line inside the document's half, one outside it.
constexpr std::string_view kTwoLines = R"js({"lines": [{"text": "Good morning", "words": [[20, 300, 120, 14]]},
                                                     {"text": "See you later", "words": [[600, 400, 120, 14]]}]})js";

// Both list items carry Text children, so the reading comes from the tree. The area is the List's
// rect, the compose rect is the Edit's, and no capture is taken.
TEST(ReadWindowMessages, MessagesFromTheTreeNeedNoCapture) {
  Desktop desktop(scene(kChatTree));
  auto reading = read_window_messages(desktop.deps(), kTarget, ReadMode::UiaThenOcr, desktop.clock->now() + 1500ms);
  ASSERT_TRUE(reading) << reading.error().display();
  EXPECT_EQ(reading->method, ReadMethod::Uia);
  EXPECT_EQ(reading->window_title, "Alice - Chat");
  EXPECT_EQ(reading->document_title, "Alice");
  EXPECT_EQ(reading->compose_rect, (Rect{100, 700, 800, 40}));
  EXPECT_EQ(reading->area, (Rect{0, 50, 1000, 600}));
  ASSERT_EQ(reading->messages.size(), 2u);
  EXPECT_EQ(reading->messages[1].text, "Yes, see you at eight");
  EXPECT_EQ(desktop.captures(), 0u);
}

// The document covers x 0 to 500. "Good morning" has a word at x 20, inside it, and "See you
// later" has one at x 600, outside it. So one capture yields one message, and the compose rect
// still comes from the tree's Edit.
TEST(ReadWindowMessages, AnEmptyTreeFallsBackToCaptureInsideTheDocument) {
  Desktop desktop(scene(kEmptyDocumentTree, kTwoLines));
  auto reading = read_window_messages(desktop.deps(), kTarget, ReadMode::UiaThenOcr, desktop.clock->now() + 1500ms);
  ASSERT_TRUE(reading) << reading.error().display();
  EXPECT_EQ(reading->method, ReadMethod::Ocr);
  EXPECT_EQ(reading->document_title, "Alice");
  EXPECT_EQ(reading->compose_rect, (Rect{20, 700, 460, 40}));
  ASSERT_EQ(reading->messages.size(), 1u);
  EXPECT_EQ(reading->messages[0].text, "Good morning");
  EXPECT_EQ(desktop.captures(), 1u);
}

TEST(ReadWindowMessages, ModesAndTheDeadlineDecideWhetherToCapture) {
  struct Case {
    const char* what;
    std::string scene;
    ReadMode mode;
    std::chrono::milliseconds deadline;
    std::string outcome;  // the error text, or "Ocr"
    std::size_t snapshots;
    std::size_t captures;
  };
  // The chrome-only tree with two recognisable lines, shared by the cases that test modes and
  // deadlines rather than content.
  const std::string chrome_only = scene(kEmptyDocumentTree, kTwoLines);
  // With "snapshot_ms": 1600, the snapshot finishes 100 ms after a 1500 ms deadline, so no capture
  // follows. A failed pass is reported only when the deadline stops capture. Otherwise an empty
  // capture gives "no messages". A minimised window is still snapshotted once, but never captured.
  const Case cases[] = {
      {"accessibility only, nothing in the tree", chrome_only, ReadMode::UiaOnly, 1500ms,
       "no messages found in the window", 1, 0},
      {"accessibility only, the framework fails",
       scene(R"js(, "tree": {}, "tree_error": {"operation": "ElementFromHandleBuildCache", "message": "timed out"})js"),
       ReadMode::UiaOnly, 1500ms, "ElementFromHandleBuildCache: timed out", 1, 0},
      {"capture only", chrome_only, ReadMode::OcrOnly, 1500ms, "Ocr", 0, 1},
      {"capture only, past the deadline", chrome_only, ReadMode::OcrOnly, 0ms, "no messages found in the window", 0, 0},
      {"the snapshot ends past the deadline", scene(std::string(kEmptyDocumentTree) + R"(, "snapshot_ms": 1600)", kTwoLines),
       ReadMode::UiaThenOcr, 1500ms, "no messages found in the window", 1, 0},
      {"a failed pass ends past the deadline: its error",
       scene(R"js(, "snapshot_ms": 1600, "tree": {}, "tree_error": {"operation": "AddProperty", "message": "failed"})js"),
       ReadMode::UiaThenOcr, 1500ms, "AddProperty: failed", 1, 0},
      {"a failed pass with nothing recognised: no messages, not the pass's error",
       scene(R"js(, "tree": {}, "tree_error": {"operation": "AddProperty", "message": "failed"})js"), ReadMode::UiaThenOcr,
       1500ms, "no messages found in the window", 1, 1},
      {"a minimised window is not captured", scene(R"(, "minimised": true)", kTwoLines), ReadMode::UiaThenOcr, 1500ms,
       "target window not found", 1, 0},
  };
  // Each case gets a fresh Desktop, so the snapshot and capture counts start from zero.
  for (const Case& c : cases) {
    Desktop desktop(c.scene);
    auto reading = read_window_messages(desktop.deps(), kTarget, c.mode, desktop.clock->now() + c.deadline);
    // A success is compared by its method's display name, a failure by its error text, so one
    // column holds both.
    EXPECT_EQ(reading ? std::string(display(reading->method)) : reading.error().display(), c.outcome) << c.what;
    EXPECT_EQ(desktop.sim.accessibility->snapshots(), c.snapshots) << c.what;
    EXPECT_EQ(desktop.captures(), c.captures) << c.what;
  }
}

TEST(ReadWindowMessages, AFailedAccessibilityPassIsLoggedAndCaptureTakesOver) {
  // Written out by hand because the accessibility open_error sits at the top level of the scene,
  // where scene() cannot place it.
  Desktop desktop(fmt::format(R"js({{"foreground": 3, "windows": [{{"id": 3, "title": "Alice - Chat", "exe": "C:\\Apps\\Chat.exe",
      "rect": [0, 0, 1000, 800]}}], "accessibility": {{"open_error": {{"operation": "CoInitializeEx", "message": "Cannot change thread mode after it is set. (0x80010106)"}}}},
      "ocr": {}}})js",
                           kTwoLines));
  // Created before the read so the failure logged during it reaches this sink.
  LogCapture logs;
  auto reading = read_window_messages(desktop.deps(), kTarget, ReadMode::UiaThenOcr, desktop.clock->now() + 1500ms);
  ASSERT_TRUE(reading) << reading.error().display();
  EXPECT_EQ(reading->method, ReadMethod::Ocr);
  // Without a document there is no compose field either.
  EXPECT_EQ(reading->compose_rect, std::nullopt);
  EXPECT_EQ(reading->messages.size(), 2u);  // the whole window: no document was found
  // Only lines logged under kContextTarget are read, and the failure must be the first of them.
  const std::vector<std::string> lines = logs.messages(kContextTarget);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0],
            "korva context: accessibility read failed: CoInitializeEx: Cannot change thread mode after it is set. (0x80010106)");
}

TEST(ReadWindowMessages, NoTargetNoRead) {
  Desktop desktop(scene(kChatTree));
  // Only the executable differs from kTarget, and the path is left empty. The read stops before
  // any accessibility snapshot is taken.
  auto reading = read_window_messages(desktop.deps(), {"Other.exe", "Alice - Chat", std::nullopt}, ReadMode::UiaThenOcr,
                                      desktop.clock->now() + 1500ms);
  ASSERT_FALSE(reading);
  EXPECT_EQ(reading.error(), ContextError::of(ContextError::Kind::TargetNotFound));
  EXPECT_EQ(desktop.sim.accessibility->snapshots(), 0u);
}

}  // namespace
}  // namespace korva::crosslang
