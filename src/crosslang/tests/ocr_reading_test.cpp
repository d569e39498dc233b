/*
 * Tests how OCR output becomes a window reading. ocr_text_pieces shifts each line's word boxes by
 * the window's corner and joins them into one box per line. read_window_by_ocr gets the window
 * from a JSON scene on the simulated desktop, captures it, hands the picture to the recognition
 * engine and assembles messages in screen pixels. The sim capture and OCR objects record every
 * call they get, so the tests check both the result or error text and which steps were reached.
 * The last test swaps in an engine that polls the stop callback while the shared fake clock moves,
 * to pin down when a recognition is told to stop.
 */
#include "crosslang/ocr_reading.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "screen_test_support.h"

namespace korva::crosslang {
namespace {

using platform::OcrLine;
using platform::OcrWordBox;
using testing::Desktop;
using testing::LogCapture;

// Each optional stands for a value the platform could not read: the line's text, its list of word
// boxes, or one box in that list.
OcrLine line(std::optional<std::string> text, std::optional<std::vector<std::optional<OcrWordBox>>> words) {
  return OcrLine{std::move(text), std::move(words)};
}

// The window's corner is (100, 50) throughout, so a word at (10, 20) lands at (110, 70) on screen.
TEST(OcrTextPieces, WordBoxesMoveByTheWindowsCornerAndJoinIntoTheLinesBox) {
  struct Case {
    const char* what;
    std::optional<OcrLine> line;
    std::optional<TextPiece> piece;
  };
  // In "two words" the boxes span x 10 to 90 and y 20 to 34, so their union is 80 x 14 at (10,
  // 20), and (110, 70) after the shift. The text is kept as read, inner and outer spaces included.
  // Unreadable boxes and boxes of width 0 add nothing, so only the second box counts. A line with
  // no usable text or no usable box gives no piece.
  const Case cases[] = {
      {"a word at (10, 20) in a window at (100, 50)", line("Hello", {{OcrWordBox{10, 20, 40, 12}}}),
       TextPiece{"Hello", Rect{110, 70, 40, 12}}},
      {"two words", line(" Hello  there ", {{OcrWordBox{10, 20, 40, 12}, OcrWordBox{60, 22, 30, 12}}}),
       TextPiece{" Hello  there ", Rect{110, 70, 80, 14}}},
      {"a word box that cannot be read", line("Hello there", {{std::nullopt, OcrWordBox{60, 22, 30, 12}}}),
       TextPiece{"Hello there", Rect{160, 72, 30, 12}}},
      {"an empty word box adds nothing", line("Hi", {{OcrWordBox{0, 0, 0, 12}, OcrWordBox{60, 22, 30, 12}}}),
       TextPiece{"Hi", Rect{160, 72, 30, 12}}},
      {"a line of spaces", line("   ", {{OcrWordBox{10, 20, 40, 12}}}), std::nullopt},
      {"a text that cannot be read", line(std::nullopt, {{OcrWordBox{10, 20, 40, 12}}}), std::nullopt},
      {"no readable word box", line("Hello", {{std::nullopt}}), std::nullopt},
      {"words that cannot be read", line("Hello", std::nullopt), std::nullopt},
      {"a line that cannot be fetched", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Each case passes a single line, so the result holds either one piece or none.
    std::vector<TextPiece> pieces = ocr_text_pieces({c.line}, 100, 50);
    if (c.piece) {
      ASSERT_EQ(pieces.size(), 1u) << c.what;
      EXPECT_EQ(pieces[0], *c.piece) << c.what;
    } else {
      EXPECT_TRUE(pieces.empty()) << c.what;
    }
  }
}

// Window 9 at (100, 50), 800 x 300, with `ocr` as the recogniser's script.
std::string scene(std::string_view window_extra, std::string_view ocr) {
  // The doubled braces are literal JSON braces for fmt. `window_extra` is placed right after
  // window 9's "rect", inside its object, and `ocr` becomes the recogniser's script.
  return fmt::format(R"js({{"windows": [{{"id": 9, "title": "Chat", "exe": "/opt/chat", "rect": [100, 50, 800, 300]{}}}],
                           "ocr": {}}})js",
                     window_extra, ocr);
}

