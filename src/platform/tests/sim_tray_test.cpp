// The stand-in tray: what it keeps of the core's changes, how it reads
// accelerators, and the clicks it plays back.
#include <gtest/gtest.h>

#include "platform/sim/sim_tray.h"

namespace korva::platform::sim {
namespace {

using Kind = TrayMenuEntry::Kind;

// A 2 by 2 picture needs 2×2×4 = 16 RGBA bytes, so the buffer fills it exactly.
TrayImage picture(std::string name) {
  TrayImage image;
  image.name = std::move(name);
  image.width = image.height = 2;
  image.rgba.assign(16, 0xFF);
  return image;
}

// The table shows what counts as readable. Modifiers may be written in any case and must be
// followed by exactly one key. F-keys run from F1 to F24. A literal "+" must be spelled "Plus".
// Unknown modifiers such as Hyper, multi-letter keys, an empty key and modifiers with no key all
// fail.
TEST(SimTray, AcceleratorsADesktopCanRead) {
  struct Case {
    std::string text;
    bool readable;
  };
  for (const Case& c : std::vector<Case>{
           {"Ctrl+Q", true},        {"Ctrl+,", true},      {"CmdOrCtrl+Shift+F5", true}, {"alt+space", true},
           {"Q", true},             {"F24", true},         {"F25", false},               {"F0", false},
           {"Ctrl+", false},        {"+Q", false},         {"Ctrl+Hyper+Q", false},      {"Ctrl+QQ", false},
           {"", false},             {"Ctrl++", false},     {"Ctrl+Plus", true},          {"Shift+Ctrl", false},
       }) {
    EXPECT_EQ(readable_accelerator(c.text), c.readable) << "'" << c.text << "'";
  }
}

TEST(SimTray, KeepsWhatWasSetAndDropsUnreadableAccelerators) {
  SimTray tray;
  // Setting a menu fails while no icon exists.
  EXPECT_FALSE(tray.set_menu({}));  // nothing before the icon exists
  ASSERT_TRUE(tray.create(picture("first"), "tip"));
  // Creating a second time fails once the icon exists.
  EXPECT_FALSE(tray.create(std::nullopt, "again"));

  // Item b's accelerator uses the unknown modifier Hyper.
  TrayMenu menu{TrayMenuEntry::item("a", "A", true, "Ctrl+Q"), TrayMenuEntry::item("b", "B", true, "Ctrl+Hyper+B"),
                TrayMenuEntry::separator(),
                TrayMenuEntry::submenu("s", "S", true, {TrayMenuEntry::check("c", "C", true, true)})};
  ASSERT_TRUE(tray.set_menu(menu));
  ASSERT_TRUE(tray.set_icon(picture("second")));
  // The 2 by 2 picture needs 16 bytes, but only 3 are given, so the icon is refused.
  EXPECT_FALSE(tray.set_icon(TrayImage{"bad", {}, 2, 2, {1, 2, 3}})) << "pixels that do not fill the picture";
  SimTray::Shown shown = tray.shown();
  ASSERT_TRUE(shown.menu);
  EXPECT_EQ((*shown.menu)[0].accelerator, "Ctrl+Q");
  // The unreadable accelerator is dropped to nullopt while item b itself is kept.
  EXPECT_EQ((*shown.menu)[1].accelerator, std::nullopt);
  EXPECT_EQ(shown.icon->name, "second");
  // Only the successful set_icon counts. The icon given at create and the refused one do not.
  EXPECT_EQ(shown.icon_sets, 1);
  EXPECT_EQ(shown.menu_sets, 1);
  EXPECT_EQ(shown.tooltip, "tip");

  // The dump leaves out the icon's pixels, writes the dropped accelerator as null, and counts no
  // tooltip change for the tooltip given at create.
  EXPECT_EQ(tray.dump().dump(),
            R"({"created":true,"visible":true,"icon":{"name":"second","width":2,"height":2},"tooltip":"tip",)"
            R"("menu":[{"kind":"item","id":"a","text":"A","enabled":true,"accelerator":"Ctrl+Q"},)"
            R"({"kind":"item","id":"b","text":"B","enabled":true,"accelerator":null},{"kind":"separator"},)"
            R"({"kind":"submenu","id":"s","text":"S","enabled":true,"items":[)"
            R"({"kind":"check","id":"c","text":"C","enabled":true,"checked":true}]}],)"
            R"("changes":{"icon":1,"tooltip":0,"menu":1}})");

  // Injecting a failure makes set_tooltip return the given text as its error. Passing nullopt
  // clears the failure again.
  tray.fail(SimTray::Op::SetTooltip, "refused");
  EXPECT_EQ(tray.set_tooltip("new").error().display(), "refused");
  tray.fail(SimTray::Op::SetTooltip, std::nullopt);
  EXPECT_TRUE(tray.set_tooltip("new"));
  EXPECT_EQ(tray.shown().tooltip, "new");
}

TEST(SimTray, ClicksReachTheHandlerOnlyWhereAPersonCouldClick) {
  SimTray tray;
  // Clicking fails while no icon exists.
  EXPECT_FALSE(tray.click_icon(TrayEvent::Button::Left, false)) << "no icon yet";
  ASSERT_TRUE(tray.create(std::nullopt, "tip"));
  ASSERT_TRUE(tray.set_menu({TrayMenuEntry::item("on", "On", true), TrayMenuEntry::item("off", "Off", false),
                             TrayMenuEntry::submenu("closed", "Closed", false,
                                                    {TrayMenuEntry::check("inner", "Inner", true, false)}),
                             TrayMenuEntry::submenu("open", "Open", true,
                                                    {TrayMenuEntry::check("deep", "Deep", true, false)})}));
  // The click succeeds, but false means no handler was set to receive it.
  EXPECT_EQ(tray.click_menu("on"), false) << "no handler: nobody received it";

  std::vector<TrayEvent> got;
  tray.set_event_handler([&](const TrayEvent& e) { got.push_back(e); });
  EXPECT_EQ(tray.click_menu("on"), true);
  // "deep" reaches the handler because it and its submenu "open" are both enabled.
  EXPECT_EQ(tray.click_menu("deep"), true);
  EXPECT_EQ(tray.click_menu("off").error(), "menu item `off` is disabled");
  // "inner" is enabled itself, but it sits under the disabled submenu "closed", so it reports as
  // disabled.
  EXPECT_EQ(tray.click_menu("inner").error(), "menu item `inner` is disabled");
  // A submenu's own id is not a choosable item.
  EXPECT_EQ(tray.click_menu("open").error(), "no menu item `open`") << "a submenu is opened, not chosen";
  EXPECT_EQ(tray.click_menu("nope").error(), "no menu item `nope`");
  EXPECT_EQ(tray.click_icon(TrayEvent::Button::Right, true), true);
  // Only the two enabled menu items and the icon click reached the handler. The refused clicks
  // sent nothing.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].id, "on");
  EXPECT_EQ(got[1].id, "deep");
  EXPECT_EQ(got[2].kind, TrayEvent::Kind::IconClick);
  EXPECT_EQ(got[2].button, TrayEvent::Button::Right);
  EXPECT_TRUE(got[2].double_click);

  ASSERT_TRUE(tray.set_visible(false));
  // Once the icon is hidden, every menu click is refused.
  EXPECT_EQ(tray.click_menu("on").error(), "the tray icon is not shown");
}

}  // namespace
}  // namespace korva::platform::sim
