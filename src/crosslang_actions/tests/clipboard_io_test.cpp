/*
 * Tests saving and restoring the clipboard on the simulated board. They check which formats a
 * snapshot keeps and in what order, and the three opt-out marks that a restore or a stamp adds.
 * They also cover the size limit per format, the retries while the clipboard is held open
 * elsewhere, and how Unicode text blocks are read. The fixture's board and the code under test
 * share one stepping clock, and advancing runs work while an AutoAdvance driver exists.
 */
#include "crosslang_actions/clipboard_io.h"

#include <gtest/gtest.h>

#include "crosslang_actions/tests/action_fixture.h"
#include "crosslang_actions/texts.h"

namespace korva::crosslang_actions {
namespace {

using testing::AutoAdvance;
using testing::SteppingClock;
using namespace std::chrono_literals;
namespace cf = platform::clipboard_format;
using Format = platform::sim::SimClipboard::SimFormat;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
// Four bytes, low byte first, the form the marks' values are compared in: le32(1) is 1, 0, 0, 0.
std::vector<std::uint8_t> le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}
// UTF-16 with the low byte of each unit first, so u"A" becomes 0x41, 0x00 and an embedded NUL
// gives two zero bytes.
std::vector<std::uint8_t> utf16(std::u16string_view s) {
  std::vector<std::uint8_t> out;
  for (char16_t u : s) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

class ClipboardIoTest : public ::testing::Test {
 protected:
  // One sink per test, removed in TearDown, so logged() sees only this test's lines.
  void SetUp() override { log_id_ = log::add_sink(log_); }
  void TearDown() override { log::remove_sink(log_id_); }

  std::vector<std::string> logged() const {
    std::vector<std::string> out;
    for (const auto& line : log_->lines())
      if (line.target == kTextIoWindowsTarget) out.push_back(line.message);
    return out;
  }
  // The content as the format view shows it: names and bytes, in order.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> content() {
    // The view lists each format's name with its bytes, or empty bytes when the data cannot be
    // read.
    auto opened = board_->open();
    EXPECT_TRUE(opened);
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> out;
    for (std::uint32_t f : (*opened)->formats())
      out.emplace_back(board_->format_name(f), (*opened)->data(f).value_or(std::vector<std::uint8_t>{}));
    return out;
  }
  template <class F>
  auto advancing(F work) {
    // Work runs while the driver exists; the clock checks in the retry test show the pauses
    // elapsing on the stepping clock.
    AutoAdvance driver(*clock_);
    return work();
  }

  std::shared_ptr<SteppingClock> clock_ = std::make_shared<SteppingClock>();
  std::shared_ptr<platform::sim::SimClipboard> board_ = std::make_shared<platform::sim::SimClipboard>(clock_);
  std::shared_ptr<log::MemorySink> log_ = std::make_shared<log::MemorySink>();
  int log_id_ = 0;
};

TEST_F(ClipboardIoTest, TextWithItsSynthesisedFormatsComesBackInOrderMarkedAsOptedOut) {
  // Writing text leaves the board to synthesise the locale, narrow and OEM text formats beside the
  // Unicode block.
  ASSERT_TRUE(board_->write_text("héllo"));
  auto snapshot = clipboard_snapshot(*board_, *clock_);
  ASSERT_TRUE(snapshot) << snapshot.error();
  std::vector<std::uint32_t> saved;
  for (const auto& f : snapshot->formats) saved.push_back(f.format);
  EXPECT_EQ(saved, (std::vector<std::uint32_t>{cf::kUnicodeText, cf::kLocale, cf::kText, cf::kOemText}));
  // The saved blocks keep their terminating NUL: six UTF-16 units, and six narrow bytes in which
  // the accented letter became '?'.
  EXPECT_EQ(snapshot->formats[0].data, utf16(std::u16string_view(u"h\u00e9llo\0", 6)));
  EXPECT_EQ(snapshot->formats[2].data, bytes(std::string_view("h?llo\0", 6)));
  EXPECT_EQ(logged(), (std::vector<std::string>{"korva text_io: clipboard snapshot of 4 formats"}));

  ASSERT_TRUE(board_->write_text("the program's own copy"));
  ASSERT_TRUE(clipboard_restore(*board_, *clock_, std::move(*snapshot)));
  auto now = content();
  // Seven: the four saved formats set back, then the three marks a restore adds when the content
  // carries none.
  ASSERT_EQ(now.size(), 7u);
  EXPECT_EQ(now[0].first, "text/plain;charset=utf-8");
  EXPECT_EQ(now[1].first, "CF_LOCALE");
  EXPECT_EQ(now[2].first, "CF_TEXT");
  EXPECT_EQ(now[3].first, "CF_OEMTEXT");
  EXPECT_EQ(now[4], (std::pair<std::string, std::vector<std::uint8_t>>{"ExcludeClipboardContentFromMonitorProcessing", le32(1)}));
  EXPECT_EQ(now[5], (std::pair<std::string, std::vector<std::uint8_t>>{"CanIncludeInClipboardHistory", le32(0)}));
  EXPECT_EQ(now[6], (std::pair<std::string, std::vector<std::uint8_t>>{"CanUploadToCloudClipboard", le32(0)}));
  // The restore replaced the program's own copy with the saved text.
  EXPECT_EQ(board_->read_text(), "héllo");
}

TEST_F(ClipboardIoTest, APictureHandleIsCopiedBesideItsBytes) {
  // Only CF_DIB's bytes go into formats, the bitmap handle is copied into snapshot->bitmap, and
  // the other formats are not saved.
  board_->set_formats({Format{"CF_BITMAP", {9, 9, 9}}, Format{"CF_DIB", {1, 2, 3, 4}},
                       Format{"CF_ENHMETAFILE", {5}}, Format{"CF_DSPTEXT", {6}}, Format{"CF_PALETTE", {7}}});
  auto snapshot = clipboard_snapshot(*board_, *clock_);
  ASSERT_TRUE(snapshot);
  ASSERT_NE(snapshot->bitmap, nullptr);
  ASSERT_EQ(snapshot->formats.size(), 1u);
  EXPECT_EQ(snapshot->formats[0], (SavedFormat{cf::kDib, {1, 2, 3, 4}}));
  EXPECT_EQ(logged(), (std::vector<std::string>{"korva text_io: clipboard snapshot of 1 formats + bitmap"}));
  board_->clear();
  ASSERT_TRUE(clipboard_restore(*board_, *clock_, std::move(*snapshot)));
  auto now = content();
  // Five: the DIB, the bitmap set back from its handle, then the three marks.
  ASSERT_EQ(now.size(), 5u);
  EXPECT_EQ(now[0].first, "CF_DIB");
  EXPECT_EQ(now[1].first, "CF_BITMAP");
  EXPECT_EQ(board_->formats()[1].data, (std::vector<std::uint8_t>{9, 9, 9})) << "the picture came back";
}

TEST_F(ClipboardIoTest, AnEmptyClipboardIsRestoredEmptyWithoutMarks) {
  board_->write_text("something");
  board_->clear();
  auto snapshot = clipboard_snapshot(*board_, *clock_);
  ASSERT_TRUE(snapshot);
  // No formats means nothing is written back and no marks are added, so the board ends empty
  // instead of keeping the later copy.
  EXPECT_TRUE(snapshot->formats.empty());
  EXPECT_EQ(logged(), (std::vector<std::string>{"korva text_io: clipboard snapshot of 0 formats"}));
  board_->write_text("the program's own copy");
  ASSERT_TRUE(clipboard_restore(*board_, *clock_, std::move(*snapshot)));
  EXPECT_TRUE(board_->formats().empty());
}

TEST_F(ClipboardIoTest, MarksTheContentAlreadyCarriesAreKeptNotWrittenAgain) {
  // After the restore the unreadable and empty formats are absent, the mark already present keeps
  // its value 7, and only the two missing marks are added.
  board_->set_formats({Format{"text/plain;charset=utf-8", bytes("pw")}, Format{"CanIncludeInClipboardHistory", le32(7)},
                       Format{"unreadable", {1}, false}, Format{"empty", {}}});
  auto snapshot = clipboard_snapshot(*board_, *clock_);
  ASSERT_TRUE(snapshot);
  ASSERT_TRUE(clipboard_restore(*board_, *clock_, std::move(*snapshot)));
  std::vector<std::string> names;
  for (const auto& [name, data] : content()) {
    names.push_back(name);
    if (name == "CanIncludeInClipboardHistory") {
      EXPECT_EQ(data, le32(7));
    }
  }
  // The synthesised formats were saved too, and came back as set ones.
  EXPECT_EQ(names, (std::vector<std::string>{"text/plain;charset=utf-8", "CanIncludeInClipboardHistory", "CF_LOCALE",
                                             "CF_TEXT", "CF_OEMTEXT", "ExcludeClipboardContentFromMonitorProcessing",
                                             "CanUploadToCloudClipboard"}));
}

TEST_F(ClipboardIoTest, SixtyFourMebibytesAreKeptAndOneByteMoreIsNot) {
  // The limit is inclusive: exactly kMaxSavedFormatBytes is kept, while one byte more drops that
  // format alone and the small one after it is still saved.
  for (std::size_t size : {kMaxSavedFormatBytes, kMaxSavedFormatBytes + 1}) {
    board_->set_formats({Format{"big", std::vector<std::uint8_t>(size, 0x5A)}, Format{"small", {1}}});
    auto snapshot = clipboard_snapshot(*board_, *clock_);
    ASSERT_TRUE(snapshot);
    const bool kept = snapshot->formats.size() == 2 && snapshot->formats[0].data.size() == size;
    EXPECT_EQ(kept, size == kMaxSavedFormatBytes) << size;
    EXPECT_EQ(snapshot->formats.back().data, (std::vector<std::uint8_t>{1}));
  }
}

TEST_F(ClipboardIoTest, AClipboardHeldOpenElsewhereIsRetriedForAbout200Milliseconds) {
  board_->write_text("x");
  // Held for 100 ms with a try every 5 ms: attempts at 0, 5 … 100 ms make 21, the last of which
  // opens.
  board_->hold_open_for(100ms);
  auto snapshot = advancing([&] { return clipboard_snapshot(*board_, *clock_); });
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(board_->open_attempts(), 21u) << "opens at 0, 5, … 100 ms";

  board_->hold_open_for(1s);
  const SteadyTime start = clock_->now();
  snapshot = advancing([&] { return clipboard_snapshot(*board_, *clock_); });
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error(), "OpenClipboard failed: Access is denied.");
  // open_attempts counts across both snapshots: 21 before plus 40 here, the tries at 0 to 195 ms,
  // after which the snapshot returns the platform's error.
  EXPECT_EQ(board_->open_attempts(), 61u);
  EXPECT_EQ(clock_->now() - start, 195ms) << "39 pauses, none after the last attempt";
  // The restore cannot open either, because the one-second hold has not ended on the stepping
  // clock.
  EXPECT_FALSE(advancing([&] { return clipboard_restore(*board_, *clock_, ClipboardSnapshot{}); }));
  EXPECT_EQ(board_->read_text(), "x") << "a restore that cannot open changes nothing";
}