// Three recognised lines: a header with a name and time, a line of one space, and the message. The
// 25 ms recognition time shows up in the log.
constexpr std::string_view kHeaderAndMessage = R"js({"recognize_ms": 25, "lines": [
    {"text": "Alice 10:32", "words": [[20, 40, 50, 14], [75, 40, 40, 14]]},
    {"text": " ", "words": [[20, 50, 5, 5]]},
    {"text": "Hello there", "words": [[20, 58, 45, 14], [70, 58, 45, 14]]}]})js";

// The reading's inputs are window 9, its title, a document title, a compose rectangle and no
// document area.
TEST(ReadWindowByOcr, CapturesRecognisesAndAssemblesInScreenPixels) {
  Desktop desktop(scene("", kHeaderAndMessage));
  LogCapture logs;
  auto reading = read_window_by_ocr(desktop.deps(), {9, "Chat", "Alice", Rect{150, 320, 700, 25}, std::nullopt});
  ASSERT_TRUE(reading) << reading.error().display();
  EXPECT_EQ(reading->method, ReadMethod::Ocr);
  EXPECT_EQ(reading->window_title, "Chat");
  EXPECT_EQ(reading->document_title, "Alice");
  EXPECT_EQ(reading->compose_rect, (Rect{150, 320, 700, 25}));
  ASSERT_EQ(reading->messages.size(), 1u);
  // The message box is the union of its two words, x 20 to 115 (width 95), moved by the window's
  // corner to (120, 108).
  EXPECT_EQ(reading->messages[0], (MessageCandidate{"Hello there", "Alice", Rect{120, 108, 95, 14}, false}));
  // The capture is recorded as window id, width and height, and the recognition as the size of the
  // picture it was given.
  EXPECT_EQ(desktop.sim.capture->captures(),
            (std::vector<platform::sim::SimWindowCapture::Capture>{{9, 800, 300}}));
  EXPECT_EQ(desktop.sim.ocr->recognitions(), (std::vector<platform::sim::SimOcr::Recognition>{{800, 300}}));
  // Only the kept lines count.
  EXPECT_EQ(logs.messages(kContextTarget),
            std::vector<std::string>{"korva context: OCR read 2 lines, 1 messages, in 25 ms"});
}

// `captures` is 0 when the read stops before the window is captured, and 1 when it stops at the
// capture or later.
TEST(ReadWindowByOcr, RefusalsAndFailuresWithTheirTexts) {
  struct Case {
    const char* what;
    std::string window;  // members replacing or adding to window 9's
    std::string ocr;
    std::string error;
    std::size_t captures;
  };
  // The size refusals mark the limits. With no engine limit, 10001 pixels is too wide but 10000 is
  // accepted. An engine limit of 500 rejects a height of 600. A width of 4294967295 is reported
  // whole, not cut down to 32 bits.
  const Case cases[] = {
      {"a minimised window", R"(, "minimised": true)", "{}", "target window not found", 0},
      {"a window without width", R"(, "rect": [100, 50, 0, 300])", "{}", "target window not found", 0},
      {"a rectangle that cannot be read", R"js(, "rect": {"error": "Invalid window handle. (0x80070578)"})js", "{}",
       "GetWindowRect: Invalid window handle. (0x80070578)", 0},
      {"no recognition language", "", R"({"languages": []})", "no OCR language installed", 0},
      {"10001 pixels wide on an engine without a stated limit", R"(, "rect": [0, 0, 10001, 400])", "{}",
       "window too large for OCR (10001x400)", 0},
      {"taller than the engine's limit", R"(, "rect": [0, 0, 400, 600])", R"({"max_dimension": 500})",
       "window too large for OCR (400x600)", 0},
      {"edges whose difference needs more than 32 bits", R"(, "rect": [-2147483648, 0, 4294967295, 400])", "{}",
       "window too large for OCR (4294967295x400)", 0},
      {"a capture that fails", R"(, "capture": {"error": "PrintWindow failed"})", "{}", "PrintWindow failed", 1},
      {"a black capture, whatever its alpha", R"(, "capture": [0, 0, 0, 255])", "{}", "blank window capture", 1},
      {"a recognition that fails", "",
       R"js({"error": {"operation": "RecognizeAsync", "message": "The operation was canceled. (0x800704C7)"}})js",
       "RecognizeAsync: The operation was canceled. (0x800704C7)", 1},
      {"nothing recognised", "", "{}", "no messages found in the window", 1},
  };
  for (const Case& c : cases) {
    Desktop desktop(scene(c.window, c.ocr));
    // No document title, compose rectangle or document area is given.
    auto reading = read_window_by_ocr(desktop.deps(), {9, "Chat", std::nullopt, std::nullopt, std::nullopt});
    ASSERT_FALSE(reading) << c.what;
    EXPECT_EQ(reading.error().display(), c.error) << c.what;
    EXPECT_EQ(desktop.captures(), c.captures) << c.what;
    // A blank capture must stop the read before the engine is asked.
    if (c.error == "blank window capture") {
      EXPECT_TRUE(desktop.sim.ocr->recognitions().empty());
    }
  }
}

