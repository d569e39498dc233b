/*
 * Checks DefaultFollower against a table of cases: each case builds a follower on a recorded
 * microphone id and feeds it one step after another, expecting on_change to answer exactly the
 * step's told kind, or nullopt when the stream need do nothing.
 */
#include "platform/audio_host.h"

#include <gtest/gtest.h>

namespace korva::platform {
namespace {

// The sound server as a stream of the default sees it after a change.
struct Step {
  std::optional<std::string> default_id;
  std::vector<std::string> microphones;
  std::vector<std::string> monitors;
  // What on_change must answer for this step; nullopt means nothing is told.
  std::optional<HostErrorKind> told;
};

// Each id is also its own name; microphones come first with the last field false, then monitors
// with it true.
std::vector<HostEndpoint> endpoints(const Step& s) {
  std::vector<HostEndpoint> out;
  for (const auto& m : s.microphones) out.push_back({m, m, false});
  for (const auto& m : s.monitors) out.push_back({m, m, true});
  return out;
}

TEST(DefaultFollower, TellsAStreamOfTheDefaultOnlyWhatItMustActOn) {
  constexpr auto Invalidated = HostErrorKind::StreamInvalidated;
  constexpr auto Gone = HostErrorKind::DeviceNotAvailable;
  struct Case {
    const char* what;
    std::string recorded;
    std::vector<Step> steps;
  };
  // In the first case the default stays "a", then turns "b" (Invalidated), then stays "b" with
  // nothing told, so a change is told once.
  const Case cases[] = {
      {"another microphone becomes the default, once",
       "a",
       {{"a", {"a", "b"}, {"m"}, std::nullopt},  // e.g. the default output changed
        {"b", {"a", "b"}, {"m"}, Invalidated},
        {"b", {"a", "b"}, {"m"}, std::nullopt}}},
      {"a monitor becomes the default and the stream stays where it is",
       "a",
       {{"m", {"a", "b"}, {"m"}, std::nullopt},
        {"a", {"a", "b"}, {"m"}, std::nullopt},
        {"m", {"a", "b"}, {"m"}, std::nullopt},
        {"b", {"a", "b"}, {"m"}, Invalidated}}},
      {"a stand-in for a monitor default waits for a microphone default",
       "a",
       {{"m", {"a", "b"}, {"m", "n"}, std::nullopt},
        {"n", {"a", "b"}, {"m", "n"}, std::nullopt},
        {"a", {"a", "b"}, {"m", "n"}, std::nullopt},
        {"b", {"a", "b"}, {"m", "n"}, Invalidated}}},
      {"a default the listing does not show yet is followed",
       "a",
       {{"c", {"a"}, {"m"}, Invalidated}}},
      {"the recorded microphone goes and another is the default",
       "a",
       {{"b", {"b"}, {"m"}, Invalidated},
        {"c", {"b", "c"}, {"m"}, std::nullopt}}},
      {"the recorded microphone goes, a monitor is the default, a microphone is left",
       "a",
       {{"m", {"b"}, {"m"}, Invalidated}}},
      {"the recorded microphone goes and only monitors are left",
       "a",
       {{"m", {}, {"m"}, Gone},
        {"m", {}, {"m"}, std::nullopt}}},
      {"the recorded microphone goes with every source",
       "a",
       {{std::nullopt, {}, {}, Gone}}},
  };
  for (const auto& c : cases) {
    // A fresh follower for each case, so no state carries from one case into the next.
    DefaultFollower follower(c.recorded);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      // The message names the case and the step, since the steps of one case depend on those
      // before them.
      EXPECT_EQ(follower.on_change(s.default_id, endpoints(s)), s.told) << c.what << ", step " << i;
    }
  }
}

}  // namespace
}  // namespace korva::platform
