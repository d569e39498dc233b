// Screen scenes: one JSON document scripts the window list, the accessibility
// trees with their failing reads and wake, the captures and the recogniser.
#include "platform/sim/sim_screen_scene.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace korva::platform::sim {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// One JSON scene scripts three windows. Window 1 is hidden, window 3 has an empty title and an
// error for its rect, and window 2 carries a tree, a woken tree, a capture colour and a widget to
// wake.
TEST(SimScreenScene, ScriptsWindowsTreesCapturesAndRecognition) {
  auto clock = std::make_shared<FakeClock>();
  SimPlatform sim = make_sim_platform(clock);
  ASSERT_TRUE(load_screen_scene(json::parse(R"js({
    "foreground": 2,
    "windows": [
      {"id": 1, "title": "Hidden", "visible": false},
      {"id": 2, "title": "Chat", "exe": "C:\\chat.exe", "pid": 20, "rect": [10, 20, 300, 200], "minimised": true,
       "render_widgets": 1, "woken_after_ms": 100, "capture": [1, 2, 3, 4],
       "tree": {"type": "Window", "name": "root", "rect": [0, 0, 10, 10], "child_count": 3,
                "children": [{"type": "Edit", "fail": ["name", "rect"]}, null]},
       "woken_tree": {"type": "Document"}},
      {"id": 3, "title": "", "rect": {"error": "gone"},
       "capture": {"colour": [0, 0, 0, 0], "dots": [[1, 0, 9, 8, 7, 6], [5, 5, 1, 1, 1, 1]]}}],
    "ocr": {"languages": ["de"], "max_dimension": 4000,
            "lines": [{"text": "Hallo", "words": [[1, 2, 3, 4], null]}, null, {"text": null, "words": null}]}})js"),
                                sim));

  // Only visible titled windows are listed; any can be described.
  std::vector<WindowInfo> listed = sim.foreground->visible_windows();
  // Only window 2 is listed. Window 1 is not visible and window 3's title is empty.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, 2u);
  EXPECT_EQ(listed[0].exe_path, "C:\\chat.exe");
  // The scripted rect [10, 20, 300, 200] reads as left, top, width and height. It comes back as
  // bounds 10, 20, 10+300=310, 20+200=220.
  EXPECT_EQ(listed[0].rect, (WindowBounds{10, 20, 310, 220}));
  EXPECT_TRUE(listed[0].minimised);
  // A window left out of the list can still be described. Window 3's rect holds the scripted error
  // text rather than bounds.
  EXPECT_EQ(sim.foreground->window_info(3)->rect.error(), "gone");
  // No window 4 was scripted, so there is nothing to describe.
  EXPECT_FALSE(sim.foreground->window_info(4));
  // The foreground answer combines the scene's "foreground" id with that window's title and pid.
  EXPECT_EQ(sim.foreground->foreground_window(), (ForegroundWindow{2, "Chat", 20}));

  // The tree answers as scripted: failing reads, a child that cannot be
  // fetched, and more children claimed than there are.
  auto reader = sim.accessibility->open_reader();
  ASSERT_TRUE(reader);
  auto root = (*reader)->snapshot(2);
  ASSERT_TRUE(root);
  EXPECT_EQ((*root)->name(), "root");
  EXPECT_EQ((*root)->control_type(), ControlType::Window);
  // The count is the scripted child_count of 3, although the children array holds only two
  // entries.
  EXPECT_EQ((*root)->cached_child_count(), 3u);
  auto edit = (*root)->cached_child(0);
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->control_type(), ControlType::Edit);
  // The "fail" list makes the name and rect reads fail. The class name was neither scripted nor
  // failed, so it reads as an empty string.
  EXPECT_FALSE(edit->name());
  EXPECT_FALSE(edit->bounding_rectangle());
  EXPECT_EQ(edit->class_name(), "");
  // Child 1 is null in the scene, so fetching it fails. Child 2 lies past the end of the array.
  EXPECT_FALSE((*root)->cached_child(1));
  EXPECT_FALSE((*root)->cached_child(2));

  // Woken, the fuller tree appears once its time has passed.
  std::vector<std::uint64_t> widgets = (*reader)->render_widgets(2);
  // "render_widgets": 1 yields one widget to wake.
  ASSERT_EQ(widgets.size(), 1u);
  (*reader)->wake(widgets);
  // The woken tree replaces the first tree only once woken_after_ms (100) has passed since the
  // wake. At 99 ms the root is still a Window, and at 100 ms it is a Document.
  clock->advance(99ms);
  EXPECT_EQ((*(*reader)->snapshot(2))->control_type(), ControlType::Window);
  clock->advance(1ms);
  EXPECT_EQ((*(*reader)->snapshot(2))->control_type(), ControlType::Document);
  // Window 1 scripts no tree, and its snapshot fails with WindowGone.
  EXPECT_EQ((*reader)->snapshot(1).error().kind, AccessibilityError::Kind::WindowGone);

  // A 2 by 1 picture of window 2 repeats its four-byte colour once per pixel, giving 8 bytes.
  auto image = sim.capture->capture(2, 2, 1);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{1, 2, 3, 4, 1, 2, 3, 4}));
  // Dots are painted over the colour; one outside the picture is left out.
  auto dotted = sim.capture->capture(3, 2, 1);
  ASSERT_TRUE(dotted);
  // Dot [1, 0, 9, 8, 7, 6] paints pixel x=1, y=0, which is bytes 4 to 7. Dot [5, 5, ...] falls
  // outside the 2 by 1 picture and is dropped.
  EXPECT_EQ(dotted->pixels, (std::vector<std::uint8_t>{0, 0, 0, 0, 9, 8, 7, 6}));

  auto engine = sim.ocr->engine_for_profile_languages();
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->max_image_dimension(), 4000u);
  // The callback always returns false.
  auto lines = engine->recognize(*image, [] { return false; });
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 3u);
  // A null word box stays an empty slot within the line's words.
  EXPECT_EQ((*lines)[0], (OcrLine{"Hallo", std::vector<std::optional<OcrWordBox>>{OcrWordBox{1, 2, 3, 4}, std::nullopt}}));
  // A null line comes back as an empty entry, not as a line with empty fields.
  EXPECT_FALSE((*lines)[1]);
  EXPECT_EQ((*lines)[2], (OcrLine{std::nullopt, std::nullopt}));
}