// A dot is [x, y, then four channel values]. The first and third channels are set in the blue and
// red cases, and the fourth is alpha. The dot is put on the last pixel, (799, 299), so a blank
// test that skipped any pixels would miss it. Alpha alone does not make a capture non-blank.
TEST(ReadWindowByOcr, EveryPixelCountsForTheBlankTestAndTheEngineGetsAnOpaquePicture) {
  struct Case {
    const char* what;
    std::string capture;
    bool blank;
  };
  // Transparent black over the window's 800 x 300 pixels, with one pixel painted over it at the very end.
  const Case cases[] = {
      {"one dark blue pixel, the last", R"({"colour": [0, 0, 0, 0], "dots": [[799, 299, 1, 0, 0, 0]]})", false},
      {"one dark red pixel, the last", R"({"colour": [0, 0, 0, 0], "dots": [[799, 299, 0, 0, 1, 0]]})", false},
      {"only the alpha of one pixel set", R"({"colour": [0, 0, 0, 0], "dots": [[799, 299, 0, 0, 0, 255]]})", true},
  };
  for (const Case& c : cases) {
    Desktop desktop(scene(fmt::format(R"(, "capture": {})", c.capture), "{}"));
    auto reading = read_window_by_ocr(desktop.deps(), {9, "Chat", std::nullopt, std::nullopt, std::nullopt});
    ASSERT_FALSE(reading) << c.what;
    EXPECT_EQ(reading.error().display(), c.blank ? "blank window capture" : "no messages found in the window") << c.what;
    using Recognition = platform::sim::SimOcr::Recognition;
    // The third field of the recorded recognition is expected true whenever the engine is reached,
    // in line with the test's name that the engine gets an opaque picture.
    const std::vector<Recognition> expected =
        c.blank ? std::vector<Recognition>{} : std::vector<Recognition>{{800, 300, true}};
    EXPECT_EQ(desktop.sim.ocr->recognitions(), expected) << c.what;
  }
}

// A width of exactly 10000 passes the size check and reaches the engine, which finds nothing.
TEST(ReadWindowByOcr, AWindowAsLargeAsTheLimitIsRead) {
  Desktop desktop(scene(R"(, "rect": [0, 0, 10000, 300])", "{}"));
  auto reading = read_window_by_ocr(desktop.deps(), {9, "Chat", std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(reading.error().display(), "no messages found in the window");
  EXPECT_EQ(desktop.sim.ocr->recognitions(), (std::vector<platform::sim::SimOcr::Recognition>{{10000, 300}}));
}

// On screen the first line spans x 120 to 240 and the second x 650 to 770. A document area of x
// 100 to 500 therefore keeps only the first line.
TEST(ReadWindowByOcr, AFoundDocumentBoundsTheLines) {
  // One line on the left, one far right; the document covers the left half only.
  const std::string ocr = R"js({"lines": [{"text": "Good morning", "words": [[20, 100, 120, 14]]},
                                          {"text": "See you later", "words": [[550, 200, 120, 14]]}]})js";
  Desktop desktop(scene("", ocr));
  auto whole = read_window_by_ocr(desktop.deps(), {9, "Chat", std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->messages.size(), 2u);
  // With no document area given, the reading's area is the whole window rectangle.
  EXPECT_EQ(whole->area, (Rect{100, 50, 800, 300}));

  auto inside = read_window_by_ocr(desktop.deps(), {9, "Chat", std::nullopt, std::nullopt, Rect{100, 50, 400, 300}});
  ASSERT_TRUE(inside);
  ASSERT_EQ(inside->messages.size(), 1u);
  EXPECT_EQ(inside->messages[0].text, "Good morning");
  EXPECT_EQ(inside->area, (Rect{100, 50, 400, 300}));
}

