/*
 * Tests turning a window reading into a conversation and the threaded read around it.
 * assemble_conversation orders the candidate messages by their top edge, decides each one's sender
 * from its side, author and own flag, passes authors down to aligned messages, names the contact
 * and keeps the last messages up to a limit. read_conversation reads a simulated desktop on
 * another thread under a deadline, with a FakeClock and the real-time `eventually` loop
 * coordinating both threads, and logs one summary line. The last test feeds a read conversation
 * into ConversationMemory and checks what the store writes to disk.
 */
#include "crosslang/read_conversation.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/tests/support/at_scope_exit.h"
#include "crosslang/conversation_key.h"
#include "platform/sim/system_settings_sim.h"
#include "screen_test_support.h"
#include "shell/store.h"

namespace korva::crosslang {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Desktop;
using testing::LogCapture;
using Sender = MessageSender;

// ---- What the calling thread makes of a reading ----

MessageCandidate cand(std::string text, std::optional<std::string> author, double x, double y, double width = 30,
                      bool own = false) {
  // Every candidate box is 10 tall. Width defaults to 30, so a box starting at x 5 ends at 35.
  return MessageCandidate{std::move(text), std::move(author), Rect{x, y, width, 10}, own};
}

// The default area is 100 x 1000, so horizontal positions read directly as percentages of its
// width.
WindowReading reading(std::vector<MessageCandidate> messages, Rect area = Rect{0, 0, 100, 1000},
                      std::string window_title = "", std::optional<std::string> document_title = std::nullopt) {
  return WindowReading{std::nullopt, std::move(messages), std::move(window_title), std::move(document_title), area,
                       ReadMethod::Uia};
}

std::vector<Sender> senders(const ScreenConversation& c) {
  std::vector<Sender> out;
  for (const ScreenMessage& m : c.messages) out.push_back(m.sender);
  return out;
}

std::vector<std::optional<std::string>> authors(const ScreenConversation& c) {
  std::vector<std::optional<std::string>> out;
  for (const ScreenMessage& m : c.messages) out.push_back(m.author);
  return out;
}

// Records a failure but still returns an empty conversation, so the calling test reports its own
// expectations too.
ScreenConversation assemble(WindowReading r, std::uint64_t max_messages = 12) {
  auto c = assemble_conversation(std::move(r), max_messages);
  EXPECT_TRUE(c) << c.error().display();
  return c ? *c : ScreenConversation{};
}

// -0.0 and 0.0 compare equal, and "z" stays before "y", so equal top edges keep the reading order.
TEST(AssembleConversation, OrdersByTopEdgeOnlyWhenEveryBoxIsValid) {
  ScreenConversation sorted = assemble(reading({cand("c", {}, 5, 30), cand("a", {}, 5, 10), cand("b", {}, 50, 10),
                                                cand("z", {}, 5, -0.0), cand("y", {}, 5, 0.0)}));
  std::vector<std::string> texts;
  for (const auto& m : sorted.messages) texts.push_back(m.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"z", "y", "a", "b", "c"}));

  // One box of width 0: the reading order stands and that message has no side.
  ScreenConversation unsorted =
      assemble(reading({cand("late", {}, 60, 30), cand("none", {}, 5, 20, 0), cand("early", {}, 5, 10)}));
  texts.clear();
  for (const auto& m : unsorted.messages) texts.push_back(m.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"late", "none", "early"}));
  EXPECT_EQ(senders(unsorted), (std::vector<Sender>{Sender::Me, Sender::Unknown, Sender::Them}));
}

