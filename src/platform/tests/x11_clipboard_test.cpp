// The X11 clipboard against a real X server (Xvfb :99), with xclip as the
// other programs that write and read it.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <thread>

#include "platform/linux/x11_clipboard.h"
#include "platform/named_format_clipboard.h"
#include "x11_test_support.h"

namespace korva::platform::linux_impl::x11 {
namespace {

using namespace std::chrono_literals;
using testing::DisplayLock;
using testing::on_display;
using testing::output_on_display;

std::optional<std::string> xclip_out(const std::string& target = {}) {
  std::vector<std::string> argv{"xclip", "-o", "-selection", "clipboard"};
  if (!target.empty()) argv.insert(argv.end(), {"-t", target});
  return output_on_display(argv);
}

// Puts `data` on the clipboard as another program would; xclip serves it
// until another owner comes. Its keeper takes the clipboard after the command
// has returned, so this waits until the clipboard gives `data`.
void xclip_in(const std::string& data, const std::string& target = {}) {
  std::vector<std::string> argv{"xclip", "-i", "-selection", "clipboard"};
  if (!target.empty()) argv.insert(argv.end(), {"-t", target});
  ASSERT_TRUE(testing::input_on_display(argv, data));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (xclip_out(target) != data) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "xclip did not take the clipboard";
    std::this_thread::sleep_for(20ms);
  }
}

class X11ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVA_REQUIRE_X11_DISPLAY();
    lock_.emplace();
    clipboard_ = std::make_unique<X11Clipboard>(testing::kTestDisplay);
  }
  void TearDown() override {
    // The last owner (xclip or our keeper) lets go.
    if (clipboard_) (void)clipboard_->clear();
  }
  std::optional<DisplayLock> lock_;
  std::unique_ptr<X11Clipboard> clipboard_;
};

TEST_F(X11ClipboardTest, TextWrittenHereIsServedToOthersAndTheirsIsReadHere) {
  const std::uint64_t start = clipboard_->change_count();
  ASSERT_TRUE(clipboard_->write_text("héllo wörld").has_value());
  const std::uint64_t written = clipboard_->change_count();
  EXPECT_GT(written, start);
  EXPECT_EQ(clipboard_->change_count(), written) << "reading the counter changes nothing";
  EXPECT_EQ(xclip_out(), "héllo wörld");
  EXPECT_EQ(xclip_out("STRING"), "h\xE9llo w\xF6rld") << "STRING is Latin-1";
  EXPECT_EQ(clipboard_->read_text(), "héllo wörld");

  xclip_in("from another program");
  EXPECT_GT(clipboard_->change_count(), written);
  EXPECT_EQ(clipboard_->read_text(), "from another program");
  EXPECT_FALSE(clipboard_->read_image().has_value());

  ASSERT_TRUE(clipboard_->clear().has_value());
  auto empty = clipboard_->read_text();
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "the clipboard is empty");
  EXPECT_FALSE(xclip_out().has_value());
}

TEST_F(X11ClipboardTest, LargeTextsTravelIncrementallyBothWays) {
  std::string big(3 * 1024 * 1024 + 17, 'x');
  for (std::size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>('a' + (i / 1000) % 26);
  ASSERT_TRUE(clipboard_->write_text(big).has_value());
  auto out = xclip_out();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->size(), big.size());
  EXPECT_TRUE(*out == big);
  std::string other = big;
  other[12345] = '#';
  xclip_in(other);
  auto in = clipboard_->read_text();
  ASSERT_TRUE(in.has_value()) << in.error();
  EXPECT_EQ(in->size(), other.size());
  EXPECT_TRUE(*in == other);
}

