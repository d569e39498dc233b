// Reading conversations off real windows on the X display :99: the GTK chat
// window (platform/tests/support/chat_window.cpp) through the accessibility
// bus, the same window without accessibility through XGetImage and tesseract,
// a static chat page in Chromium, a minimised window, and a recognition that
// outlives its read. In process and through tools/korva-ipc --platform linux.
#include "platform/tests/screen_test_support_linux.h"

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "crosslang/read_conversation.h"
#include "platform/linux/atspi_accessibility.h"
#include "platform/linux/x11_desktop.h"
#include "screen_test_support.h"

namespace korva::crosslang {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using platform::linux_impl::AtspiAccessibility;
using platform::linux_impl::TesseractOcr;
using platform::linux_impl::testing::ChatWindow;
using platform::linux_impl::testing::ChromiumPage;
using platform::linux_impl::testing::eventually;
using platform::linux_impl::testing::ScratchDir;
using platform::linux_impl::x11::testing::DisplayLock;
using platform::linux_impl::x11::testing::on_display;

const std::vector<std::string> kTexts{"Are we still meeting at the station tomorrow?", "Yes, at nine by the main entrance.",
                                      "Great, we will bring the tickets.", "Perfect, see you there!"};
const std::vector<MessageSender> kSenders{MessageSender::Them, MessageSender::Me, MessageSender::Them,
                                          MessageSender::Me};

std::vector<std::string> texts_of(const ScreenConversation& c) {
  std::vector<std::string> out;
  for (const ScreenMessage& m : c.messages) out.push_back(m.text);
  return out;
}
std::vector<MessageSender> senders_of(const ScreenConversation& c) {
  std::vector<MessageSender> out;
  for (const ScreenMessage& m : c.messages) out.push_back(m.sender);
  return out;
}

// Threads of this process.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Threads of this process with that name.
std::size_t threads_named(const std::string& name) {
  std::size_t n = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++n;
  }
  return n;
}

class LinuxScreen : public ::testing::Test {
 protected:
  ScreenReaderDeps deps(std::shared_ptr<Clock> clock = real_clock()) const {
    ScreenReaderDeps d;
    d.windows = desktop_.foreground;
    d.accessibility = std::make_shared<AtspiAccessibility>(desktop_.window_owner);
    d.capture = desktop_.capture;
    d.ocr = std::make_shared<TesseractOcr>([] { return std::vector<std::string>{"en-US"}; });
    d.clock = std::move(clock);
    return d;
  }
  // Shows the chat window and, when it is accessible, waits until its
  // toolkit has joined the bus.
  std::uint64_t show_chat(bool accessible, int filler = 0) {
    chat_.emplace(scratch_.path(), "Anna - Chat", accessible, filler);
    auto id = chat_->wait_ready();
    if (!id) {
      ADD_FAILURE() << "the chat window did not show";
      return 0;
    }
    if (accessible) {
      AtspiAccessibility accessibility(desktop_.window_owner);
      auto reader = accessibility.open_reader();
      EXPECT_TRUE(reader.has_value()) << reader.error().display();
      if (reader) {
        EXPECT_TRUE(eventually([&] { return (*reader)->snapshot(*id).has_value(); })) << "not on the bus";
      }
    }
    return *id;
  }
  void minimise(std::uint64_t id) {
    ASSERT_EQ(on_display({"xdotool", "windowminimize", std::to_string(id)}), 0);
    ASSERT_TRUE(eventually([&] {
      auto info = desktop_.foreground->window_info(id);
      return info && info->minimised;
    }));
    auto front = desktop_.foreground->foreground_window();
    EXPECT_TRUE(!front || front->id != id) << "a minimised window is never the foreground window";
  }

