// The popup page's payloads and what the core does with its four events.
#include "popup_fixture.h"

#include "popup/listeners.h"
#include "popup/payloads.h"

namespace korva::popup {
namespace {

using platform::ScreenPoint;

// Both forms of each payload: an object read by key, where extra keys are ignored and a repeated
// key is refused, or an array with exactly the needed values in order; whitespace around is
// allowed, but trailing text, a wrong type or null is refused.
TEST(PopupPayloads, ObjectOrArrayFormAndEveryWayToBeInvalid) {
  struct Case {
    const char* json;
    std::optional<SizePayload> expected;
  };
  const Case sizes[] = {
      {R"({"width":300,"height":120})", SizePayload{300, 120}},
      {R"({"height":120.5,"width":300,"extra":[1]})", SizePayload{300, 120.5}},
      {R"([300,120])", SizePayload{300, 120}},
      {" \n{\"width\":1,\"height\":2}\t ", SizePayload{1, 2}},
      {R"({"width":300})", std::nullopt},
      {R"({"width":300,"height":1,"width":301})", std::nullopt},
      {R"({"width":"300","height":120})", std::nullopt},
      {R"({"width":null,"height":120})", std::nullopt},
      {R"([300])", std::nullopt},
      {R"([300,120,1])", std::nullopt},
      {R"({"width":300,"height":120} x)", std::nullopt},
      {R"({"width":300,"height":120}{})", std::nullopt},
      {R"(null)", std::nullopt},
      {R"("300x120")", std::nullopt},
      {R"({"width":300,"height":)", std::nullopt},
  };
  for (const Case& c : sizes) EXPECT_EQ(read_size_payload(c.json), c.expected) << c.json;

  EXPECT_EQ(read_copy_payload(R"({"text":"héllo"})"), CopyPayload{"héllo"});
  EXPECT_EQ(read_copy_payload(R"(["x"])"), CopyPayload{"x"});
  EXPECT_EQ(read_copy_payload(R"({"text":""})"), CopyPayload{""});
  EXPECT_EQ(read_copy_payload(R"({"txt":"x"})"), std::nullopt);
  EXPECT_EQ(read_copy_payload(R"({"text":"a","text":"b"})"), std::nullopt);
  EXPECT_EQ(read_copy_payload(R"({"text":1})"), std::nullopt);
  EXPECT_EQ(read_copy_payload(R"(["a","b"])"), std::nullopt);
}

// Each test starts with a Popup, its hidden window and the page's listeners registered on the
// running app.
class PopupListeners : public testing::PopupFixture {
 protected:
  void SetUp() override {
    PopupFixture::SetUp();
    make_popup();
    register_popup_listeners(app_);
  }
  // An event from the popup page, as the window layer delivers it.
  void from_page(std::string_view event, const shell::Payload& payload) {
    app_.deliver_from_page(kPopupLabel, event, payload);
  }
};

TEST_F(PopupListeners, SizeIsClampedStoredAndReplacesOnlyAVisiblePopup) {
  from_page("korva://popup-size", {{"width", 1000}, {"height", 600}});
  // The stored size is capped: 1000 x 600 comes back as 904 x 420, and while hidden the popup only
  // records it.
  EXPECT_EQ(popup_->page_size(), (PageSize{904, 420}));
  EXPECT_FALSE(window().x.has_value()) << "hidden: not placed";

  show(ScreenPoint{500, 100});
  EXPECT_EQ(window().width, 904) << "the next show uses the stored size";
  EXPECT_EQ(window().height, 420);
  const int raises = window().topmost_raises;

  from_page("korva://popup-size", shell::Payload::parse("[0, 0]"));
  flush();
  // The lower bound is one pixel: [0, 0], in array form, is stored as 1 x 1, and because the popup
  // is visible the window is resized at once.
  EXPECT_EQ(popup_->page_size(), (PageSize{1, 1}));
  EXPECT_EQ(window().width, 1);
  EXPECT_EQ(window().topmost_raises, raises) << "a new size leaves the stacking alone";

  from_page("korva://popup-size", {{"width", 300}, {"height", 120}});
  flush();
  EXPECT_EQ(window().width, 300);
  // The geometry's placed rectangle follows the window, so a later size is compared against 300 x
  // 120.
  EXPECT_EQ(popup_->geometry()->placed_width, 300);
  // Less than half a pixel off in both directions: nothing placed.
  windows_->set_bounds(kPopupLabel, {0, 0, 5, 5});
  from_page("korva://popup-size", {{"width", 300.4}, {"height", 119.6}});
  flush();
  EXPECT_EQ(window().width, 5);
  // 300.4 x 119.6 is still stored, as 300 x 120, while the window keeps its 5 x 5.
  EXPECT_EQ(popup_->page_size(), (PageSize{300, 120}));
}

TEST_F(PopupListeners, InvalidOrNonFiniteSizesLeaveTheStoredSize) {
  from_page("korva://popup-size", {{"width", 300}});
  from_page("korva://popup-size", {{"width", "wide"}, {"height", 120}});
  // Both a payload missing its height and one with a string width are dropped, so the size stays
  // the default PageSize.
  EXPECT_EQ(popup_->page_size(), PageSize{});
  // The event's payload is JSON text: a number too large for a double is
  // refused while parsing; infinity can only come from a direct call.
  on_popup_size(app_, R"({"width":1e999,"height":120})");
  EXPECT_EQ(popup_->page_size(), PageSize{});
  // set_page_size answers whether it accepted the size; an infinite or NaN dimension is refused
  // and the last good 500 x 200 stays.
  EXPECT_TRUE(popup_->set_page_size(500, 200));
  EXPECT_FALSE(popup_->set_page_size(std::numeric_limits<double>::infinity(), 120));
  EXPECT_FALSE(popup_->set_page_size(300, std::nan("")));
  EXPECT_EQ(popup_->page_size(), (PageSize{500, 200}));
}

TEST_F(PopupListeners, HideFromThePageEndsTheWatcherWithinATick) {
  show(ScreenPoint{500, 300});
  from_page("korva://popup-hide", nullptr);
  EXPECT_FALSE(window().visible);
  EXPECT_EQ(count_events("korva://popup-hidden"), 1u);
  // The watcher started by show notices the hide on its next 30 ms tick and ends.
  tick();
  EXPECT_EQ(popup_->running_watchers(), 0);
}

TEST_F(PopupListeners, CopyAnswersThePopupOnly) {
  from_page("korva://popup-copy", {{"text", ""}});
  EXPECT_EQ(clipboard_->read_text(), "") << "an empty text is copied like any other";
  from_page("korva://popup-copy", {{"text", "Hej då"}});
  EXPECT_EQ(clipboard_->read_text(), "Hej då");
  from_page("korva://popup-copy", {{"txt", "x"}});
  EXPECT_EQ(clipboard_->read_text(), "Hej då") << "an invalid payload leaves the clipboard";

  auto ev = events();
  ASSERT_EQ(ev.size(), 3u);
  for (std::size_t i = 0; i < ev.size(); ++i) {
    EXPECT_EQ(ev[i].name, "korva://popup-copied");
    EXPECT_EQ(ev[i].target, "korva_popup");
    EXPECT_EQ(ev[i].payload.dump(), i < 2 ? R"({"ok":true})" : R"({"ok":false})");
  }
}

TEST_F(PopupListeners, AClipboardThatRefusesIsLoggedAndAnsweredFalse) {
  clipboard_->fail_access(std::string("OpenClipboard failed: busy"));
  from_page("korva://popup-copy", {{"text", "x"}});
  // The clipboard's error text is logged after a fixed prefix, and the page still gets its answer.
  EXPECT_EQ(log_count("korva popup: copy failed: OpenClipboard failed: busy"), 1u);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].payload.dump(), R"({"ok":false})");
}

TEST_F(PopupListeners, ReadyFromThePageResendsTheLastState) {
  PopupState s;
  s.job = 3;
  s.target_lang = "en";
  emit_popup(app_, s);
  // Clears the state emit_popup sent, so the single event left after ready is the resent state.
  take_events();
  from_page("korva://popup-ready", nullptr);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].payload["job"], 3);
}

}  // namespace
}  // namespace korva::popup
