/*
 * Tests how the window to read from is found: path_file_name keeps the last path component, and
 * find_target_window picks a window from a simulated desktop for a ReadTarget made of an
 * application file name and a title. Each case lists windows in desktop order and may put one of
 * them in front. The test then checks the chosen id, or the "target window not found" error. The
 * cases pin down the order of preference: the recorded title first, then the application's largest
 * or first window, with the foreground window deciding only when the target leaves a choice.
 */
#include "crosslang/target_window.h"

#include <gtest/gtest.h>

#include "platform/sim/sim_foreground.h"

namespace korva::crosslang {
namespace {

using platform::sim::SimForeground;

// Every window starts at 10,10, so width and height alone decide its area. A missing exe stands
// for a process whose path could not be read.
SimForeground::DesktopWindow window(std::uint64_t id, std::string title, std::optional<std::string> exe, int width,
                                    int height, bool visible = true) {
  SimForeground::DesktopWindow w;
  w.info.id = id;
  w.info.title = std::move(title);
  w.info.exe_path = std::move(exe);
  w.info.rect = platform::WindowBounds{10, 10, 10 + width, 10 + height};
  w.visible = visible;
  return w;
}

// The cut falls after whichever separator comes last, so mixed slashes and backslashes both work.
// A name with no separator comes back unchanged.
TEST(PathFileName, CutsAtEitherSeparator) {
  EXPECT_EQ(path_file_name("C:\\Program Files\\Chat\\Chat.exe"), "Chat.exe");
  EXPECT_EQ(path_file_name("/usr/lib/chat/chat"), "chat");
  EXPECT_EQ(path_file_name("C:/mixed\\dir/Chat.exe"), "Chat.exe");
  EXPECT_EQ(path_file_name("Chat.exe"), "Chat.exe");
}

// With both application and title set, the foreground window wins only if it has the recorded
// title. Otherwise the first window of the application with that title is taken, and failing that,
// the largest window of the application, ties going to the earlier one. A title without an
// application is only checked against the foreground window. An application without a title takes
// its foreground window, or else its first window in order. Application names match ignoring ASCII
// case only.
TEST(FindTargetWindow, PicksTheRecordedWindowOrTheApplicationsBest) {
  const std::string chat = "C:\\Apps\\Chat.exe";
  struct Case {
    const char* what;
    std::vector<SimForeground::DesktopWindow> desktop;
    std::optional<std::uint64_t> front;
    ReadTarget target;
    std::optional<std::uint64_t> expected;  // none: TargetNotFound
  };
  const Case cases[] = {
      {"the foreground window with the recorded title",
       {window(1, "Alice", chat, 100, 100), window(2, "Alice", chat, 900, 900)}, 1, {"Chat.exe", "Alice"}, 1},
      {"the title changed: another window with the recorded title",
       {window(1, "Bob", chat, 900, 900), window(2, "Notes", "C:\\n.exe", 50, 50), window(3, "Alice", chat, 100, 100)},
       1, {"Chat.exe", "Alice"}, 3},
      {"the title changed, no window has it: the largest of the application, the foreground one included",
       {window(1, "Bob", chat, 900, 900), window(3, "Carol", chat, 100, 100)}, 1, {"Chat.exe", "Alice"}, 1},
      {"neither window has the title: the larger",
       {window(1, "Bob", chat, 300, 300), window(2, "Carol", chat, 400, 300)}, std::nullopt, {"Chat.exe", "Alice"}, 2},
      {"equal areas: the first in window order",
       {window(1, "Bob", chat, 400, 300), window(2, "Carol", chat, 300, 400)}, std::nullopt, {"Chat.exe", "Alice"}, 1},
      {"the application's name differs in ASCII case only",
       {window(1, "Alice", "C:\\Apps\\CHAT.EXE", 100, 100)}, std::nullopt, {"chat.exe", "Alice"}, 1},
      {"a non-ASCII letter in another case does not match",
       {window(1, "Alice", "C:\\Apps\\Äpp.exe", 100, 100)}, std::nullopt, {"äpp.exe", "Alice"}, std::nullopt},
      {"a longer or shorter name does not match",
       {window(1, "Alice", "C:\\Apps\\Chat.exe2", 100, 100), window(2, "Alice", "C:\\Apps\\hat.exe", 100, 100)},
       std::nullopt, {"Chat.exe", "Alice"}, std::nullopt},
      {"neither application nor title: the foreground window",
       {window(1, "Bob", chat, 100, 100), window(2, "Carol", chat, 100, 100)}, 2, {"", ""}, 2},
      {"neither application nor title and no foreground window", {window(1, "Bob", chat, 100, 100)}, std::nullopt,
       {"", ""}, std::nullopt},
      {"a title without an application: only the foreground window counts",
       {window(1, "Bob", chat, 100, 100), window(2, "Alice", chat, 100, 100)}, 1, {"", "Alice"}, std::nullopt},
      {"a title without an application, carried by the foreground window",
       {window(1, "Alice", chat, 100, 100)}, 1, {"", "Alice"}, 1},
      {"an application without a title: the foreground window of it",
       {window(1, "Bob", chat, 100, 100), window(2, "Carol", chat, 900, 900)}, 2, {"Chat.exe", ""}, 2},
      {"an application without a title, another in front: the first of the application in order",
       {window(1, "Notes", "C:\\n.exe", 100, 100), window(2, "Bob", chat, 100, 100), window(3, "Carol", chat, 900, 900)},
       1, {"Chat.exe", ""}, 2},
      {"hidden and untitled windows are passed over",
       {window(1, "Alice", chat, 900, 900, false), window(2, "", chat, 900, 900), window(3, "Bob", chat, 10, 10)},
       std::nullopt, {"Chat.exe", "Alice"}, 3},
      {"a window whose process cannot be looked at belongs to no application",
       {window(1, "Alice", std::nullopt, 100, 100)}, 1, {"Chat.exe", "Alice"}, std::nullopt},
  };
  // Each case gets a fresh SimForeground, and the foreground is set only from a window listed on
  // the desktop, copying its id and title.
  for (const Case& c : cases) {
    SimForeground windows;
    windows.set_desktop_windows(c.desktop);
    if (c.front) {
      for (const auto& w : c.desktop)
        if (w.info.id == *c.front) windows.set_window(platform::ForegroundWindow{w.info.id, w.info.title, 7});
    }
    auto found = find_target_window(windows, c.target);
    if (c.expected) {
      // The streamed message is only built when the assertion fails, which is when found holds an
      // error, so error() is read only then.
      ASSERT_TRUE(found.has_value()) << c.what << ": " << found.error().display();
      EXPECT_EQ(found->id, *c.expected) << c.what;
    } else {
      // Likewise, found->id is only read when found unexpectedly holds a window.
      ASSERT_FALSE(found.has_value()) << c.what << ": found " << found->id;
      EXPECT_EQ(found.error().display(), "target window not found") << c.what;
    }
  }
}

// A window whose rect is an error has no area, so the 1 by 1 window wins. Neither window carries
// the title "Alice" and none is in front, so the choice falls to the largest window of the
// application.
TEST(FindTargetWindow, AnAreaThatCannotBeReadCountsAsNothing) {
  SimForeground windows;
  auto broken = window(1, "Bob", "/opt/chat", 0, 0);
  broken.info.rect = std::unexpected(std::string("invalid window handle"));
  windows.set_desktop_windows({broken, window(2, "Carol", "/opt/chat", 1, 1)});
  auto found = find_target_window(windows, {"chat", "Alice"});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, 2u);
}

}  // namespace
}  // namespace korva::crosslang