  // Runs korva-ipc --platform linux over `lines`; its output and errors.
  std::pair<std::string, std::string> harness(const std::vector<std::string>& lines) {
    const fs::path data = scratch_.path() / ("harness-" + std::to_string(++harness_runs_));
    SpawnOptions o;
    o.program = KORVA_IPC_HARNESS;
    o.args = {"--data-dir", data.string(), "--platform", "linux", "--log-stderr"};
    o.set_env = platform::linux_impl::testing::accessibility_bus_env();
    o.set_env["DISPLAY"] = platform::linux_impl::x11::testing::kTestDisplay;
    o.set_env["LANG"] = "en_US.UTF-8";
    auto child = spawn(o);
    if (!child) {
      ADD_FAILURE() << child.error();
      return {};
    }
    std::string input;
    for (const std::string& l : lines) input += l + "\n";
    write_all(child->stdin_fd(), input.data(), input.size());
    child->close_stdin();
    std::string err;
    std::thread errors([&err, fd = child->take_stderr()] {
      char buf[4096];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) err.append(buf, static_cast<std::size_t>(n));
      ::close(fd);
    });
    std::string out;
    int fd = child->take_stdout();
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    errors.join();
    auto status = child->wait_for(*real_clock(), 60s);
    EXPECT_TRUE(status && status->success()) << err;
    return {out, err};
  }
  static json answer(const std::string& out, int id) {
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);) {
      json j = json::parse(l, nullptr, false);
      if (j.is_object() && j.value("id", json()) == id) return j;
    }
    ADD_FAILURE() << "no answer " << id << " in " << out;
    return json();
  }
  // The harness's reads run on its real clock; their bound only cuts off a read
  // that hangs, since how long recognition takes depends on the machine and on
  // the sanitizer a test build carries (some 20 s under the thread one).
  static std::string read_line(int id, const std::string& app, const std::string& mode) {
    return json{{"id", id}, {"sim", "screen_read"},
                {"args", {{"app", app}, {"title", "Anna - Chat"}, {"mode", mode}, {"timeout_ms", 60000}}}}
        .dump();
  }
  static void expect_chat(const json& reply, const std::string& method) {
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    const json& c = reply["value"];
    EXPECT_EQ(c["method"], method);
    EXPECT_EQ(c["contact"], "Anna");
    std::vector<std::string> texts, senders;
    for (const json& m : c["messages"]) {
      texts.push_back(m["text"]);
      senders.push_back(m["sender"]);
    }
    EXPECT_EQ(texts, kTexts);
    EXPECT_EQ(senders, (std::vector<std::string>{"Them", "Me", "Them", "Me"}));
  }

  // Sets the desktop's accessibility switch; a failure names the bus's reason.
  static ::testing::AssertionResult set_switch(bool on) {
    auto set = platform::linux_impl::set_desktop_accessibility(on);
    if (set) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "switching accessibility " << (on ? "on" : "off") << ": "
                                         << set.error().display();
  }

  DisplayLock lock_;
  ScratchDir scratch_{"korva-linux-screen"};
  platform::linux_impl::x11::X11Backends desktop_ =
      platform::linux_impl::x11::make_x11_backends(platform::linux_impl::x11::testing::kTestDisplay);
  std::optional<ChatWindow> chat_;
  int harness_runs_ = 0;
};

const ReadOptions kRelaxedRead{std::chrono::seconds(10), 12, ReadMode::UiaThenOcr};