TEST_F(ClipboardIoTest, StampingAddsTheMarksToTheCopyAndReadingTakesTheText) {
  board_->write_text("copied");
  // Stamping adds the three marks to what is already on the board without touching the text.
  stamp_history_opt_out(*board_, *clock_);
  auto now = content();
  ASSERT_EQ(now.size(), 7u);
  // In the view's order, the first mark comes straight after the written text format.
  EXPECT_EQ(now[1].first, "ExcludeClipboardContentFromMonitorProcessing");
  EXPECT_EQ(read_clipboard_text(*board_, *clock_), "copied");

  board_->hold_open_for(1s);
  // Stamping returns nothing, so the lambda returns 0 for advancing; its failure shows only in the
  // log.
  advancing([&] {
    stamp_history_opt_out(*board_, *clock_);
    return 0;
  });
  EXPECT_EQ(logged().back(), "korva text_io: history opt-out skipped: OpenClipboard failed: Access is denied.");
  // Reading gives none when the clipboard cannot be opened, not an empty string.
  EXPECT_EQ(advancing([&] { return read_clipboard_text(*board_, *clock_); }), std::nullopt);
}

// A clipboard whose Unicode text block is given as it is, to read blocks the
// simulated desktop would never hold.
class RawTextClipboard final : public platform::FormatClipboard, public platform::OpenedClipboard {
 public:
  // Serves one fixed block as Unicode text for any format asked for; every write is refused and
  // registering a format yields 0.
  explicit RawTextClipboard(std::vector<std::uint8_t> block) : block_(std::move(block)) {}
  std::expected<std::unique_ptr<platform::OpenedClipboard>, std::string> open() override {
    // The opened view forwards each query to the clipboard object, which must outlive it.
    struct View final : platform::OpenedClipboard {
      RawTextClipboard& c;
      explicit View(RawTextClipboard& c) : c(c) {}
      std::vector<std::uint32_t> formats() override { return c.formats(); }
      bool is_available(std::uint32_t f) override { return c.is_available(f); }
      std::optional<std::size_t> data_size(std::uint32_t f) override { return c.data_size(f); }
      std::optional<std::vector<std::uint8_t>> data(std::uint32_t f) override { return c.data(f); }
      std::unique_ptr<platform::ClipboardBitmap> copy_bitmap() override { return nullptr; }
      std::expected<void, std::string> empty() override { return {}; }
      bool set_data(std::uint32_t, std::span<const std::uint8_t>) override { return false; }
      bool set_bitmap(std::unique_ptr<platform::ClipboardBitmap>) override { return false; }
    };
    return std::make_unique<View>(*this);
  }
  std::uint32_t register_format(std::string_view) override { return 0; }
  std::uint64_t sequence_number() override { return 0; }
  std::vector<std::uint32_t> formats() override { return {cf::kUnicodeText}; }
  bool is_available(std::uint32_t f) override { return f == cf::kUnicodeText; }
  std::optional<std::size_t> data_size(std::uint32_t) override { return block_.size(); }
  std::optional<std::vector<std::uint8_t>> data(std::uint32_t) override { return block_; }
  std::unique_ptr<platform::ClipboardBitmap> copy_bitmap() override { return nullptr; }
  std::expected<void, std::string> empty() override { return {}; }
  bool set_data(std::uint32_t, std::span<const std::uint8_t>) override { return false; }
  bool set_bitmap(std::unique_ptr<platform::ClipboardBitmap>) override { return false; }