TEST_F(X11ClipboardTest, PicturesGoAsPngAndComeBack) {
  ClipboardImage image{3, 2, {}};
  for (int i = 0; i < 3 * 2 * 4; ++i) image.rgba.push_back(static_cast<std::uint8_t>(i * 10));
  ASSERT_TRUE(clipboard_->write_image(image).has_value());
  auto png = xclip_out("image/png");
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(clipboard_->read_image(), image);
  EXPECT_FALSE(clipboard_->read_text().has_value());
  EXPECT_FALSE(clipboard_->write_image(ClipboardImage{2, 2, {1, 2, 3}}).has_value()) << "pixels do not match the size";
}

TEST_F(X11ClipboardTest, ASnapshotKeepsEveryFormatAndIsServedAgainWhenRestored) {
  xclip_in("<b>bold</b>", "text/html");
  auto snapshot = clipboard_->snapshot(64 * 1024);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  ASSERT_EQ(snapshot->formats.size(), 1u);
  EXPECT_EQ(snapshot->formats[0].name, "text/html");
  EXPECT_EQ(std::string(snapshot->formats[0].data.begin(), snapshot->formats[0].data.end()), "<b>bold</b>");
  auto small = clipboard_->snapshot(4);
  ASSERT_TRUE(small.has_value());
  EXPECT_TRUE(small->formats.empty()) << "a format over the limit is left out";

  ASSERT_TRUE(clipboard_->write_text("the transcript").has_value());
  auto ours = clipboard_->snapshot(64 * 1024);
  ASSERT_TRUE(ours.has_value());
  std::vector<std::string> names;
  for (const auto& f : ours->formats) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "text/plain"}));

  ASSERT_TRUE(clipboard_->restore(*snapshot).has_value());
  EXPECT_EQ(xclip_out("text/html"), "<b>bold</b>");
  ASSERT_TRUE(clipboard_->restore(*ours).has_value());
  EXPECT_EQ(xclip_out(), "the transcript");
  // An empty snapshot restores an empty clipboard.
  ASSERT_TRUE(clipboard_->restore(ClipboardSnapshot{}).has_value());
  EXPECT_FALSE(xclip_out().has_value());
  auto none = clipboard_->snapshot(64);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->formats.empty());
}

// Records an owner's events; ends its loop once the clipboard is lost or after `limit` ticks.
class OwnerEvents final : public ClipboardOwnerEvents {
 public:
  void on_read() override { ++reads; }
  void on_lost() override { lost = true; }
  bool on_tick() override { return !lost && ++ticks < 400; }
  std::atomic<int> reads{0};
  std::atomic<bool> lost{false};
  std::atomic<int> ticks{0};
};

TEST_F(X11ClipboardTest, APublishedTextIsRenderedForEachReadUntilAnotherOwnerComes) {
  OwnerEvents events;
  std::atomic<std::uint64_t> published{0};
  std::atomic<bool> ready{false};
  std::thread owner_thread([&] {
    auto owner = clipboard_->create_owner();
    ASSERT_TRUE(owner.has_value()) << owner.error();
    auto count = (*owner)->publish("delayed transcript");
    ASSERT_TRUE(count.has_value()) << count.error();
    published = *count;
    ready = true;
    (*owner)->run(events, 25ms);
  });
  while (!ready) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(clipboard_->change_count(), published.load());
  auto targets = xclip_out("TARGETS");
  ASSERT_TRUE(targets.has_value());
  EXPECT_NE(targets->find("x-kde-passwordManagerHint"), std::string::npos) << *targets;
  EXPECT_EQ(events.reads, 0) << "asking for the targets is no read";
  EXPECT_EQ(xclip_out(), "delayed transcript");
  EXPECT_EQ(xclip_out("text/plain;charset=utf-8"), "delayed transcript");
  EXPECT_EQ(events.reads, 2);
  EXPECT_EQ(xclip_out("x-kde-passwordManagerHint"), "secret");
  EXPECT_EQ(events.reads, 2);

  xclip_in("someone else's");
  owner_thread.join();
  EXPECT_TRUE(events.lost);
  EXPECT_GT(clipboard_->change_count(), published.load());
  EXPECT_EQ(xclip_out(), "someone else's") << "a lost owner renders nothing when it goes";
}

