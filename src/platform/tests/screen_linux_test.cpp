// The Linux screen-reading back-ends against the X display :99 and the
// accessibility bus: pictures of a window through XGetImage, text recognition
// with tesseract, and accessibility snapshots of the GTK chat window
// (support/chat_window.cpp).
// gtest first: Xlib's macros (None, …) clash with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>

#include "platform/linux/atspi_accessibility.h"
#include "platform/linux/tesseract_ocr.h"
#include "platform/linux/x11_desktop.h"
#include "platform/linux/x11_foreground.h"
#include "platform/linux/x11_window_capture.h"
#include "platform/tests/screen_test_support_linux.h"

namespace korva::platform::linux_impl {
namespace {

using namespace std::chrono_literals;
using testing::ChatWindow;
using testing::ScratchDir;
using x11::testing::DisplayLock;

// ---- pixels as the server hands them ----

struct LayoutCase {
  const char* name;
  int bits_per_pixel;
  int byte_order;
  unsigned long red, green, blue;
  std::vector<std::uint8_t> pixel;  // one pixel's bytes in memory
  std::optional<std::array<std::uint8_t, 3>> bgr;  // none: not convertible
};

TEST(BgraFromXImage, EveryLayoutBecomesOpaqueBgraRowsWithoutTheServersPadding) {
  const std::vector<LayoutCase> cases{
      {"32-bit little-endian", 32, LSBFirst, 0xFF0000, 0xFF00, 0xFF, {0x10, 0x20, 0x30, 0x00},
       std::array<std::uint8_t, 3>{0x10, 0x20, 0x30}},
      {"32-bit big-endian", 32, MSBFirst, 0xFF0000, 0xFF00, 0xFF, {0x00, 0x30, 0x20, 0x10},
       std::array<std::uint8_t, 3>{0x10, 0x20, 0x30}},
      {"16-bit 5-6-5", 16, LSBFirst, 0xF800, 0x07E0, 0x001F, {0x1F, 0xF8},  // red full, green 0, blue full
       std::array<std::uint8_t, 3>{0xFF, 0x00, 0xFF}},
      {"24-bit packed", 24, LSBFirst, 0xFF0000, 0xFF00, 0xFF, {0x01, 0x02, 0x03}, std::array<std::uint8_t, 3>{1, 2, 3}},
      {"8-bit palette", 8, LSBFirst, 0, 0, 0, {0x07}, std::nullopt},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Two rows of three pixels, each row padded by 5 bytes.
    const int width = 3, height = 2;
    const int bytes_per_line = width * c.bits_per_pixel / 8 + 5;
    std::vector<char> data(static_cast<std::size_t>(bytes_per_line * height), 0x55);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        std::memcpy(data.data() + y * bytes_per_line + x * static_cast<int>(c.pixel.size()), c.pixel.data(),
                    c.pixel.size());
    XImage image{};
    image.width = width;
    image.height = height;
    image.format = ZPixmap;
    image.data = data.data();
    image.byte_order = c.byte_order;
    image.bits_per_pixel = c.bits_per_pixel;
    image.bytes_per_line = bytes_per_line;
    image.red_mask = c.red;
    image.green_mask = c.green;
    image.blue_mask = c.blue;
    auto pixels = x11::bgra_from_ximage(image);
    ASSERT_EQ(pixels.has_value(), c.bgr.has_value());
    if (!pixels) continue;
    ASSERT_EQ(pixels->size(), 3u * 2u * 4u);
    for (std::size_t i = 0; i < pixels->size(); i += 4) {
      EXPECT_EQ((*pixels)[i], (*c.bgr)[0]) << "blue at " << i;
      EXPECT_EQ((*pixels)[i + 1], (*c.bgr)[1]) << "green at " << i;
      EXPECT_EQ((*pixels)[i + 2], (*c.bgr)[2]) << "red at " << i;
      EXPECT_EQ((*pixels)[i + 3], 0xFF) << "alpha at " << i;
    }
  }
}

TEST(TesseractLanguage, TagsNameTheirTrainedData) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"en", "eng"},         {"en-US", "eng"},          {"DE-at", "deu"},   {"zh-Hans-CN", "chi_sim"},
      {"zh-Hant", "chi_tra"}, {"zh-TW", "chi_tra"},      {"zh", "chi_sim"},  {"pt_BR", "por"},
      {"x-klingon", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [tag, data] : cases) EXPECT_EQ(tesseract_language(tag), data) << tag;
}

TEST(TesseractOcr, OnlyTheFirstLanguageWithDataMakesAnEngine) {
  KORVA_REQUIRE_TESSERACT();
  // Unknown tags and languages without installed data are passed over.
  EXPECT_NE(TesseractOcr([] { return std::vector<std::string>{"x-none", "en-GB"}; }).engine_for_profile_languages(),
            nullptr);
  EXPECT_EQ(TesseractOcr([] { return std::vector<std::string>{"x-none"}; }).engine_for_profile_languages(), nullptr);
  EXPECT_EQ(TesseractOcr([] { return std::vector<std::string>{}; }).engine_for_profile_languages(), nullptr);
}

