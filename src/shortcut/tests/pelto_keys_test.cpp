// The program's own back-end: its manager thread over a real hotkey manager on
// the scripted key source, reached through the managed state's command
// channel as the rest of the program reaches it, with the dispatch recorded.
#include "shortcut/pelto_keys.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "base/thread.h"
#include "pc_keys.h"
#include "platform/sim/sim_key_source.h"

namespace korva::shortcut {
namespace {

using namespace test_keys;
using platform::Verdict;
using V = std::vector<std::string>;

settings::ShortcutBinding binding(std::string id, std::string text) {
  return {id, id, "", text, text};
}

class PeltoKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_id_ = log::add_sink(log_);
    auto manager = HotkeyManager::create(source_, {.clock = nullptr, .report = [](std::string_view) {}});
    ASSERT_TRUE(manager.has_value());
    auto [tx, rx] = channel<PeltoKeysCommand>();
    auto args = std::make_shared<std::pair<Receiver<PeltoKeysCommand>, HotkeyManager>>(std::move(rx),
                                                                                        std::move(*manager));
    ShortcutDispatch dispatch = [this](const std::string& id, const std::string& text, bool pressed,
                                       std::optional<SteadyTime>) {
      std::lock_guard lock(mu_);
      dispatched_.push_back(fmt::format("{} {} {}", id, text, pressed ? "press" : "release"));
    };
    std::thread thread = spawn_thread("pelto-keys-test", [args, dispatch]() mutable {
      pelto_keys_manager_thread(std::move(args->first), dispatch, std::move(args->second), real_clock());
    });
    state_ = std::make_unique<PeltoKeysState>(std::move(tx), std::move(thread), real_clock());
  }
  void TearDown() override {
    state_.reset();
    log::remove_sink(sink_id_);
  }

  ShortcutResult reg(std::string id, std::string text) {
    return register_pelto_keys_shortcut(*state_, binding(std::move(id), std::move(text)));
  }
  ShortcutResult unreg(std::string id) {
    auto [reply, answer] = reply_channel<ShortcutResult>();
    EXPECT_TRUE(state_->send(PeltoKeysCommand{PeltoKeysCommand::Unregister{std::move(id), std::move(reply)}}));
    return answer.recv().value_or(std::unexpected(std::string("no reply")));
  }
  // Taps `modifier`+`key`; see settle().
  V tap(PcKey modifier, PcKey key) {
    down(*source_, modifier);
    down(*source_, key);
    up(*source_, key);
    up(*source_, modifier);
    return settle();
  }
  // Every dispatch of the strokes typed so far. A lone F24 bound to "marker"
  // is tapped last: events are handled and dispatched in order, so once its
  // release is dispatched, everything before it is too.
  V settle() {
    if (!marker_) marker_ = reg("marker", "f24").has_value();
    down(*source_, kF24);
    up(*source_, kF24);
    EXPECT_TRUE(eventually([&] {
      V all = dispatched();
      return std::count(all.begin(), all.end(), "marker f24 release") > static_cast<long>(markers_);
    }));
    ++markers_;
    V out;
    for (const std::string& d : dispatched())
      if (d.rfind("marker ", 0) != 0) out.push_back(d);
    return out;
  }
  V dispatched() {
    std::lock_guard lock(mu_);
    return dispatched_;
  }
  V log_lines() {
    V out;
    for (const auto& l : log_->lines())
      if (l.target == kPeltoKeysTarget) out.push_back(fmt::format("{} {}", log::level_name(l.level), l.message));
    return out;
  }

  std::shared_ptr<platform::sim::SimKeySource> source_ = std::make_shared<platform::sim::SimKeySource>();
  std::unique_ptr<PeltoKeysState> state_;
  std::mutex mu_;
  V dispatched_;
  bool marker_ = false;
  std::size_t markers_ = 0;
  std::shared_ptr<log::MemorySink> log_ = std::make_shared<log::MemorySink>();
  int sink_id_ = 0;
};