TEST_F(X11ClipboardTest, AnOwnerThatGoesWhileOwningLeavesItsTextBehind) {
  {
    auto owner = clipboard_->create_owner();
    ASSERT_TRUE(owner.has_value()) << owner.error();
    ASSERT_TRUE((*owner)->publish("kept for good").has_value());
  }
  EXPECT_EQ(xclip_out(), "kept for good");
  EXPECT_EQ(clipboard_->read_text(), "kept for good");
}

TEST_F(X11ClipboardTest, TheFormatViewCopiesAnotherProgramsTextAndPutsItBackWithMarks) {
  // The adapter over the same clipboard, sharing it as the platform does.
  std::shared_ptr<X11Clipboard> shared(clipboard_.get(), [](X11Clipboard*) {});
  NamedFormatClipboard view(shared, shared, 64u * 1024 * 1024);
  xclip_in("grüß dich");
  const std::uint64_t before = view.sequence_number();
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> saved;
  {
    auto opened = view.open();
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_FALSE(view.open()) << "one opener at a time";
    for (std::uint32_t f : (*opened)->formats()) saved.emplace_back(f, *(*opened)->data(f));
  }
  EXPECT_EQ(view.sequence_number(), before) << "a look changes nothing";
  auto text = std::find_if(saved.begin(), saved.end(), [](const auto& f) { return f.first == clipboard_format::kUnicodeText; });
  ASSERT_NE(text, saved.end());
  EXPECT_EQ(text->second.size(), 20u) << "nine UTF-16 units and the NUL";

  ASSERT_TRUE(clipboard_->write_text("the program's own copy"));
  {
    auto opened = view.open();
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE((*opened)->empty());
    for (const auto& [format, data] : saved) EXPECT_TRUE((*opened)->set_data(format, data));
    const std::uint32_t mark = view.register_format("CanIncludeInClipboardHistory");
    EXPECT_TRUE((*opened)->set_data(mark, std::vector<std::uint8_t>{0, 0, 0, 0}));
  }
  EXPECT_GT(view.sequence_number(), before);
  EXPECT_EQ(xclip_out(), "grüß dich");
  // The history mark is served as the one clipboard managers here honour.
  EXPECT_EQ(xclip_out("x-kde-passwordManagerHint"), "secret");
  auto targets = xclip_out("TARGETS");
  ASSERT_TRUE(targets.has_value());
  EXPECT_EQ(targets->find("CanIncludeInClipboardHistory"), std::string::npos) << *targets;
}