// ---- the chat window on the display ----

class ChatOnDisplay : public ::testing::Test {
 protected:
  void open(bool accessible) {
    window_.emplace(scratch_.path(), "Anna - Chat", accessible);
    auto id = window_->wait_ready();
    ASSERT_TRUE(id.has_value()) << "the chat window did not show";
    id_ = *id;
    // Shown and focused is not yet sized: on a loaded machine the window can
    // still be on its way to its 760 x 640 when it says it is ready.
    std::optional<WindowBounds> rect;
    linux_impl::testing::eventually([&] {
      auto info = desktop_.foreground->window_info(id_);
      rect.reset();
      if (info && info->rect) rect = *info->rect;
      return rect && rect->bottom - rect->top >= 640;
    });
    ASSERT_TRUE(rect) << "the window list does not describe the window";
    bounds_ = *rect;
  }
  std::uint32_t width() const { return static_cast<std::uint32_t>(bounds_.right - bounds_.left); }
  std::uint32_t height() const { return static_cast<std::uint32_t>(bounds_.bottom - bounds_.top); }

  DisplayLock lock_;
  ScratchDir scratch_{"korva-screen-linux"};
  x11::X11Backends desktop_ = x11::make_x11_backends(x11::testing::kTestDisplay);
  std::optional<ChatWindow> window_;
  std::uint64_t id_ = 0;
  WindowBounds bounds_;
};

TEST_F(ChatOnDisplay, TheCaptureShowsTheWindowWithItsFrameAndAGoneWindowFails) {
  KORVA_REQUIRE_X11_DISPLAY();
  ASSERT_NO_FATAL_FAILURE(open(true));
  auto image = desktop_.capture->capture(id_, width(), height());
  ASSERT_TRUE(image.has_value()) << image.error();
  ASSERT_EQ(image->width, width());
  ASSERT_EQ(image->height, height());
  ASSERT_EQ(image->pixels.size(), std::size_t{width()} * height() * 4);
  std::size_t white = 0, dark = 0;
  for (std::size_t i = 0; i < image->pixels.size(); i += 4) {
    const int sum = image->pixels[i] + image->pixels[i + 1] + image->pixels[i + 2];
    if (sum > 3 * 200) ++white;
    if (sum < 3 * 60) ++dark;
    ASSERT_EQ(image->pixels[i + 3], 0xFF);
  }
  const std::size_t all = image->pixels.size() / 4;
  EXPECT_GT(white, all / 2) << "the chat's light background";
  EXPECT_GT(dark, all / 500) << "its dark text";

  auto gone = desktop_.capture->capture(0x7FFFFFF, 100, 100);
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(gone.error().starts_with("XQueryTree: ")) << gone.error();
}

TEST_F(ChatOnDisplay, RecognitionFindsTheMessagesWithTheirWordBoxesAndStopsWhenTold) {
  KORVA_REQUIRE_X11_DISPLAY();
  KORVA_REQUIRE_TESSERACT();
  ASSERT_NO_FATAL_FAILURE(open(true));
  auto image = desktop_.capture->capture(id_, width(), height());
  ASSERT_TRUE(image.has_value()) << image.error();
  TesseractOcr ocr([] { return std::vector<std::string>{"en-US"}; });
  auto engine = ocr.engine_for_profile_languages();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->max_image_dimension(), kTesseractMaxDimension);

  auto lines = engine->recognize(*image, [] { return false; });
  ASSERT_TRUE(lines.has_value()) << lines.error().display();
  const std::string wanted = "Are we still meeting at the station tomorrow?";
  auto found = std::find_if(lines->begin(), lines->end(),
                            [&](const std::optional<OcrLine>& l) { return l && l->text == wanted; });
  std::string seen;
  for (const auto& l : *lines) seen += (l && l->text ? *l->text : std::string("(none)")) + "\n";
  ASSERT_NE(found, lines->end()) << "the first message's line; read:\n" << seen;
  ASSERT_TRUE((*found)->words.has_value());
  ASSERT_EQ((*found)->words->size(), 8u) << "one box a word";
  float previous_right = 0;
  for (const auto& box : *(*found)->words) {
    ASSERT_TRUE(box.has_value());
    EXPECT_GE(box->x, previous_right) << "words left to right";
    EXPECT_GT(box->width, 0);
    EXPECT_GT(box->height, 8);
    EXPECT_LT(box->y + box->height, static_cast<float>(height()));
    previous_right = box->x + box->width;
  }

  // A stop check that says stop at once ends the recognition with its error.
  int asked = 0;
  auto stopped = engine->recognize(*image, [&] {
    ++asked;
    return true;
  });
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().display(), "Recognize: stopped: the read's time is up");
  EXPECT_GE(asked, 1);
}

