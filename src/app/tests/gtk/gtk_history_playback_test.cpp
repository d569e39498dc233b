// A recording of the History played in the application's own main window: the
// embedded main page in a WebKitGTK window on the test display, the History
// section opened and the entry's play button pressed as a person would (the
// page's own buttons, clicked by a script), the recording served by the asset
// protocol from the data folder. Before it plays, the entry shows the
// recording's length, read from its header; then the element must reach
// "playing" and the web engine must open a stream on the sound server (pactl
// list sink-inputs).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "history/manager.h"
#include "main_page_run.h"
#include "platform/tests/pulse_test_support.h"
#include "platform/tests/x11_test_support.h"

namespace korva::app {
namespace {

namespace fs = std::filesystem;
namespace x11t = platform::linux_impl::x11::testing;
namespace pulse = platform::linux_host::testing;
using nlohmann::json;

// A mono 16-bit WAV of a quiet tone, long enough to be still playing while
// the test looks at the sound server.
void write_tone(const fs::path& file, double seconds) {
  constexpr std::uint32_t kRate = 16000;
  const auto frames = static_cast<std::uint32_t>(seconds * kRate);
  std::ofstream out(file, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + frames * 2);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(kRate);
  u32(kRate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(frames * 2);
  for (std::uint32_t i = 0; i < frames; ++i)
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(2000 * std::sin(2 * M_PI * 440.0 * i / kRate))));
}

// One history entry for `file_name`, stored the way a dictation stores it.
void store_entry(const fs::path& data, const std::string& file_name) {
  auto manager = testing::open_history(data);
  ASSERT_NE(manager, nullptr);
  history::HistoryEntry entry;
  entry.file_name = file_name;
  entry.timestamp = 1741187220;
  entry.transcription_text = "a tone to play back";
  auto saved = manager->save_transcription(entry);
  ASSERT_TRUE(saved) << saved.error().display();
  write_tone(manager->recordings_dir() / file_name, 20.0);
}

// Run in the main page: opens History, waits for the first entry's length
// to show (at most 20 s), notes it, presses the play button and reports the
// media element's "playing" with that length (or an error, or where it got
// stuck). Does nothing when the page is not there yet or the probe already
// runs, so it may be sent again and again.
constexpr const char* kPressPlay = R"((() => {
  const host = window.__KORVA_HOST__;
  if (!host || window.__playProbe || !document.querySelector('button[data-section="history"]')) return;
  window.__playProbe = true;
  const report = r => host.invoke('plugin:event|emit', {event: 'page-report', payload: r});
  let lengthBeforePlay = null;
  document.addEventListener('playing', e => {
    const a = e.target;
    setTimeout(() => report({playing: true, src: a.currentSrc, time: a.currentTime, paused: a.paused,
                             duration: a.duration, lengthBeforePlay}), 500);
  }, true);
  document.addEventListener('error', e => {
    if (e.target instanceof HTMLMediaElement) report({mediaError: e.target.error ? e.target.error.code : -1});
  }, true);
  const deadline = Date.now() + 60000;
  let step = 'history', lengthDeadline = 0;
  const tick = () => {
    if (Date.now() > deadline) return report({stuck: step, text: document.body.innerText.slice(0, 400)});
    if (step === 'history') {
      document.querySelector('button[data-section="history"]').click();
      step = 'length';
      lengthDeadline = Date.now() + 20000;
    } else if (step === 'length') {
      const times = [...document.querySelectorAll('[data-player] .tabular-nums')].map(t => t.textContent);
      if (times.length === 2 && (times[1] !== '0:00' || Date.now() > lengthDeadline)) {
        lengthBeforePlay = times[1];
        step = 'play';
      }
    } else if (step === 'play') {
      const play = document.querySelector('button[aria-label="Play"]');
      if (play && !play.disabled) { play.click(); return; }
    }
    setTimeout(tick, 200);
  };
  tick();
})())";

// The sound server's streams of the web engine's processes.
std::vector<std::string> web_engine_streams() {
  auto text = x11t::output_on_display({"pactl", "list", "sink-inputs"});
  std::vector<std::string> streams;
  if (!text) return streams;
  std::size_t at = 0;
  while ((at = text->find("Sink Input #", at)) != std::string::npos) {
    std::size_t end = text->find("Sink Input #", at + 1);
    std::string block = text->substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (block.find("WebKit") != std::string::npos) streams.push_back(block);
    at = end == std::string::npos ? text->size() : end;
  }
  return streams;
}

TEST(GtkHistoryPlayback, ARecordingPlaysInTheMainWindowAndOpensASoundStream) {
  x11t::DisplayLock lock;
  ::setenv("DISPLAY", x11t::kTestDisplay, 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  KORVA_REQUIRE_X11_DISPLAY();
  if (x11t::output_on_display({"pactl", "info"}).value_or("").empty()) {
    if (pulse::in_ci()) FAIL() << "no sound server (scripts/ci-services starts one)";
    GTEST_SKIP() << "no sound server";
  }
  pulse::OutputSinkLock sink_lock;  // others record what the default sink plays
  ASSERT_TRUE(sink_lock.held());
  ASSERT_TRUE(web_engine_streams().empty()) << "a web engine stream is open before the test";

  char made[] = "/tmp/korva-history-play-XXXXXX";
  ASSERT_NE(::mkdtemp(made), nullptr);
  const fs::path data = made;
  std::ofstream(data / "settings_store.json") << json{{"settings", {{"onboarding_completed", true}}}}.dump();
  store_entry(data, "korva-1741187220.wav");
  if (HasFatalFailure()) return;

  std::vector<std::string> streams;
  // A web process starts slowly on a busy machine.
  testing::MainPageRun run = testing::run_main_page(data, kPressPlay, std::chrono::seconds(90), [&](const auto& report) {
    // The stream opens with the playback; the sound server lists it a moment
    // later on a loaded machine.
    const bool playing = report && report->value("playing", false);
    for (int i = 0; playing && i < 50 && streams.empty(); ++i) {
      streams = web_engine_streams();
      if (streams.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const std::optional<json>& report = run.report;
  std::error_code ec;
  fs::remove_all(data, ec);

  EXPECT_EQ(run.code, 0);
  EXPECT_TRUE(run.start_failures.empty()) << run.start_failures.front();
  ASSERT_TRUE(report.has_value()) << "the page reported nothing within 90 s";
  ASSERT_TRUE(report->value("playing", false)) << report->dump();
  // Played from the bytes the page fetched, and moving.
  EXPECT_TRUE(report->value("src", std::string()).starts_with("blob:korva://localhost/")) << report->dump();
  EXPECT_FALSE(report->value("paused", true)) << report->dump();
  EXPECT_GT(report->value("time", 0.0), 0.0) << report->dump();
  EXPECT_NEAR(report->value("duration", 0.0), 20.0, 0.1) << report->dump();
  EXPECT_EQ(report->value("lengthBeforePlay", std::string()), "0:20") << report->dump();
  EXPECT_EQ(streams.size(), 1u) << "no sound stream of the web engine while the recording played";
}

}  // namespace
}  // namespace korva::app