// Which restores carry the clipboard managers' mark, and that content with a
// mark of its own keeps it as it was.
TEST_F(X11ClipboardTest, ARestoreNamingAHistoryMarkIsServedWithThePasswordManagerHint) {
  auto text = [](std::string name, std::string data) {
    return ClipboardFormat{std::move(name), std::vector<std::uint8_t>(data.begin(), data.end())};
  };
  struct Case {
    const char* what;
    ClipboardSnapshot snapshot;
    std::optional<std::string> hint;  // what x-kde-passwordManagerHint gives
  };
  const Case cases[] = {
      {"the person's content, put back by the actions",
       {{text("UTF8_STRING", "mine"), text("ExcludeClipboardContentFromMonitorProcessing", std::string("\1\0\0\0", 4)),
         text("CanIncludeInClipboardHistory", std::string(4, '\0')),
         text("CanUploadToCloudClipboard", std::string(4, '\0'))}},
       "secret"},
      {"a copy that a password manager marked already",
       {{text("UTF8_STRING", "mine"), text("x-kde-passwordManagerHint", "secret-of-its-own"),
         text("CanIncludeInClipboardHistory", std::string(4, '\0'))}},
       "secret-of-its-own"},
      {"content without a mark", {{text("UTF8_STRING", "mine")}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(clipboard_->restore(c.snapshot).has_value());
    EXPECT_EQ(xclip_out(), "mine");
    EXPECT_EQ(xclip_out("x-kde-passwordManagerHint"), c.hint);
    auto targets = xclip_out("TARGETS");
    ASSERT_TRUE(targets.has_value());
    for (const char* name : {"ExcludeClipboardContentFromMonitorProcessing", "CanIncludeInClipboardHistory",
                             "CanUploadToCloudClipboard"})
      EXPECT_EQ(targets->find(name), std::string::npos) << name << " in " << *targets;
  }
}

// The test owner that offers a huge picture by the incremental transfer
// (tests/support/clipboard_flood_owner.cpp), while it runs.
class FloodOwner {
 public:
  FloodOwner(std::uint64_t bytes, std::uint64_t announced, int piece_delay_ms = 0) {
    SpawnOptions o;
    o.program = KORVA_CLIPBOARD_FLOOD_OWNER;
    o.args = {std::to_string(bytes), std::to_string(announced), std::to_string(piece_delay_ms)};
    o.set_env["DISPLAY"] = testing::kTestDisplay;
    auto child = spawn(o);
    if (!child) throw std::runtime_error(child.error());
    child_ = std::move(*child);
    fd_ = child_.take_stdout();
  }
  ~FloodOwner() {
    child_.close_stdin();
    if (!child_.wait_for(*real_clock(), std::chrono::seconds(5))) child_.kill();
    ::close(fd_);
  }
  // Waits (10 s at most) for the owner's "ready".
  bool ready() {
    std::string out;
    char c;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      if (::read(fd_, &c, 1) != 1) return false;
      out.push_back(c);
      if (out.ends_with("ready\n")) return true;
    }
    return false;
  }

 private:
  Child child_;
  int fd_ = -1;
};

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A 200 MB picture on the clipboard, announced with its size, understated,
// or trickled out slowly: the snapshot leaves it out without reading it
// whole, keeps the small text beside it, and the clipboard reads normally
// afterwards.
TEST_F(X11ClipboardTest, ASnapshotLeavesOutATargetPastTheLimitWithoutReadingIt) {
  constexpr std::uint64_t k200MB = 200'000'000;
  struct Case {
    const char* what;
    std::uint64_t announced;
    int piece_delay_ms;
    std::size_t limit;
    std::chrono::seconds longest;
  };
  const Case cases[] = {
      {"the size announced", k200MB, 0, 8u << 20, 20s},
      {"a size far too small announced", 1000, 0, 8u << 20, 20s},
      // 256 pieces of 256 KiB, 50 ms apart, before the limit is reached: the
      // snapshot's one second ends it long before.
      {"pieces that trickle in", 1000, 50, 64u << 20, 8s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FloodOwner owner(k200MB, c.announced, c.piece_delay_ms);
    ASSERT_TRUE(owner.ready());
    X11Clipboard clipboard(testing::kTestDisplay, 2s, 1s);
    const long rss_before = peak_rss_kib();
    const auto started = std::chrono::steady_clock::now();
    auto snapshot = clipboard.snapshot(c.limit);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
    ASSERT_EQ(snapshot->formats.size(), 1u);
    EXPECT_EQ(snapshot->formats[0].name, "UTF8_STRING");
    EXPECT_EQ(std::string(snapshot->formats[0].data.begin(), snapshot->formats[0].data.end()), "small text");
    // Bounds far from what reading 200 MB takes, and far beyond what the
    // limits allow.
    EXPECT_LT(peak_rss_kib() - rss_before, 64 * 1024) << "KiB more at the peak";
    EXPECT_LT(took, c.longest);
    EXPECT_EQ(clipboard.read_text(), "small text") << "the reader is usable after an unfinished transfer";
  }
  xclip_in("after the flood");
  EXPECT_EQ(clipboard_->read_text(), "after the flood");
}

}  // namespace
}  // namespace korva::platform::linux_impl::x11