// Every node of a snapshot, depth first.
void walk(const CachedElement& element, const std::function<void(const CachedElement&)>& visit) {
  visit(element);
  for (std::size_t i = 0; i < element.cached_child_count().value_or(0); ++i)
    if (auto child = element.cached_child(i)) walk(*child, visit);
}

TEST_F(ChatOnDisplay, TheSnapshotHoldsTheBubblesAndNothingTypedInTheEntries) {
  KORVA_REQUIRE_ACCESSIBILITY_BUS();
  ASSERT_NO_FATAL_FAILURE(open(true));
  AtspiAccessibility accessibility(desktop_.window_owner);
  auto reader = accessibility.open_reader();
  ASSERT_TRUE(reader.has_value()) << reader.error().display();
  std::expected<std::unique_ptr<CachedElement>, AccessibilityError> root = std::unexpected(AccessibilityError{});
  // The toolkit joins the bus a moment after the window shows, and on a
  // loaded machine tells its full size a moment later still (219 px high was
  // seen once the window list had the whole 640).
  const auto full_height = [&] {
    auto box = (*root)->bounding_rectangle();
    return box && box->bottom - box->top > 500;
  };
  ASSERT_TRUE(testing::eventually([&] { return (root = (*reader)->snapshot(id_)).has_value() && full_height(); }))
      << (root ? "the window's box stayed short" : root.error().display());

  EXPECT_EQ((*root)->control_type(), ControlType::Window);
  EXPECT_EQ((*root)->name(), "Anna - Chat");
  std::size_t list_items = 0, edits = 0;
  std::vector<std::string> buttons, texts;
  walk(**root, [&](const CachedElement& e) {
    const auto type = e.control_type();
    const std::string name = e.name().value_or("");
    EXPECT_EQ(name.find("secret draft"), std::string::npos) << "the compose entry's text was read";
    EXPECT_EQ(name.find("4711"), std::string::npos) << "the passcode was read";
    if (type == ControlType::ListItem) ++list_items;
    if (type == ControlType::Button) buttons.push_back(name);
    if (type == ControlType::Text) texts.push_back(name);
    if (type == ControlType::Edit) {
      ++edits;
      EXPECT_FALSE(e.name().has_value()) << "an edit field's name is never asked for";
      EXPECT_FALSE(e.cached_child_count().has_value());
      EXPECT_TRUE(e.bounding_rectangle().has_value());
    }
  });
  EXPECT_EQ(list_items, 4u);
  EXPECT_EQ(edits, 2u) << "the compose entry and the passcode";
  EXPECT_EQ(buttons, (std::vector<std::string>{"Anna", "Ben", "Anna", "Ben"}));
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Great, we will bring the tickets."), texts.end());

  // The window's box on the screen is the client area inside the frame.
  auto box = (*root)->bounding_rectangle();
  ASSERT_TRUE(box.has_value());
  EXPECT_GE(box->left, bounds_.left);
  EXPECT_LE(box->right, bounds_.right);
  EXPECT_GT(box->bottom - box->top, 500);

  auto gone = (*reader)->snapshot(0x7FFFFFF);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind, AccessibilityError::Kind::WindowGone);
  EXPECT_TRUE((*reader)->render_widgets(id_).empty()) << "GTK is no browser engine";
}

TEST_F(ChatOnDisplay, AWindowWhoseToolkitStaysOffTheBusCannotBeSnapshotted) {
  KORVA_REQUIRE_ACCESSIBILITY_BUS();
  ASSERT_NO_FATAL_FAILURE(open(false));
  AtspiAccessibility accessibility(desktop_.window_owner);
  auto reader = accessibility.open_reader();
  ASSERT_TRUE(reader.has_value()) << reader.error().display();
  std::this_thread::sleep_for(500ms);
  auto snapshot = (*reader)->snapshot(id_);
  ASSERT_FALSE(snapshot.has_value());
  EXPECT_EQ(snapshot.error().kind, AccessibilityError::Kind::Failed);
  EXPECT_EQ(snapshot.error().display(),
            "GetApplication: no accessible application of process " + std::to_string(window_->pid()));
}

}  // namespace
}  // namespace korva::platform::linux_impl

