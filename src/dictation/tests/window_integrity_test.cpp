// Whether the foreground window is beyond the reach of simulated keys, by what
// the look at its process finds and what this process's own level is.
#include "dictation/window_integrity.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"
#include "platform/sim/sim_foreground.h"

namespace korva::dictation {
namespace {

using platform::ProcessQueryError;
using platform::ProcessIdentity;
using platform::kAdministratorLevel;
using platform::kUserLevel;
using Own = std::expected<std::uint32_t, ProcessQueryError>;
using Identity = std::expected<ProcessIdentity, ProcessQueryError>;

// Checks focused_window_integrity against a simulated foreground, case by case, by its boolean
// answer and the exact debug lines it logs. In this table, elevated holds only when the foreground
// level is strictly above our own, or when the look at the process is refused, which counts even
// when our own level is unreadable. No window, a window with no pid, a vanished process or any
// other failure gives false. The last two also log an error line before the summary.
TEST(FocusedWindowIntegrity, ComparesTheForegroundProcessWithOurOwnLevel) {
  const ProcessQueryError denied{ProcessQueryError::Kind::AccessDenied, "access denied"};
  const ProcessQueryError gone{ProcessQueryError::Kind::NoSuchProcess, "no such process"};
  // An Other-kind failure is treated like NoSuchProcess here: its message is logged and the answer
  // is not elevated.
  const ProcessQueryError odd{ProcessQueryError::Kind::Other, "I/O error"};
  struct Case {
    const char* what;
    bool has_window;
    // The pid the window names; nullopt stands for a window naming no process.
    std::optional<std::int64_t> pid;
    Identity identity;
    Own own;
    bool elevated;
    std::string summary;       // the debug summary line
    std::string error_line;    // the debug error line, if any
  };
  // Worked levels: 12288 against our 8192 is elevated, while 4096 against 8192 and 12288 against
  // 12288 are not.
  const std::vector<Case> cases = {
      {"administrator above a user", true, 7, ProcessIdentity{"setup", kAdministratorLevel}, kUserLevel, true,
       "Integrity levels: foreground Level(12288), korva 8192", ""},
      {"same level", true, 7, ProcessIdentity{"editor", kUserLevel}, kUserLevel, false,
       "Integrity levels: foreground Level(8192), korva 8192", ""},
      {"lower level", true, 7, ProcessIdentity{"sandboxed", 0x1000}, kUserLevel, false,
       "Integrity levels: foreground Level(4096), korva 8192", ""},
      {"both administrators", true, 7, ProcessIdentity{"setup", kAdministratorLevel}, kAdministratorLevel, false,
       "Integrity levels: foreground Level(12288), korva 12288", ""},
      {"refused look", true, 7, std::unexpected(denied), kUserLevel, true,
       "Integrity levels: foreground Denied, korva 8192", ""},
      {"no foreground window", false, 7, ProcessIdentity{}, kUserLevel, false,
       "Integrity levels: foreground Unknown, korva 8192", ""},
      {"a window naming no process", true, std::nullopt, ProcessIdentity{}, kUserLevel, false,
       "Integrity levels: foreground Unknown, korva 8192", ""},
      {"a vanished process", true, 7, std::unexpected(gone), kUserLevel, false,
       "Integrity levels: foreground Unknown, korva 8192",
       "Couldn't read the focused window's integrity level: no such process"},
      {"another failure", true, 7, std::unexpected(odd), kUserLevel, false,
       "Integrity levels: foreground Unknown, korva 8192",
       "Couldn't read the focused window's integrity level: I/O error"},
      // Our own level unreadable: only a refused look still counts.
      {"unknown own level, high foreground", true, 7, ProcessIdentity{"setup", kAdministratorLevel},
       std::unexpected(odd), false, "Integrity levels: foreground Level(12288), korva unknown", ""},
      {"unknown own level, refused look", true, 7, std::unexpected(denied), std::unexpected(odd), true,
       "Integrity levels: foreground Denied, korva unknown", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh sink for each case, removed right after the call, so each case sees only the lines
    // its own call logged.
    auto log = std::make_shared<log::MemorySink>();
    int id = log::add_sink(log);
    platform::sim::SimForeground foreground;
    if (c.has_window) foreground.set_window(platform::ForegroundWindow{1, "Window", c.pid});
    // Process 7 is registered in every case, so an Unknown result for the no-window and no-pid
    // cases cannot come from a missing process entry.
    foreground.set_process(7, c.identity);
    foreground.set_own_level(c.own);
    EXPECT_EQ(focused_window_integrity(foreground), c.elevated);
    log::remove_sink(id);
    std::vector<std::string> lines;
    for (const auto& line : log->lines()) {
      // Every line must go to kUtilsTarget at Debug level, the error line included.
      EXPECT_EQ(line.target, kUtilsTarget);
      EXPECT_EQ(line.level, log::Level::Debug);
      lines.push_back(line.message);
    }
    std::vector<std::string> expected;
    // The vectors are compared in order, so the error line must come before the summary.
    if (!c.error_line.empty()) expected.push_back(c.error_line);
    expected.push_back(c.summary);
    EXPECT_EQ(lines, expected);
  }
}

}  // namespace
}  // namespace korva::dictation