// A good scene is loaded first. Each bad scene after it must fail with a message that names the
// JSON path, and must leave the earlier scene in place.
TEST(SimScreenScene, AMalformedSceneSaysWhereAndChangesNothing) {
  SimPlatform sim = make_sim_platform();
  ASSERT_TRUE(load_screen_scene(json::parse(R"({"foreground": 1, "windows": [{"id": 1, "title": "Kept"}]})"), sim));
  // Each pair holds a scene and the exact error text it must produce.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"windows": [{"title": "x"}]})", "windows[0] must be an object with a whole-number id"},
      {R"({"windows": [{"id": 1}, {"id": 1}]})", "windows[1]: id 1 is used twice"},
      {R"({"windows": [{"id": 1, "rect": [0, 0, 1.5, 2]}]})", "windows[0].rect: pixel values are whole 32-bit numbers"},
      {R"({"windows": [{"id": 1, "tree": {"children": [{"type": "Bubble"}]}}]})",
       R"(windows[0].tree.children[0]: unknown control type "Bubble")"},
      {R"({"windows": [{"id": 1, "tree": {"fail": ["colour"]}}]})", "windows[0].tree.fail: unknown read colour"},
      {R"({"windows": [{"id": 1, "capture": [0, 0, 256, 0]}]})", "windows[0].capture must be [b, g, r, a] bytes"},
      {R"({"windows": [{"id": 1, "capture": {"colour": [0, 0, 0, 0], "dots": [[0, 0, 1, 2, 3]]}}]})",
       "windows[0].capture.dots[0] must be [x, y, b, g, r, a]"},
      {R"({"foreground": 2, "windows": [{"id": 1}]})", "foreground: no window 2"},
      {R"({"ocr": {"lines": [{"words": [[1, 2, 3]]}]}})", "ocr.lines[0].words[0] must be [x, y, width, height]"},
      {R"({"ocr": {"error": {"message": "no operation"}}})", R"(ocr.error must be {"operation": "…", "message": "…"})"},
      {R"({"ocr": {"error": {"operation": "recognize", "message": 5}}})",
       R"(ocr.error must be {"operation": "…", "message": "…"})"},
  };
  for (const auto& [scene, error] : cases) {
    auto loaded = load_screen_scene(json::parse(scene), sim);
    ASSERT_FALSE(loaded) << scene;
    EXPECT_EQ(loaded.error(), error);
  }
  // After all eleven failures, the first scene's "Kept" window and its foreground id 1 are still
  // in place.
  ASSERT_EQ(sim.foreground->visible_windows().size(), 1u);
  EXPECT_EQ(sim.foreground->visible_windows()[0].title, "Kept");
  EXPECT_EQ(sim.foreground->foreground_window()->id, 1u);
}

}  // namespace
}  // namespace korva::platform::sim