TEST(AssembleConversation, AuthorsPassDownToAlignedMessagesBelow) {
  struct Case {
    const char* what;
    double area_width;
    double second_x;
    bool inherits;
  };
  // The alignment tolerance grows with the area's width: 5 px matches and 9 px does not at width
  // 100, while 40 px matches and 60 px does not at width 1000. A NaN width falls back to 8 px, and
  // these cases are 7 px apart.
  const Case cases[] = {
      {"5 px apart in an area 100 wide", 100, 15, true},
      {"9 px apart in an area 100 wide", 100, 19, false},
      {"40 px apart in an area 1000 wide", 1000, 50, true},
      {"60 px apart in an area 1000 wide", 1000, 70, false},
      {"an area of unknown width aligns within 8 px", std::nan(""), 17, true},
  };
  for (const Case& c : cases) {
    ScreenConversation conv = assemble(reading(
        {cand("hi", "Ann", 10, 10, 30, true), cand("there", {}, c.second_x, 20), cand("again", {}, c.second_x, 30)},
        Rect{0, 0, c.area_width, 1000}));
    const std::optional<std::string> inherited = c.inherits ? std::optional<std::string>("Ann") : std::nullopt;
    // "again" is aligned with "there", so it inherits through it as well.
    EXPECT_EQ(authors(conv), (std::vector<std::optional<std::string>>{"Ann", inherited, inherited})) << c.what;
    // The own flag travels with the author.
    EXPECT_EQ(conv.messages[2].sender, c.inherits ? Sender::Me : Sender::Unknown) << c.what;
  }
}

TEST(AssembleConversation, SidesOfATwoSidedLayout) {
  // Area 100 wide: 30 % in and ending 10 % before the edge is right; 22 % in is neither side.
  const auto right = [](std::string t, double y) { return cand(std::move(t), {}, 30, y, 60); };
  const auto left = [](std::string t, double y) { return cand(std::move(t), {}, 5, y, 60); };
  EXPECT_EQ(senders(assemble(reading({left("a", 10), right("b", 20), cand("c", {}, 22, 30, 40)}))),
            (std::vector<Sender>{Sender::Them, Sender::Me, Sender::Unknown}));
  // Without a left message, the right ones tell nothing.
  EXPECT_EQ(senders(assemble(reading({right("a", 10), right("b", 20)}))),
            (std::vector<Sender>{Sender::Unknown, Sender::Unknown}));
  // Not on a valid area: every message is undecided; only the own flag tells.
  EXPECT_EQ(senders(assemble(reading({left("a", 10), right("b", 20), cand("c", {}, 5, 30, 60, true)}, Rect{0, 0, 0, 0}))),
            (std::vector<Sender>{Sender::Unknown, Sender::Unknown, Sender::Me}));
}

TEST(AssembleConversation, TheTitleNamesTheContactAndMakesTheOtherAuthorTheUser) {
  struct Case {
    const char* what;
    WindowReading reading;
    std::vector<Sender> senders;
    std::optional<std::string> contact;
  };
  // A title handle names the contact, so the other author is the user. A title that names one
  // author makes that author the contact. One-letter authors are never matched, leaving every
  // sender Unknown. The document title wins over the window title.
  const Case cases[] = {
      {"a handle in the window title", reading({cand("hey", "alice", 5, 10), cand("yo", "bob", 5, 20)}, {0, 0, 100, 1000},
                                               "@alice - Chat"),
       {Sender::Them, Sender::Me}, "alice"},
      {"one author named in the title, no handle",
       reading({cand("hey", "Ann", 5, 10), cand("yo", "Ben", 5, 20)}, {0, 0, 100, 1000}, "Ben | Team"),
       {Sender::Me, Sender::Them}, "Ben"},
      {"a one-letter author is never a contact",
       reading({cand("hey", "B", 5, 10), cand("yo", "Ann", 5, 20)}, {0, 0, 100, 1000}, "The team chat for all of us | B"),
       {Sender::Unknown, Sender::Unknown}, std::nullopt},
      {"two others and no handle: no contact",
       reading({cand("me", "Zoe", 5, 10, 30, true), cand("a", "Ann", 5, 20), cand("b", "Ben", 5, 30)}, {0, 0, 100, 1000}),
       {Sender::Me, Sender::Them, Sender::Them}, std::nullopt},
      {"one other: the contact in the letter case read",
       reading({cand("me", "Zoe", 5, 10, 30, true), cand("a", "ANN", 5, 20)}),
       {Sender::Me, Sender::Them}, "ANN"},
      {"the document's title first", reading({cand("hi", {}, 5, 10)}, {0, 0, 100, 1000}, "Messenger", "Carol"),
       {Sender::Unknown}, "Carol"},
  };
  for (const Case& c : cases) {
    ScreenConversation conv = assemble(c.reading);
    EXPECT_EQ(senders(conv), c.senders) << c.what;
    EXPECT_EQ(conv.contact, c.contact) << c.what;
  }
}

