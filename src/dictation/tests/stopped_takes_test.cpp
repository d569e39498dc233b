// What the end of the run says of the stopped takes it waited for.
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"
#include "dictation/actions.h"
#include "dictation/stopped_takes.h"
#include "shell/app.h"

namespace korva::dictation {
namespace {

using namespace std::chrono_literals;

enum class Ending { Saved, SaveFailed, NothingToKeep };

// The takes end while the end of the run waits for them; it says they
// reached History only when each saved its entry there.
TEST(StoppedTakes, TheEndOfTheRunSaysHowTheTakesItWaitedForEnded) {
  struct Case {
    const char* name;
    std::vector<Ending> endings;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"each saved", {Ending::Saved, Ending::Saved}, "Every stopped take reached History"},
      {"a save failed",
       {Ending::Saved, Ending::SaveFailed},
       "Every stopped take has ended: 1 reached History, 1 could not be saved there, 0 had nothing to keep "
       "(cancelled, or no recording)"},
      {"cancelled",
       {Ending::NothingToKeep, Ending::Saved, Ending::NothingToKeep},
       "Every stopped take has ended: 1 reached History, 0 could not be saved there, 2 had nothing to keep "
       "(cancelled, or no recording)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sink = std::make_shared<log::MemorySink>();
    const int sink_id = log::add_sink(sink);
    shell::App app = shell::App::create();
    std::vector<std::shared_ptr<StoppedTake>> takes;
    // A take saved earlier in the run is not among those waited for.
    auto earlier = stopped_takes(app)->add([](const DictationRecord&) -> std::expected<void, std::string> { return {}; });
    ASSERT_TRUE(earlier->save(DictationRecord{}).value_or(false));
    for (Ending ending : c.endings) {
      takes.push_back(stopped_takes(app)->add([ending](const DictationRecord&) -> std::expected<void, std::string> {
        if (ending == Ending::SaveFailed) return std::unexpected(std::string("database is locked"));
        return {};
      }));
    }
    auto said = [&](const std::string& text) {
      for (const auto& line : sink->lines())
        if (line.target == kActionsTarget && line.message == text) return true;
      return false;
    };
    const std::string waiting =
        "Waiting for " + std::to_string(c.endings.size()) + " stopped take(s) to reach History before the end of the run";
    std::thread tasks([&] {
      for (int i = 0; i < 500 && !said(waiting); ++i) std::this_thread::sleep_for(10ms);
      for (std::size_t i = 0; i < takes.size(); ++i) {
        if (c.endings[i] != Ending::NothingToKeep) (void)takes[i]->save(DictationRecord{});
        takes[i].reset();
      }
    });
    finish_stopped_takes(app, std::chrono::steady_clock::now() + 5s);
    tasks.join();
    EXPECT_TRUE(said(waiting));
    EXPECT_TRUE(said(c.line)) << c.line;
    log::remove_sink(sink_id);
    app.shutdown();
  }
}

}  // namespace
}  // namespace korva::dictation