TEST_F(LinuxScreen, TheGtkChatIsReadFromItsTreeOrItsPictureAndAMinimisedOneIsNotFound) {
  KORVA_REQUIRE_ACCESSIBILITY_BUS();
  KORVA_REQUIRE_TESSERACT();
  const std::uint64_t id = show_chat(true);
  ASSERT_NE(id, 0u);
  const ReadTarget target{"chat_window", "Anna - Chat", std::nullopt};

  testing::LogCapture logs;
  // The reading is under test here, not its deadline (tested apart): a loaded machine may take
  // longer than the usual 1.5 s to draw the window and recognise its picture.
  auto tree = read_conversation(deps(), target, kRelaxedRead);
  ASSERT_TRUE(tree.has_value()) << tree.error().display();
  EXPECT_EQ(tree->method, ReadMethod::Uia);
  EXPECT_EQ(texts_of(*tree), kTexts);
  EXPECT_EQ(senders_of(*tree), kSenders);
  EXPECT_EQ(tree->contact, "Anna");
  EXPECT_EQ(tree->title, "Anna - Chat");
  ASSERT_TRUE(tree->compose_rect.has_value()) << "the compose entry is found, never read";
  const auto logged = logs.messages(kContextTarget);
  ASSERT_FALSE(logged.empty());
  EXPECT_TRUE(std::regex_match(logged.back(), std::regex(R"(korva context: 4 messages \(135 chars\) via Uia in \d+ ms)")))
      << logged.back();

  // The same window through the harness: its tree, then its picture alone.
  auto [out, err] = harness({read_line(1, "chat_window", "UiaThenOcr"), read_line(2, "chat_window", "OcrOnly")});
  expect_chat(answer(out, 1), "Uia");
  expect_chat(answer(out, 2), "Ocr");
  EXPECT_TRUE(std::regex_search(err, std::regex(R"(korva context: 4 messages \(135 chars\) via Uia in \d+ ms)"))) << err;
  EXPECT_EQ(out.find("secret draft"), std::string::npos);

  ASSERT_NO_FATAL_FAILURE(minimise(id));
  for (ReadMode mode : {ReadMode::UiaThenOcr, ReadMode::OcrOnly}) {
    auto gone = read_conversation(deps(), target, ReadOptions{1500ms, 12, mode});
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().display(), "target window not found");
  }
  auto [minimised_out, ignored] = harness({read_line(3, "chat_window", "UiaThenOcr")});
  EXPECT_EQ(answer(minimised_out, 3), json::parse(R"({"id":3,"ok":false,"error":"target window not found"})"));
}

// A clock that stands still: a read on it has all the time recognition takes,
// however slow the machine, and ends when the reader answers.
class StandingClock final : public Clock {
 public:
  SteadyTime now() const override { return at_; }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  void sleep_for(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }

 protected:
  void wait_step(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, SteadyTime) override {
    cv.wait_for(lock, 5ms);
  }

 private:
  const SteadyTime at_ = std::chrono::steady_clock::now();
};

TEST_F(LinuxScreen, WithItsAccessibilityOffTheChatIsReadFromItsPicture) {
  KORVA_REQUIRE_ACCESSIBILITY_BUS();
  KORVA_REQUIRE_TESSERACT();
  // The switch lives on the services' session bus, which outlasts every test
  // run: one that was stopped before it could switch it off must not decide
  // what this read finds.
  ASSERT_TRUE(set_switch(false));
  ASSERT_NE(show_chat(false), 0u);
  auto read = read_conversation(deps(std::make_shared<StandingClock>()),
                                ReadTarget{"chat_window", "Anna - Chat", std::nullopt}, kRelaxedRead);
  ASSERT_TRUE(read.has_value()) << read.error().display();
  EXPECT_EQ(read->method, ReadMethod::Ocr);
  EXPECT_EQ(texts_of(*read), kTexts);
  EXPECT_EQ(senders_of(*read), kSenders);
  EXPECT_EQ(read->contact, "Anna");
  EXPECT_EQ(platform::linux_impl::desktop_accessibility_enabled(), false) << "the read left the switch on";

  auto [out, err] = harness({read_line(1, "chat_window", "UiaThenOcr")});
  expect_chat(answer(out, 1), "Ocr");
}