// Answers whether to stop at three moments of a recognition, moving the
// clock between them, and fails the way a stopped engine does.
class ProbingOcr final : public platform::Ocr {
 public:
  // The clock is the one the read uses, so each step's sleep moves the same time the read's
  // deadline is measured on.
  ProbingOcr(std::shared_ptr<Clock> clock, std::vector<std::chrono::milliseconds> steps)
      : clock_(std::move(clock)), steps_(std::move(steps)) {}
  std::unique_ptr<platform::OcrEngine> engine_for_profile_languages() override {
    return std::make_unique<Engine>(*this);
  }
  // The stop callback's answers, one per step, in the order they were asked.
  std::vector<bool> answers;

 private:
  class Engine final : public platform::OcrEngine {
   public:
    explicit Engine(ProbingOcr& owner) : owner_(owner) {}
    // No stated limit, so this engine accepts any picture size the read allows.
    std::optional<std::uint32_t> max_image_dimension() override { return std::nullopt; }
    std::expected<std::vector<std::optional<OcrLine>>, platform::OcrError> recognize(
        const platform::BgraImage&, const std::function<bool()>& stop) override {
      // Sleeps each step on the shared clock before asking, so each answer reflects the time the
      // clock has reached by then.
      for (auto step : owner_.steps_) {
        owner_.clock_->sleep_for(step);
        owner_.answers.push_back(stop());
      }
      // Ends with an error after every step, so the read's error text shows this engine was the
      // one used.
      return std::unexpected(platform::OcrError{"Recognize", "stopped"});
    }

   private:
    ProbingOcr& owner_;
  };
  std::shared_ptr<Clock> clock_;
  std::vector<std::chrono::milliseconds> steps_;
};

// The deadline is 100 ms ahead and stop is due 2 s after it, at 2100 ms. The steps put the clock
// at 0 ms, then 2099 ms, then 2100 ms, giving false, false and then true at exactly 2100 ms.
TEST(ReadWindowByOcr, TheRecogniserIsToldToStopTwoSecondsPastTheReadsDeadline) {
  using std::chrono::milliseconds;
  Desktop desktop(scene("", "{}"));
  // The deadline is 100 ms away; the engine asks right away, 1 ms before the
  // deadline plus 2 s, and at it.
  auto probe = std::make_shared<ProbingOcr>(desktop.clock, std::vector<milliseconds>{milliseconds(0), milliseconds(2099),
                                                                                     milliseconds(1)});
  ScreenReaderDeps deps = desktop.deps();
  deps.ocr = probe;
  OcrInputs inputs{9, "Chat", std::nullopt, std::nullopt, std::nullopt, desktop.clock->now() + milliseconds(100)};
  auto reading = read_window_by_ocr(deps, inputs);
  // The error's text is its operation and message joined by ": ".
  EXPECT_EQ(reading.error().display(), "Recognize: stopped");
  EXPECT_EQ(probe->answers, (std::vector<bool>{false, false, true}));

  // Without a deadline the engine is never told to stop.
  probe->answers.clear();
  // At SteadyTime::max, even 2100 ms into the recognition stop still answers false.
  inputs.deadline = SteadyTime::max();
  (void)read_window_by_ocr(deps, inputs);
  EXPECT_EQ(probe->answers, (std::vector<bool>{false, false, false}));
}

}  // namespace
}  // namespace korva::crosslang