 private:
  std::vector<std::uint8_t> block_;
};

TEST(ReadClipboardTextTest, TheTextEndsAtTheFirstNulOrTheBlockAndBadUnitsAreReplaced) {
  FakeClock clock;
  // In order: the text ends at the first NUL; text without a NUL runs to the block's end; an odd
  // final byte is dropped; a lone high surrogate becomes the replacement character with z kept; an
  // empty block reads as empty text.
  const std::pair<std::vector<std::uint8_t>, std::string> cases[] = {
      {utf16(std::u16string_view(u"ab\0cd", 5)), "ab"},
      {utf16(u"no end"), "no end"},
      {[] {
         auto b = utf16(u"x");
         b.push_back(0x41);  // half a unit at the end is left out
         return b;
       }(),
       "x"},
      {utf16(std::u16string_view(u"\xD800z", 2)), "\xEF\xBF\xBDz"},
      {{}, ""},
  };
  for (const auto& [block, text] : cases) {
    RawTextClipboard clipboard(block);
    EXPECT_EQ(read_clipboard_text(clipboard, clock), text);
  }
  // A clipboard that refuses every format leaves no opt-out mark written.
  RawTextClipboard refusing({});
  auto opened = refusing.open();
  // Every set_data is refused, so add_history_opt_out_formats reports 0 marks written.
  EXPECT_EQ(add_history_opt_out_formats(refusing, **opened, {}), 0u);
}

TEST(NonBlankTextTest, TrailingNulsGoAndBlankTextIsNone) {
  // Trailing NULs are stripped, and text of nothing but whitespace, Unicode spaces included,
  // becomes none; other text keeps its own spaces and newline.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::string("Hello\0\0", 7), "Hello"},
      {std::string(" \t \0\0", 5), std::nullopt},
      {std::string("\0", 1), std::nullopt},
      {std::string(" kept \n"), std::string(" kept \n")},
      {std::nullopt, std::nullopt},
      {std::string("\u00a0\u2003"), std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(non_blank_text(in), out);
}

}  // namespace
}  // namespace korva::crosslang_actions