// The real clock, moved forward by the test at once when it likes.
class JumpingClock final : public Clock {
 public:
  SteadyTime now() const override {
    return std::chrono::steady_clock::now() + std::chrono::nanoseconds(offset_.load());
  }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  void sleep_for(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
  void jump(std::chrono::nanoseconds d) { offset_ += d.count(); }

 protected:
  void wait_step(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, SteadyTime) override {
    cv.wait_for(lock, 5ms);
  }

 private:
  std::atomic<std::int64_t> offset_{0};
};

// Passes recognition through and reports when it consults its stop for the
// first time (it is then working through the page), how it ended, and how
// often it went on asking after the stop had said yes.
class WatchedOcr final : public platform::Ocr {
 public:
  explicit WatchedOcr(std::shared_ptr<platform::Ocr> real) : real_(std::move(real)) {}
  std::unique_ptr<platform::OcrEngine> engine_for_profile_languages() override {
    auto engine = real_->engine_for_profile_languages();
    if (!engine) return nullptr;
    return std::make_unique<Engine>(*this, std::move(engine));
  }
  std::promise<void> started;
  std::promise<std::string> ended;  // the error (empty: none)
  std::atomic<int> asked_after_yes{0};

 private:
  class Engine final : public platform::OcrEngine {
   public:
    Engine(WatchedOcr& owner, std::unique_ptr<platform::OcrEngine> real) : owner_(owner), real_(std::move(real)) {}
    std::optional<std::uint32_t> max_image_dimension() override { return real_->max_image_dimension(); }
    std::expected<std::vector<std::optional<platform::OcrLine>>, platform::OcrError> recognize(
        const platform::BgraImage& image, const std::function<bool()>& stop) override {
      bool asked = false, said_yes = false;
      auto watched_stop = [&] {
        if (!asked) owner_.started.set_value();
        asked = true;
        if (said_yes) ++owner_.asked_after_yes;
        said_yes = said_yes || stop();
        return said_yes;
      };
      auto lines = real_->recognize(image, watched_stop);
      owner_.ended.set_value(lines ? std::string() : lines.error().display());
      return lines;
    }

   private:
    WatchedOcr& owner_;
    std::unique_ptr<platform::OcrEngine> real_;
  };
  std::shared_ptr<platform::Ocr> real_;
};

TEST_F(LinuxScreen, ARecognitionStillRunningTwoSecondsPastTheDeadlineIsStoppedAndLeavesNoThread) {
  KORVA_REQUIRE_X11_DISPLAY();
  KORVA_REQUIRE_TESSERACT();
  // A long conversation keeps the recogniser busy for a while.
  ASSERT_NE(show_chat(false, 40), 0u);
  auto clock = std::make_shared<JumpingClock>();
  ScreenReaderDeps d = deps(clock);
  auto watched = std::make_shared<WatchedOcr>(d.ocr);
  d.ocr = watched;
  auto started = watched->started.get_future();
  auto ended = watched->ended.get_future();

  // Some runtimes (the thread sanitizer's, for one) start a helper thread of
  // their own with the process's first thread: start one first, so that the
  // count before holds it too.
  std::thread([] {}).join();
  const std::size_t readers_before = threads_named("korva-context");
  const std::size_t threads_before = thread_count();
  std::thread stall([&] {
    // Once recognition works through the page, the read's 1.5 s and the 2 s
    // after it pass at once.
    if (started.wait_for(30s) == std::future_status::ready) clock->jump(4s);
  });
  auto read = read_conversation(d, ReadTarget{"chat_window", "Anna - Chat", std::nullopt},
                                ReadOptions{1500ms, 12, ReadMode::OcrOnly});
  stall.join();
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().display(), "the app did not answer in time");

  // The recogniser asks its stop between words: the first yes ends it there,
  // in the middle of the page, and it asks no more. (Bounded waits for what
  // the test looks at; a loaded machine may take its time.)
  ASSERT_EQ(ended.wait_for(30s), std::future_status::ready) << "the recogniser was not stopped";
  EXPECT_EQ(ended.get(), "Recognize: stopped: the read's time is up");
  EXPECT_EQ(watched->asked_after_yes.load(), 0) << "went on after the stop said yes";
  EXPECT_TRUE(eventually([&] { return threads_named("korva-context") == readers_before; }, 20s))
      << "the reading thread lingers";
  EXPECT_TRUE(eventually([&] { return thread_count() <= threads_before; }, 20s))
      << thread_count() << " threads now, " << threads_before << " before: the recogniser left some";
}

