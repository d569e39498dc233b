// The stand-in windows' close requests and theme changes: the handler decides
// whether a window survives a close.
#include <gtest/gtest.h>

#include "platform/sim/sim_webview_windows.h"

namespace korva::platform::sim {
namespace {

TEST(SimWebViewWindows, CloseRequestsGoThroughTheHandler) {
  SimWebViewWindows windows;
  WebViewWindowOptions options;
  options.label = "main";
  ASSERT_TRUE(windows.create(options));
  options.label = "other";
  ASSERT_TRUE(windows.create(options));

  std::vector<WindowEvent> seen;
  windows.set_event_handler([&](const WindowEvent& e) {
    seen.push_back(e);
    return e.label == "main";  // refuses only the main window's close
  });
  EXPECT_EQ(windows.request_close("main"), true);
  EXPECT_EQ(windows.request_close("other"), false);
  EXPECT_FALSE(windows.exists("other"));
  ASSERT_TRUE(windows.change_theme("main", WindowTheme::Dark));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].kind, WindowEvent::Kind::ThemeChanged);
  EXPECT_EQ(seen[2].theme, WindowTheme::Dark);
  EXPECT_FALSE(windows.request_close("nothing"));

  windows.set_event_handler({});
  EXPECT_EQ(windows.request_close("main"), false) << "without a handler a close goes through";
}

}  // namespace
}  // namespace korva::platform::sim
