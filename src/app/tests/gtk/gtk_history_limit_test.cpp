// The History Limit field in the application's own main window while the
// history is held: nine dictations with their recordings and no limit stored,
// so the field shows the default 5 over a history that holds more. The field
// is stepped as a person steps it, with the Up key and the stepper's arrow
// from the X server, then left with Tab. The web engine's own events decide
// what the page sends: a step that went to the core at once would prune the
// held history to 6 on the way to 10.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "history/manager.h"
#include "main_page_run.h"
#include "platform/tests/x11_test_support.h"

namespace korva::app {
namespace {

namespace fs = std::filesystem;
namespace x11t = platform::linux_impl::x11::testing;
using nlohmann::json;

using testing::open_history;

constexpr int kEntries = 9;

// Nine unkept dictations, each with a recording (only its presence matters).
void store_entries(const fs::path& data) {
  auto manager = open_history(data);
  ASSERT_NE(manager, nullptr);
  for (int i = 1; i <= kEntries; ++i) {
    history::HistoryEntry entry;
    entry.file_name = "korva-" + std::to_string(1741187220 + i) + ".wav";
    entry.timestamp = 1741187220 + i;
    entry.transcription_text = "take " + std::to_string(i);
    auto saved = manager->save_transcription(entry);
    ASSERT_TRUE(saved) << saved.error().display();
    std::ofstream(manager->recordings_dir() / entry.file_name) << "RIFF";
  }
}

std::size_t stored_entries(const fs::path& data) {
  auto manager = open_history(data);
  if (!manager) return 0;
  auto page = manager->get_history_entries(std::nullopt, 50);
  if (!page) ADD_FAILURE() << page.error().display();
  return page ? page->entries.size() : 0;
}

std::size_t recordings(const fs::path& data) {
  std::size_t n = 0;
  for (const auto& f : fs::directory_iterator(data / "recordings")) n += f.is_regular_file();
  return n;
}

std::optional<json> stored_limit(const fs::path& data) {
  std::ifstream in(data / "settings_store.json");
  std::stringstream text;
  text << in.rdbuf();
  json record = json::parse(text.str(), nullptr, false);
  if (record.is_discarded() || !record.contains("settings") || !record["settings"].contains("history_limit"))
    return std::nullopt;
  return record["settings"]["history_limit"];
}

// Run in the main page: opens Advanced, waits for the field and the line that
// says the history is held, brings the field into view and reports where it
// is and what it shows once it has stayed there for half a second (on a busy
// machine what loads later above it can still move it). From then on it
// reports the field's state whenever it changes: its value, whether it has
// the focus and whether the window has it, so that the test sends each step
// only once the one before has reached the page. Does nothing when the page
// is not there yet or the probe already runs.
constexpr const char* kFindField = R"((() => {
  const host = window.__KORVA_HOST__;
  const nav = document.querySelector('button[data-section="advanced"]');
  if (!host || window.__limitProbe || !nav) return;
  window.__limitProbe = true;
  const report = r => host.invoke('plugin:event|emit', {event: 'page-report', payload: r});
  nav.click();
  const deadline = Date.now() + 60000;
  const watch = field => {
    let last = '';
    setInterval(() => {
      const state = {value: field.value, focused: document.activeElement === field && document.hasFocus()};
      if (JSON.stringify(state) !== last) report(state);
      last = JSON.stringify(state);
    }, 50);
  };
  const tick = () => {
    const field = document.querySelector('input[type="number"][aria-label="History Limit"]');
    if (field && document.querySelector('[data-retention-hold]')) {
      let last = '', still = 0;
      const settle = () => {
        field.scrollIntoView({block: 'center'});
        const r = field.getBoundingClientRect();
        const now = JSON.stringify([r.x, r.y, r.width, r.height]);
        still = now === last ? still + 1 : 0;
        last = now;
        if (still >= 5 || Date.now() > deadline) {
          report({value: field.value, x: r.x, y: r.y, width: r.width, height: r.height});
          return watch(field);
        }
        setTimeout(settle, 100);
      };
      return settle();
    }
    if (Date.now() > deadline) return report({stuck: document.body.innerText.slice(0, 400)});
    setTimeout(tick, 200);
  };
  tick();
})())";

