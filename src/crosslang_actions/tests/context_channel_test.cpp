/*
 * Checks the one-shot channel that start_context_read returns. The reader passed in runs on a
 * thread, and its single result comes back through the receiver: the conversation, or nothing
 * found on failure. After that, the receiver reports Disconnected. An optional third argument
 * starts the thread from a name and a body; when it refuses, the receiver is disconnected at once
 * and the reader never runs. Failures are checked through a memory log sink that the fixture adds
 * in SetUp and removes in TearDown.
 */
#include "crosslang_actions/context_channel.h"

#include <atomic>
#include <latch>

#include <gtest/gtest.h>

#include "base/log.h"
#include "crosslang_actions/texts.h"

namespace korva::crosslang_actions {
namespace {

using namespace std::chrono_literals;

class ContextChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { log_id_ = log::add_sink(log_); }
  void TearDown() override { log::remove_sink(log_id_); }
  // Keeps only the messages logged under kActionsTarget, so lines from other parts of the program
  // don't disturb the exact-list checks.
  std::vector<std::string> logged() const {
    std::vector<std::string> out;
    for (const auto& line : log_->lines())
      if (line.target == kActionsTarget) out.push_back(line.message);
    return out;
  }
  std::shared_ptr<log::MemorySink> log_ = std::make_shared<log::MemorySink>();
  int log_id_ = 0;
  // Every test reads this window, whose third field is left empty.
  TargetWindow target_{"chat", "Anna", std::nullopt};
};

// Builds a one-message conversation from the other side, so a test can tell which reading arrived
// by its text.
crosslang::ScreenConversation conversation(std::string text) {
  crosslang::ScreenConversation c;
  c.messages.push_back({std::move(text), std::nullopt, crosslang::MessageSender::Them});
  c.elapsed_ms = 40;
  return c;
}

TEST_F(ContextChannelTest, OneReadingIsHandedOverWithTheFixedOptionsThenTheChannelIsDisconnected) {
  crosslang::ReadTarget asked;
  crosslang::ReadOptions options;
  auto rx = start_context_read(target_, [&](const crosslang::ReadTarget& t, const crosslang::ReadOptions& o) {
    asked = t;
    options = o;
    return std::expected<crosslang::ScreenConversation, crosslang::ContextError>(conversation("hej"));
  });
  // The outer result says whether anything was received; the inner one holds the conversation or
  // the reading's error.
  auto got = rx.recv();
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->messages[0].text, "hej");
  EXPECT_EQ(asked, (crosslang::ReadTarget{"chat", "Anna", std::nullopt})) << "no path: the reading goes on";
  EXPECT_EQ(options.timeout, 1500ms);
  EXPECT_EQ(options.max_messages, 12u);
  EXPECT_EQ(options.mode, crosslang::ReadMode::UiaThenOcr);
  // A second receive reports Disconnected instead of waiting, since the channel carries one
  // reading only.
  EXPECT_EQ(rx.recv().error(), RecvError::Disconnected);
}

TEST_F(ContextChannelTest, AFailedReadingSendsNothingFoundAndIsLogged) {
  auto rx = start_context_read(target_, [](const crosslang::ReadTarget&, const crosslang::ReadOptions&) {
    return std::expected<crosslang::ScreenConversation, crosslang::ContextError>(
        std::unexpected(crosslang::ContextError::of(crosslang::ContextError::Kind::Timeout)));
  });
  auto got = rx.recv();
  ASSERT_TRUE(got);
  // A reader error arrives as an empty inner result, and its kind is turned into the logged
  // sentence.
  EXPECT_FALSE(got->has_value());
  EXPECT_EQ(logged(), (std::vector<std::string>{"korva context: the app did not answer in time"}));
}

TEST_F(ContextChannelTest, ARefusedThreadGivesADisconnectedReceiverAtOnce) {
  bool read = false;
  auto rx = start_context_read(
      target_,
      [&](const crosslang::ReadTarget&, const crosslang::ReadOptions&) {
        read = true;
        return std::expected<crosslang::ScreenConversation, crosslang::ContextError>(conversation("x"));
      },
      [](std::string, std::function<void()>) -> std::expected<void, std::string> {
        return std::unexpected(std::string("Resource temporarily unavailable"));
      });
  FakeClock clock;  // never moved: a receive that waited would never end
  // Disconnected comes back without the clock moving, so the refusal is already settled before any
  // receive starts.
  EXPECT_EQ(rx.recv_for(clock, 1h).error(), RecvError::Disconnected);
  EXPECT_FALSE(read);
  EXPECT_EQ(logged(), (std::vector<std::string>{"korva context: no thread: Resource temporarily unavailable"}));
}

TEST_F(ContextChannelTest, AReceiverDroppedEarlyLeavesTheLateAnswerNowhere) {
  // reading tells the test the reader has begun; dropped holds the reader until the receiver is
  // gone, so the answer is sent only after rx.reset().
  std::latch reading(1), dropped(1);
  std::atomic<bool> finished{false};
  auto rx = std::make_unique<ContextReceiver>(start_context_read(
      target_, [&](const crosslang::ReadTarget&, const crosslang::ReadOptions&) {
        reading.count_down();
        dropped.wait();
        return std::expected<crosslang::ScreenConversation, crosslang::ContextError>(conversation("late"));
      },
      [&](std::string name, std::function<void()> body) -> std::expected<void, std::string> {
        EXPECT_EQ(name, "korva-context-read");
        // The body runs on a detached thread so rx can be destroyed while the reader is still
        // blocked; finished marks that the body returned.
        std::thread([body = std::move(body), &finished] {
          body();
          finished = true;
        }).detach();
        return {};
      }));
  reading.wait();
  rx.reset();
  dropped.count_down();
  // Polls up to 5000 times at 1 ms for the body to return. Sending to a dropped receiver must
  // neither hang the body nor log anything.
  for (int i = 0; i < 5000 && !finished; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(finished);
  EXPECT_TRUE(logged().empty());
}

}  // namespace
}  // namespace korva::crosslang_actions