TEST(AssembleConversation, TheLastMessagesKeepTheSidesAndNamesOfAll) {
  // The first 8 (dropped) hold the only left-side messages and the only own
  // flag of "Bob"; the last 12 alternate a right-side bubble and Bob, who
  // writes in the middle, on neither side.
  std::vector<MessageCandidate> all{cand("first", "Bob", 5, 0, 30, true)};
  for (int i = 1; i < 8; ++i) all.push_back(cand(fmt::format("old {}", i), "Ann", 5, i * 10.0));
  for (int i = 8; i < 20; ++i)
    all.push_back(i % 2 ? cand(fmt::format("bob {}", i), "bob", 22, i * 10.0) : cand(fmt::format("right {}", i), {}, 60, i * 10.0));
  // The last 12 keep the sides learned from all 20: the right bubbles are Me because of the
  // dropped left messages, and "bob" is Me through Bob's own flag despite the letter case.
  ScreenConversation conv = assemble(reading(all));
  ASSERT_EQ(conv.messages.size(), 12u);
  EXPECT_EQ(conv.messages.front().text, "right 8");
  EXPECT_EQ(conv.messages.back().text, "bob 19");
  for (const ScreenMessage& m : conv.messages) EXPECT_EQ(m.sender, Sender::Me) << m.text;
  EXPECT_EQ(conv.contact, std::nullopt);

  // A limit of 0 keeps no messages, which is reported as the empty-window error.
  auto none = assemble_conversation(reading(all), 0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "no messages found in the window");
}

TEST(AssembleConversation, TitleAndComposeFieldPassThrough) {
  WindowReading r = reading({cand("hi", {}, 5, 10)}, {0, 0, 100, 1000}, "Chat");
  r.compose_rect = Rect{1, 2, 3, 4};
  r.method = ReadMethod::Ocr;
  ScreenConversation conv = assemble(r);
  EXPECT_EQ(conv.title, "Chat");
  EXPECT_EQ(conv.compose_rect, (Rect{1, 2, 3, 4}));
  EXPECT_EQ(conv.method, ReadMethod::Ocr);
  // An empty window title gives no conversation title.
  EXPECT_EQ(assemble(reading({cand("hi", {}, 5, 10)})).title, std::nullopt);
}

// ---- The read on its own thread ----

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The scene directory comes from a build definition.
const fs::path kScenes = KORVA_SCREEN_SCENES;
const ReadTarget kWhatsApp{"WhatsApp.exe", "Anna - WhatsApp", "C:\\Program Files\\WhatsApp\\WhatsApp.exe"};

// One message "héllo" in a list; `extra` adds members to the window.
std::string one_message_scene(std::string_view extra = "") {
  return fmt::format(R"js({{"foreground": 1, "windows": [{{"id": 1, "title": "Chat", "exe": "/opt/chat", "rect": [0, 0, 800, 600],
      "tree": {{"type": "List", "rect": [0, 0, 800, 600], "children": [
        {{"type": "ListItem", "name": "héllo", "rect": [10, 100, 200, 20]}}]}}{}}}]}})js",
                     extra);
}

TEST(ReadConversation, ReadsTheChatAndLogsOneLine) {
  Desktop desktop(read_file(kScenes / "french_chat.json"));
  LogCapture logs;
  auto conv = read_conversation(desktop.deps(), kWhatsApp, ReadOptions{});
  ASSERT_TRUE(conv) << conv.error().display();
  EXPECT_EQ(conv->method, ReadMethod::Uia);
  EXPECT_EQ(conv->title, "Anna");
  EXPECT_EQ(conv->contact, "Anna");
  EXPECT_EQ(conv->compose_rect, (Rect{270, 720, 700, 40}));
  EXPECT_EQ(senders(*conv), (std::vector<Sender>{Sender::Them, Sender::Me, Sender::Them, Sender::Them, Sender::Me}));
  EXPECT_EQ(conv->messages[0].text, "salut ça va ? tu viens ce soir au resto avec nous ?");
  // The logged "chars" is the total byte size of the message texts.
  std::size_t bytes = 0;
  for (const auto& m : conv->messages) bytes += m.text.size();
  EXPECT_EQ(logs.messages(kContextTarget).back(), fmt::format("korva context: 5 messages ({} chars) via Uia in 0 ms", bytes));
}

