// How long a write takes from the press until the translation is in the
// field, on the simulated desktop with a provider that answers at once, set
// against the waits the write itself keeps on that road (the key chords'
// holds, the pauses after select-all, the clipboard polls, the paste's
// delays and the pause before the clipboard's restore), counted as they are
// slept. The counter `ratio` is the measured time over those waits.
#include <atomic>
#include <filesystem>
#include <thread>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "crosslang/conversation_key.h"
#include "crosslang_actions/wiring.h"
#include "crosslang_actions/write_action.h"
#include "dictation/input_simulator.h"
#include "http_server.h"
#include "platform/sim/sim_platform.h"
#include "popup/start.h"
#include "settings/api_key_protection.h"
#include "settings/app_state.h"

namespace korva::crosslang_actions {
namespace {

using catalog::testing::HttpServer;
using catalog::testing::Reply;
using catalog::testing::Route;

// The real clock, adding up what every thread sleeps on it.
class SleepCountingClock final : public Clock {
 public:
  // Time is read from the real clock. Only `sleep_for` is counted, and it is counted before the
  // real sleep.
  SteadyTime now() const override { return real_.now(); }
  WallTime wall_now() const override { return real_.wall_now(); }
  void sleep_for(std::chrono::nanoseconds d) override {
    // Atomic, because several threads may sleep on this clock at once.
    slept_ns_ += d.count();
    real_.sleep_for(d);
  }
  std::chrono::nanoseconds real_wait_limit(SteadyTime deadline) const override {
    return real_.real_wait_limit(deadline);
  }
  // Returns the total so far and resets it to zero, so each read covers only the sleeps since the
  // last one.
  std::int64_t take_slept_ns() { return slept_ns_.exchange(0); }

 protected:
  // Condition-variable waits go straight to `wait_until` and are not added to the count, so only
  // plain sleeps make up `waits_ms`.
  void wait_step(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, SteadyTime deadline) override {
    cv.wait_until(lock, deadline);
  }

 private:
  RealClock real_;
  std::atomic<std::int64_t> slept_ns_{0};
};

// One streamed chunk carries the whole text with finish reason "stop", followed by the "[DONE]"
// line, sent chunked as an event stream.
Reply answer(std::string text) {
  nlohmann::json c = {{"choices", {{{"delta", {{"content", text}}}, {"finish_reason", "stop"}}}}};
  Reply r;
  r.chunked = true;
  r.headers = {{"Content-Type", "text/event-stream"}};
  r.pieces = {"data: " + c.dump() + "\n\n", "data: [DONE]\n\n"};
  return r;
}

void BM_WritePressToTextInTheField(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / ("korva-write-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto clock = std::make_shared<SleepCountingClock>();
  platform::sim::SimPlatform sim = platform::sim::make_sim_platform(clock);
  shell::AppOptions options;
  options.app_data_dir = dir;
  options.clock = clock;
  shell::App app = shell::App::create(options);
  // The app's loop runs on its own thread until `app.exit(0)`, and the thread is joined at the
  // end.
  std::thread loop([&] { app.run(); });
  settings::ApiKeyProtection keys(dir / "user.key");
  settings::manage_settings(app, sim.system_settings, keys, {});
  dictation::manage_output_seams(app, sim.platform());
  dictation::initialize_input_simulator(app);
  sim.display->set_monitors({{"Main", 0, 0, 1920, 1080, 1.0}}, 0);
  popup::PopupDeps deps{sim.windows, sim.display, sim.key_state, sim.clipboard, {}, real_clock(), {}};
  (void)popup::start_popup(app, deps, {});
  auto memory = crosslang::ConversationMemory::for_app(app, sim.system_settings);
  app.manage(memory);
  app.manage(std::make_shared<crosslang::TranslationClient>());
  crosslang::manage_popup_jobs(app);

  HttpServer server;
  Route route;
  // One reply per iteration plus ten spare, so a run of 20 iterations queues 30 "hello" answers.
  route.replies = std::vector<Reply>(static_cast<std::size_t>(state.max_iterations) + 10, answer("hello"));
  server.route("/v1/chat/completions", route);
  settings::AppSettings s = settings::get_settings(app);
  s.post_process_provider_id = "custom";
  for (auto& p : s.post_process_providers)
    if (p.id == "custom") p.base_url = server.url("/v1");
  s.post_process_api_keys.entries["custom"] = "sk-bench-0123456789";
  s.post_process_models["custom"] = "m1";
  settings::write_settings(app, std::move(s));

  sim.foreground->set_window(platform::ForegroundWindow{7, "Anna - Chat", 42}, "/usr/bin/chat");
  sim.foreground->set_process(42, platform::ProcessIdentity{"chat", platform::kUserLevel});
  const auto key = crosslang::conversation_key({"/usr/bin/chat", "Anna - Chat"});
  // Context reading and back-translation are both off, so each write makes one request and reads
  // no screen. The conversation key comes from the same exe and title as the foreground window.
  memory->update([&](crosslang::KorvaData& d) {
    d.user_language = "fr";
    d.read_context = false;
    d.back_translation = false;
    d.set_conversation_language(key, "en", crosslang::ConversationLanguageSource::Chosen, 1);
  });
  ActionPorts ports = action_ports(app, sim.platform());

  double waits_ms = 0;
  double field_ms = 0;
  // The field is reset to "bonjour" each iteration. Sleeps left from setup or the previous
  // iteration are thrown away before the press.
  for (auto _ : state) {
    platform::sim::SimTextField::Field f;
    f.text = "bonjour";
    sim.text_field->set_field(f);
    (void)clock->take_slept_ns();
    const std::uint64_t job = popup::next_popup_job(app);
    ports.state->claim_write(job);
    WritePreparation prepared = prepare_write(app, ports, job, std::nullopt);
    ports.state->release_write(job);
    auto* ran = std::get_if<WriteRan>(&prepared);
    // The run stops with an error if the write did not run, recorded no field time, or left
    // anything but "hello" in the field.
    if (!ran || !ran->report.field_ms || sim.text_field->field()->text != "hello") {
      state.SkipWithError("the write did not put the translation into the field");
      break;
    }
    waits_ms = static_cast<double>(clock->take_slept_ns()) / 1e6;
    field_ms = static_cast<double>(*ran->report.field_ms);
    // With manual timing, the iteration's time is the write's own `field_ms`, converted to
    // seconds.
    state.SetIterationTime(field_ms / 1000.0);
  }
  // Both counters come from the last iteration only. For example, a `field_ms` of 300 against 250
  // ms of waits gives a ratio of 1.2. With no waits counted, the ratio is 0.
  state.counters["waits_ms"] = waits_ms;
  state.counters["ratio"] = waits_ms > 0 ? field_ms / waits_ms : 0;
  server.release();
  app.exit(0);
  loop.join();
  std::filesystem::remove_all(dir);
}
// Manual time, shown in milliseconds, over a fixed 20 iterations, matching the size of the reply
// list above.
BENCHMARK(BM_WritePressToTextInTheField)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace korva::crosslang_actions

BENCHMARK_MAIN();