TEST_F(LinuxScreen, AChromiumChatPageIsWokenAndReadFromItsTree) {
  KORVA_REQUIRE_ACCESSIBILITY_BUS();
  const fs::path page = scratch_.path() / "chat.html";
  {
    std::ofstream html(page);
    html << R"(<!doctype html><html><head><meta charset="utf-8"><title>Anna - Chat</title>
<style>body{font:20px sans-serif;margin:0} .m{margin:10px} .mine{margin-left:200px} input{width:90%}</style></head>
<body><h1>Conversation</h1><div role="log" aria-label="Messages">
<div role="article" class="m"><button>Anna</button> <span>10:41</span><p>Are we still meeting at the station tomorrow?</p></div>
<div role="article" class="m mine"><button>Ben</button> <span>10:42</span><p>Yes, at nine by the main entrance.</p></div>
<div role="article" class="m"><button>Anna</button> <span>10:44</span><p>Great, we will bring the tickets.</p></div>
<div role="article" class="m mine"><button>Ben</button> <span>10:45</span><p>Perfect, see you there!</p></div>
</div><input aria-label="Message" value="secret draft never read"></body></html>)";
  }
  // Chromium reads the desktop's accessibility switch when it starts, and
  // builds its page's tree when the switch is on. The person's switch is off:
  // the browser starts with it on, then it goes off again, and each read
  // switches it on only while it waits for the tree. Every state is set here,
  // whatever an earlier run stopped midway left on the services' bus; a
  // failure on the way still leaves the switch off, as the person has it.
  struct SwitchOffOnLeaving {
    ~SwitchOffOnLeaving() { (void)platform::linux_impl::set_desktop_accessibility(false); }
  } switch_off_on_leaving;
  ASSERT_TRUE(set_switch(true));
  ChromiumPage chromium(scratch_.path() / "chromium", page);

  std::optional<std::uint64_t> window;
  ASSERT_TRUE(eventually(
      [&] {
        for (const auto& w : desktop_.foreground->visible_windows())
          if (w.title == "Anna - Chat" && w.exe_path && w.exe_path->ends_with("/chromium")) window = w.id;
        return window.has_value();
      },
      60s))
      << "no Chromium window";
  ASSERT_TRUE(set_switch(false));
  const ReadTarget target{"chromium", "Anna - Chat", std::nullopt};
  std::expected<ScreenConversation, ContextError> read = std::unexpected(ContextError::of(ContextError::Kind::Other));
  // The browser joins the bus a moment after its window shows.
  ASSERT_TRUE(eventually([&] { return (read = read_conversation(deps(), target, ReadOptions{5000ms, 12, ReadMode::UiaOnly})).has_value(); }, 60s))
      << read.error().display();
  EXPECT_EQ(read->method, ReadMethod::Uia);
  EXPECT_EQ(texts_of(*read), kTexts);
  EXPECT_EQ(senders_of(*read), kSenders);
  EXPECT_EQ(read->contact, "Anna");

  auto reader = AtspiAccessibility(desktop_.window_owner).open_reader();
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ((*reader)->render_widgets(*window), std::vector<std::uint64_t>{*window}) << "a browser engine to wake";

  auto [out, err] = harness({read_line(1, "chromium", "UiaOnly")});
  expect_chat(answer(out, 1), "Uia");
  EXPECT_EQ(out.find("secret draft"), std::string::npos);
  EXPECT_EQ(platform::linux_impl::desktop_accessibility_enabled(), false) << "korva's read left the switch on";
}

}  // namespace
}  // namespace korva::crosslang