TEST(ReadConversation, TheLogCountsBytesAndTheTimeTaken) {
  struct Case {
    std::string scene;
    std::string line;
    std::uint64_t elapsed_ms;
  };
  // The elapsed time comes from the scene's snapshot time for accessibility reads and from the
  // recognition time for OCR. The second window has no tree, and its read comes back via Ocr.
  const Case cases[] = {
      {one_message_scene(R"(, "snapshot_ms": 420)"), "korva context: 1 messages (6 chars) via Uia in 420 ms", 420},
      {R"js({"foreground": 1, "windows": [{"id": 1, "title": "Chat", "exe": "/opt/chat", "rect": [0, 0, 800, 300]}],
             "ocr": {"recognize_ms": 35, "lines": [{"text": "héllo", "words": [[10, 100, 60, 14]]}]}})js",
       "korva context: 1 messages (6 chars) via Ocr in 35 ms", 35},
  };
  for (const Case& c : cases) {
    Desktop desktop(c.scene);
    LogCapture logs;
    auto conv = read_conversation(desktop.deps(), {"chat", "Chat", std::nullopt}, ReadOptions{});
    ASSERT_TRUE(conv) << c.line << ": " << conv.error().display();
    EXPECT_EQ(conv->elapsed_ms, c.elapsed_ms);
    EXPECT_EQ(logs.messages(kContextTarget).back(), c.line);
  }
}

TEST(ReadConversation, TheReadingsErrorComesBackUnchangedAndUnlogged) {
  Desktop desktop(one_message_scene());
  LogCapture logs;
  // No window belongs to "other", so the reading's own error comes back and no summary line is
  // logged.
  auto conv = read_conversation(desktop.deps(), {"other", "Chat", std::nullopt}, ReadOptions{});
  ASSERT_FALSE(conv);
  EXPECT_EQ(conv.error().display(), "target window not found");
  for (const std::string& line : logs.messages(kContextTarget)) EXPECT_FALSE(line.starts_with("korva context: 1"));
}

// What the tests below allow a thread of theirs for a step that the fake
// clock does not time: long enough for a machine under any load, and spent
// only when the step never comes.
constexpr auto kGenerous = 60s;