TEST_F(PeltoKeysTest, RequestsAreAnsweredWithTheManagerThreadsTexts) {
  struct Row {
    std::string id;
    std::string text;  // empty: unregister `id`
    ShortcutResult reply;
  };
  const std::vector<Row> rows = {
      {"never", "", {}},
      {"a", "ctrl+shift+space", {}},
      {"b", "ctrl+shift+space",
       std::unexpected(std::string("Failed to register hotkey: Hotkey already registered: Ctrl+Shift+Space "
                                   "(id: HotkeyId(0))"))},
      {"c", "ctrl+bogus", std::unexpected(std::string("Failed to parse hotkey 'ctrl+bogus': Unknown key: bogus"))},
      {"d", "   ",
       std::unexpected(std::string(
           "Failed to parse hotkey '   ': Hotkey cannot be empty (must have at least a key or modifiers)"))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(row.text.empty() ? unreg(row.id) : reg(row.id, row.text), row.reply);
  }
  // Only the accepted registration logs; the never-registered unregistration is silent.
  EXPECT_EQ(log_lines(), (V{"INFO pelto-keys manager thread started",
                            "DEBUG Registered pelto-keys shortcut: a -> Hotkey { modifiers: Modifiers(SHIFT_LEFT | "
                            "CTRL_LEFT | SHIFT_RIGHT | CTRL_RIGHT), key: Some(Space) }"}));
  // The refused ones changed nothing: "a" still fires, with its own text.
  for (Stroke s : {Stroke{kShiftL, true}, {kCtrlL, true}, {kSpace, true}, {kSpace, false}, {kCtrlL, false},
                   {kShiftL, false}})
    type(*source_, s);
  EXPECT_EQ(settle(), (V{"a ctrl+shift+space press", "a ctrl+shift+space release"}));
}

TEST_F(PeltoKeysTest, AnUnregisteredBindingNoLongerFiresOrWithholdsItsKeys) {
  ASSERT_TRUE(reg("a", "ctrl+k").has_value());
  EXPECT_EQ(tap(kCtrlL, kK), (V{"a ctrl+k press", "a ctrl+k release"}));
  ASSERT_TRUE(unreg("a").has_value());
  down(*source_, kCtrlL);
  EXPECT_EQ(down(*source_, kK), Verdict::Pass);
  up(*source_, kK);
  up(*source_, kCtrlL);
  EXPECT_EQ(settle().size(), 2u);
  V lines = log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "DEBUG Unregistered pelto-keys shortcut: a"), lines.end());
}

TEST_F(PeltoKeysTest, RegisteringABindingAgainLeavesNoGhostOfItsOldHotkey) {
  ASSERT_TRUE(reg("a", "ctrl+k").has_value());
  ASSERT_TRUE(reg("a", "ctrl+j").has_value());
  // The old combination is released: it passes, fires nothing, and another
  // binding can take it.
  down(*source_, kCtrlL);
  EXPECT_EQ(down(*source_, kK), Verdict::Pass);
  up(*source_, kK);
  up(*source_, kCtrlL);
  EXPECT_EQ(tap(kCtrlL, kJ), (V{"a ctrl+j press", "a ctrl+j release"}));
  ASSERT_TRUE(reg("b", "ctrl+k").has_value());
  EXPECT_EQ(tap(kCtrlL, kK), (V{"a ctrl+j press", "a ctrl+j release", "b ctrl+k press", "b ctrl+k release"}));

  // A combination another binding holds is refused and "a" keeps its own.
  EXPECT_FALSE(reg("a", "ctrl+k").has_value());
  EXPECT_EQ(tap(kCtrlL, kJ).back(), "a ctrl+j release");
  // The same combination again, spelled otherwise: kept, with the new text.
  EXPECT_TRUE(reg("a", "Control+J").has_value());
  EXPECT_EQ(tap(kCtrlL, kJ).back(), "a Control+J release");
  // Unregistering releases the one hotkey the binding has.
  ASSERT_TRUE(unreg("a").has_value());
  down(*source_, kCtrlL);
  EXPECT_EQ(down(*source_, kJ), Verdict::Pass);
  up(*source_, kJ);
  up(*source_, kCtrlL);
  EXPECT_EQ(settle().size(), 8u);
}

TEST_F(PeltoKeysTest, TheThreadEndsOnShutdownOrWhenEverySenderIsGone) {
  // Shutdown, as the state's end sends it.
  state_->shutdown();
  EXPECT_EQ(log_lines(), (V{"INFO pelto-keys manager thread started", "INFO pelto-keys manager thread shutting down",
                            "INFO pelto-keys manager thread stopped"}));
  EXPECT_EQ(source_->open_taps(), 0);  // the hotkey manager went with the thread
  EXPECT_EQ(reg("a", "ctrl+k"), std::unexpected(std::string("Failed to send register command")));

  // The last sender gone.
  log_->clear();
  auto manager = HotkeyManager::create(source_, {.clock = nullptr, .report = [](std::string_view) {}});
  ASSERT_TRUE(manager.has_value());
  auto [tx, rx] = channel<PeltoKeysCommand>();
  std::thread thread([rx = std::move(rx), m = std::move(*manager)]() mutable {
    pelto_keys_manager_thread(
        std::move(rx), [](const std::string&, const std::string&, bool, std::optional<SteadyTime>) {}, std::move(m),
        real_clock());
  });
  tx.reset();
  thread.join();
  EXPECT_EQ(log_lines(), (V{"INFO pelto-keys manager thread started",
                            "INFO Command channel disconnected, shutting down",
                            "INFO pelto-keys manager thread stopped"}));
}

}  // namespace
}  // namespace korva::shortcut