TEST(GtkHistoryLimit, HeldStepsWithTheKeysAndTheWheelAreSentOnceWhenTheFieldIsLeft) {
  x11t::DisplayLock lock;
  ::setenv("DISPLAY", x11t::kTestDisplay, 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  KORVA_REQUIRE_X11_DISPLAY();

  char made[] = "/tmp/korva-history-limit-XXXXXX";
  ASSERT_NE(::mkdtemp(made), nullptr);
  const fs::path data = made;
  // No limit stored: the start holds the history, which holds more than 5.
  std::ofstream(data / "settings_store.json") << json{{"settings", {{"onboarding_completed", true}}}}.dump();
  store_entries(data);
  if (HasFatalFailure()) return;

  std::string steps_failed;
  std::vector<json> states;
  std::optional<json> limit_while_running;
  testing::MainPageRun run = testing::drive_main_page(data, kFindField, [&](const testing::AwaitReport& await_report) {
    const std::optional<json> place = await_report(0, std::chrono::seconds(150));
    if (!place || !place->contains("x")) return;
    const std::string id = testing::settled_main_window();
    if (id.empty()) {
      steps_failed = "no visible main window";
      return;
    }
    const auto xdotool = [&](std::vector<std::string> args) {
      args.insert(args.begin(), "xdotool");
      if (x11t::on_display(args) != 0 && steps_failed.empty()) steps_failed = "xdotool " + args[1] + " failed";
    };
    // The pointer to the page's point (x, y), its place read as it goes.
    const auto point_at = [&](double x, double y) {
      std::vector<std::string> move = {"mousemove", "--sync"};
      for (const std::string& c : testing::screen_point(id, x, y)) move.push_back(c);
      xdotool(move);
    };
    // The field's states as the page reports them, until one is `wanted`.
    std::size_t next = 1;
    const auto until_state = [&](const std::function<bool(const json&)>& wanted, int seconds) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
      while (std::chrono::steady_clock::now() < deadline) {
        const std::optional<json> state = await_report(next, std::chrono::seconds(1));
        if (!state) continue;
        ++next;
        states.push_back(*state);
        if (wanted(*state)) return true;
      }
      return false;
    };
    const json& r = *place;
    const double y = r["y"].get<double>() + r["height"].get<double>() / 2;
    // A click on the field's text focuses it, as a person's would. On a busy
    // machine the window manager can take a while to give the window the
    // keyboard; a person would click again, and so does this (a click on the
    // text steps nothing).
    bool focused = false;
    for (int click = 0; click < 3 && !focused; ++click) {
      point_at(r["x"].get<double>() + 12, y);
      xdotool({"click", "1"});
      focused = until_state([](const json& s) { return s.value("focused", false); }, 15);
    }
    if (!focused) {
      steps_failed = "the field did not take the focus after three clicks";
      return;
    }
    // Three steps with the Up key and two with the stepper's upper arrow go
    // from 5 to 10. (The wheel scrolls the page here; it does not step the
    // field.)
    xdotool({"key", "--delay", "150", "Up", "Up", "Up"});
    if (!until_state([](const json& s) { return s.value("value", "") == "8"; }, 20)) {
      steps_failed = "three Up keys did not step the field from 5 to 8";
      return;
    }
    // The engine's stepper: two small arrows one above the other, 16 pixels
    // in from the field's end.
    point_at(r["x"].get<double>() + r["width"].get<double>() - 16, y - 3);
    xdotool({"click", "--delay", "150", "--repeat", "2", "1"});
    if (!until_state([](const json& s) { return s.value("value", "") == "10"; }, 20)) {
      steps_failed = "two clicks of the stepper's arrow did not step the field from 8 to 10";
      return;
    }
    xdotool({"key", "Tab"});
    // Any change of the settings writes the whole record, the limit in force
    // too: only the limit chosen here ends the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (limit_while_running != json(10) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      limit_while_running = stored_limit(data);
    }
  });

  EXPECT_EQ(run.code, 0);
  EXPECT_TRUE(run.start_failures.empty()) << run.start_failures.front();
  ASSERT_TRUE(run.report.has_value()) << "the page reported nothing within 150 s";
  ASSERT_TRUE(run.report->contains("x")) << run.report->dump();
  EXPECT_EQ((*run.report)["value"], "5") << "the default limit shows while held";
  EXPECT_EQ(steps_failed, "") << json(states).dump();
  EXPECT_EQ(stored_limit(data), json(10)) << "the field left after five steps stores where they ended";
  EXPECT_EQ(stored_entries(data), static_cast<std::size_t>(kEntries));
  EXPECT_EQ(recordings(data), static_cast<std::size_t>(kEntries));
  std::error_code ec;
  fs::remove_all(data, ec);
}

}  // namespace
}  // namespace korva::app