namespace korva::platform::linux_impl {
namespace {

// An X server of this test's own, without a window manager (no
// _NET_CLIENT_LIST_STACKING, no _NET_ACTIVE_WINDOW).
class BareServer {
 public:
  BareServer() {
    SpawnOptions o;
    o.program = "Xvfb";
    o.args = {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"};
    o.pipe_stderr = false;
    auto child = spawn(o);
    if (!child) return;
    child_ = std::move(*child);
    const int fd = child_.take_stdout();
    std::string number;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') number += c;
    ::close(fd);
    if (!number.empty()) display_ = ":" + number;
  }
  ~BareServer() {
    if (child_.pid() <= 0) return;
    // Ended with SIGTERM, the server removes its lock file and socket.
    ::kill(child_.pid(), SIGTERM);
    if (!child_.wait_for(*real_clock(), std::chrono::seconds(5))) child_.kill();
  }
  const std::string& display() const { return display_; }

 private:
  Child child_;
  std::string display_;
};

// The desktop's accessibility switch as waking readers leave it: on while a
// waking reader lives, then as it was found, whether the person had it off
// or on; several readers at once put it back when the last one is done,
// also after the back-end itself is gone.
TEST(AccessibilitySwitchOnTheBus, WakingReadersPutTheSwitchBackAsTheyFoundIt) {
  KORVA_REQUIRE_ACCESSIBILITY_BUS();
  DisplayLock lock;
  auto found_at_start = desktop_accessibility_enabled();
  ASSERT_TRUE(found_at_start.has_value()) << found_at_start.error().display();
  auto is_on = [] {
    auto on = desktop_accessibility_enabled();
    EXPECT_TRUE(on.has_value());
    return on.value_or(false);
  };
  const std::vector<std::uint64_t> widgets{1};
  for (const bool person_had_it_on : {false, true}) {
    SCOPED_TRACE(person_had_it_on ? "found on" : "found off");
    ASSERT_TRUE(set_desktop_accessibility(person_had_it_on).has_value());
    {
      AtspiAccessibility accessibility(WindowOwnerLookup{});
      auto first = accessibility.open_reader();
      auto second = accessibility.open_reader();
      ASSERT_TRUE(first.has_value() && second.has_value());
      (*first)->wake({});
      EXPECT_EQ(is_on(), person_had_it_on) << "nothing to wake switches nothing";
      (*first)->wake(widgets);
      (*second)->wake(widgets);
      EXPECT_TRUE(is_on());
      first->reset();
      EXPECT_TRUE(is_on()) << "a reader still waits for its browser";
      second->reset();
      EXPECT_EQ(is_on(), person_had_it_on);

    }
    EXPECT_EQ(is_on(), person_had_it_on);
    {
      auto accessibility = std::make_unique<AtspiAccessibility>(WindowOwnerLookup{});
      auto reader = accessibility->open_reader();
      ASSERT_TRUE(reader.has_value());
      (*reader)->wake(widgets);
      accessibility.reset();
      EXPECT_TRUE(is_on()) << "the reader still holds it";
      reader->reset();
      EXPECT_EQ(is_on(), person_had_it_on);
    }
  }
  (void)set_desktop_accessibility(*found_at_start);
}

TEST(X11WithoutWindowManager, TheListIsTheRootsChildrenAndTheForegroundTheFocusedTopLevel) {
  BareServer server;
  if (server.display().empty()) KORVA_SKIP_OR_FAIL("Xvfb cannot be started");
  ScratchDir scratch("korva-bare-x11");
  SpawnOptions o;
  o.program = KORVA_CHAT_WINDOW;
  o.args = {"Anna - Chat"};
  o.set_env = testing::application_env(scratch.path(), false);
  o.set_env["DISPLAY"] = server.display();
  o.pipe_stderr = false;
  auto chat = spawn(o);
  ASSERT_TRUE(chat.has_value()) << chat.error();

  x11::X11Foreground foreground(server.display());
  std::optional<WindowInfo> listed;
  ASSERT_TRUE(testing::eventually([&] {
    for (auto& w : foreground.visible_windows())
      if (w.title == "Anna - Chat") listed = w;
    return listed.has_value();
  })) << "the window is not among the root's children";
  ASSERT_TRUE(listed->exe_path.has_value());
  EXPECT_TRUE(listed->exe_path->ends_with("/chat_window")) << *listed->exe_path;
  EXPECT_FALSE(listed->minimised);

  // Without a window manager nothing moves the focus: it is put on the window
  // (or, from GTK itself, on a window inside it).
  ASSERT_EQ(::system(("DISPLAY=" + server.display() + " xdotool windowfocus --sync " + std::to_string(listed->id) +
                      " >/dev/null 2>&1")
                         .c_str()),
            0);
  auto front = foreground.foreground_window();
  ASSERT_TRUE(front.has_value()) << "the focused top-level";
  EXPECT_EQ(front->id, listed->id);
  EXPECT_EQ(front->title, "Anna - Chat");
  EXPECT_EQ(front->pid, chat->pid());

  chat->close_stdin();
  if (!chat->wait_for(*real_clock(), std::chrono::seconds(5))) chat->kill();
}

}  // namespace
}  // namespace korva::platform::linux_impl