// Waits in real time (up to kGenerous) until `done` holds; whether it did.
template <class Pred>
bool eventually(Pred done) {
  // Uses real time, because the fake clock only moves when a test advances it.
  const auto give_up = std::chrono::steady_clock::now() + kGenerous;
  while (!done() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
  return done();
}

TEST(ReadConversation, AReadPastTheTimeoutTimesOutThenAndItsResultIsDropped) {
  auto clock = std::make_shared<FakeClock>();
  Desktop desktop(one_message_scene(R"(, "snapshot_ms": 2000)"), clock);
  LogCapture logs;
  const SteadyTime start = clock->now();
  auto caller = std::async(std::launch::async, [&] {
    auto conv = read_conversation(desktop.deps(), {"chat", "Chat", std::nullopt}, ReadOptions{});
    return std::make_pair(std::move(conv), clock->now());
  });
  // However the test ends, the clock moves past every wait, so that the
  // caller returns and its future can be joined.
  korva::testing::AtScopeExit release([&] { clock->advance(1h); });
  // The reader is inside its 2-second snapshot, and the caller waits for
  // 1.5 s: its first step on the clock comes once it has fixed its deadline.
  // Until both are there, no move of the clock may be made.
  ASSERT_TRUE(eventually([&] { return clock->sleepers() > 0 && clock->wait_steps() > 0; }))
      << "the reader or the caller never began to wait";
  // One millisecond short of the caller's 1.5 s timeout, so the caller must still be waiting.
  clock->advance(1499ms);
  EXPECT_EQ(caller.wait_for(50ms), std::future_status::timeout);
  // The 1500th millisecond ends the caller's wait, exactly 1.5 s after the start.
  clock->advance(1ms);
  ASSERT_EQ(caller.wait_for(kGenerous), std::future_status::ready);
  auto [conv, returned_at] = caller.get();
  ASSERT_FALSE(conv);
  EXPECT_EQ(conv.error().display(), "the app did not answer in time");
  EXPECT_EQ(returned_at - start, 1500ms);

  // The reader carries on to its end; what it found goes nowhere.
  clock->advance(500ms);
  EXPECT_TRUE(eventually([&] { return !logs.messages(kContextTarget).empty(); }));
  EXPECT_EQ(logs.messages(kContextTarget),
            std::vector<std::string>{"korva context: tree of 2 nodes, 1 messages, in 2000 ms"});
}

// Ends the reading thread with an exception, before it sends anything.
class ThrowingAccessibility final : public platform::Accessibility {
 public:
  std::expected<std::unique_ptr<platform::AccessibilityReader>, platform::AccessibilityError> open_reader() override {
    // Throws from the reading thread before it sends any result.
    throw std::runtime_error("the reader broke down");
  }
};

TEST(ReadConversation, AReaderThatEndsWithoutAnswerTimesOutAtOnce) {
  auto clock = std::make_shared<FakeClock>();
  Desktop desktop(one_message_scene(), clock);
  ScreenReaderDeps deps = desktop.deps();
  deps.accessibility = std::make_shared<ThrowingAccessibility>();
  const SteadyTime start = clock->now();
  auto caller = std::async(std::launch::async, [&] { return read_conversation(deps, {"chat", "Chat", std::nullopt}, {}); });
  // A caller still waiting when a check fails is let go by the clock.
  korva::testing::AtScopeExit release([&] { clock->advance(1h); });
  // The fake clock never moves: only the reader's end can release the caller.
  ASSERT_EQ(caller.wait_for(kGenerous), std::future_status::ready);
  auto conv = caller.get();
  ASSERT_FALSE(conv);
  EXPECT_EQ(conv.error().display(), "the app did not answer in time");
  EXPECT_EQ(clock->now(), start);
}

// ---- The read feeds the learning step ----

TEST(ReadConversation, AReadChatTeachesTheMemoryItsLanguageAndTone) {
  // The directory name carries the process id and is emptied first, so runs leave no data for each
  // other.
  const fs::path dir = fs::temp_directory_path() / fmt::format("korva-screen-learning-{}", ::getpid());
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    Desktop desktop(read_file(kScenes / "french_chat.json"));
    auto conv = read_conversation(desktop.deps(), kWhatsApp, ReadOptions{});
    ASSERT_TRUE(conv) << conv.error().display();

    const ConversationRead read = to_conversation_read(*conv);
    EXPECT_EQ(read.heading, "Anna");
    std::vector<bool> incoming;
    for (const auto& m : read.messages) incoming.push_back(m.incoming);
    // Incoming is the reverse of the Me sender: Them messages are incoming and Me messages are
    // not.
    EXPECT_EQ(incoming, (std::vector<bool>{true, false, true, true, false}));

    // A save delay of 0 ms lets changes be written without waiting for a timer.
    shell::StoreService stores({.base_dir = dir, .save_delay = 0ms, .clock = real_clock()});
    MemoryDeps deps;
    deps.open_store = [&](const fs::path& p) { return stores.open(p); };
    // No portable directory, so the store opens under `dir`.
    deps.portable_dir = [] { return std::optional<fs::path>(); };
    deps.emit_changed = [] {};
    deps.system = std::make_shared<platform::sim::SimSystemSettings>();
    ConversationMemory memory(std::move(deps));
    const ConversationKey key = conversation_key({*kWhatsApp.exe_path, kWhatsApp.title});
    // Learning returns the detected language, French, for a user who speaks English.
    EXPECT_EQ(learn_from_conversation(memory, key, read, "en", true), "fr");
  }
  const nlohmann::json stored = nlohmann::json::parse(read_file(dir / "korva.json"));
  // The entry is stored under the conversation key derived from the exe path and the window title.
  const nlohmann::json& entry = stored.at("data").at("conversations").at("whatsapp|anna");
  EXPECT_EQ(entry.at("language"), "fr");
  EXPECT_EQ(entry.at("tone").at("source"), "detected");
  EXPECT_EQ(entry.at("tone").at("profile").at("register"), "casual");
  EXPECT_EQ(entry.at("tone").at("profile").at("address"), "familiar");
  EXPECT_EQ(entry.at("tone").at("profile").at("samples"), 3);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korva::crosslang
